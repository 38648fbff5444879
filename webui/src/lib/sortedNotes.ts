// The order of the note list: pinned notes first, then by the chosen key, stable.
import { derived } from 'svelte/store';
import type { NoteListItem } from '$lib/records';
import {
  compareTitles,
  noteOrder,
  notes,
  sortMode,
  viewMode,
  type SortMode,
  type ViewMode,
} from '$lib/stores';

type DateField = 'created' | 'modified';

const MANUAL_VIEWS: readonly ViewMode[] = ['all', 'notebook', 'tag'];

// A comparator over positions in the list: keys are read once per note and sort, not once per
// comparison, which is what holds a list of 100,000 notes.
// `ordered`: the comparator is a consistent order, so a list whose neighbours are each in order
// is sorted already. An unreadable date compares equal to every other, which is no such order.
interface Comparator {
  compare: (a: number, b: number) => number;
  ordered: boolean;
}

function comparatorFor(
  list: readonly NoteListItem[],
  mode: SortMode,
  view: ViewMode,
  order: Record<string, number>,
): Comparator {
  if (mode === 'title') {
    return {
      compare: (a, b) => compareTitles(list[a]!.meta.title, list[b]!.meta.title),
      ordered: true,
    };
  }
  if (mode === 'custom' && MANUAL_VIEWS.includes(view)) {
    const positions = list.map((note) => order[note.path]);
    const compare = (a: number, b: number) => {
      const pa = positions[a];
      const pb = positions[b];
      if (pa === undefined || pb === undefined) {
        // Notes without a position follow the positioned ones and keep the list's order.
        return pa === pb ? 0 : pa === undefined ? 1 : -1;
      }
      return pa !== pb ? pa - pb : list[a]!.meta.title.localeCompare(list[b]!.meta.title);
    };
    return { compare, ordered: true };
  }
  const field: DateField = mode === 'created' ? 'created' : 'modified';
  const times = new Float64Array(list.length);
  // Parsed afresh each sort: remembering the times per record in a weak map costs more on a
  // new list of 100,000 records than the parse does.
  let readable = true;
  for (let i = 0; i < list.length; i++) {
    times[i] = Date.parse(list[i]!.meta[field]);
    if (Number.isNaN(times[i])) readable = false;
  }
  const compare = (a: number, b: number) => {
    const ta = times[a]!;
    const tb = times[b]!;
    // An unreadable date compares equal to any other, so the stable sort keeps its place.
    if (Number.isNaN(ta) || Number.isNaN(tb)) return 0;
    return tb - ta;
  };
  return { compare, ordered: readable };
}

// Whether sorting `positions` would leave them as they are.
function inOrder(positions: readonly number[], compare: (a: number, b: number) => number): boolean {
  for (let i = 1; i < positions.length; i++) {
    if (compare(positions[i - 1]!, positions[i]!) > 0) return false;
  }
  return true;
}

/** Sorts a view's notes the way the note list shows them. */
export function sortNotes(
  list: readonly NoteListItem[],
  mode: SortMode,
  view: ViewMode,
  order: Record<string, number>,
): NoteListItem[] {
  if (view === 'quickaccess') return [...list];
  const { compare, ordered } = comparatorFor(list, mode, view, order);
  const pinned: number[] = [];
  const rest: number[] = [];
  for (let i = 0; i < list.length; i++) (list[i]!.meta.pinned ? pinned : rest).push(i);
  // Array.prototype.sort is stable, so equal keys keep the core's order. The core answers
  // newest first, the default order: one pass finds that there is nothing to sort.
  if (!ordered || !inOrder(pinned, compare)) pinned.sort(compare);
  if (!ordered || !inOrder(rest, compare)) rest.sort(compare);
  const sorted = new Array<NoteListItem>(list.length);
  let at = 0;
  for (const i of pinned) sorted[at++] = list[i]!;
  for (const i of rest) sorted[at++] = list[i]!;
  return sorted;
}

/** The note list's order, recomputed whenever an input changes. */
export const sortedNotes = derived(
  [notes, sortMode, viewMode, noteOrder],
  ([n, mode, view, order]) => sortNotes(n, mode, view, order),
);
