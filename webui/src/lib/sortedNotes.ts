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
function comparatorFor(
  list: readonly NoteListItem[],
  mode: SortMode,
  view: ViewMode,
  order: Record<string, number>,
): (a: number, b: number) => number {
  if (mode === 'title') return (a, b) => compareTitles(list[a]!.meta.title, list[b]!.meta.title);
  if (mode === 'custom' && MANUAL_VIEWS.includes(view)) {
    const positions = list.map((note) => order[note.path]);
    return (a, b) => {
      const pa = positions[a];
      const pb = positions[b];
      if (pa === undefined || pb === undefined) {
        // Notes without a position follow the positioned ones and keep the list's order.
        return pa === pb ? 0 : pa === undefined ? 1 : -1;
      }
      return pa !== pb ? pa - pb : list[a]!.meta.title.localeCompare(list[b]!.meta.title);
    };
  }
  const field: DateField = mode === 'created' ? 'created' : 'modified';
  const times = new Float64Array(list.length);
  // Parsed afresh each sort: remembering the times per record in a weak map costs more on a
  // new list of 100,000 records than the parse does.
  for (let i = 0; i < list.length; i++) times[i] = Date.parse(list[i]!.meta[field]);
  return (a, b) => {
    const ta = times[a]!;
    const tb = times[b]!;
    // An unreadable date compares equal to any other, so the stable sort keeps its place.
    if (Number.isNaN(ta) || Number.isNaN(tb)) return 0;
    return tb - ta;
  };
}

/** Sorts a view's notes the way the note list shows them. */
export function sortNotes(
  list: readonly NoteListItem[],
  mode: SortMode,
  view: ViewMode,
  order: Record<string, number>,
): NoteListItem[] {
  if (view === 'quickaccess') return [...list];
  const compare = comparatorFor(list, mode, view, order);
  const pinned: number[] = [];
  const rest: number[] = [];
  for (let i = 0; i < list.length; i++) (list[i]!.meta.pinned ? pinned : rest).push(i);
  // Array.prototype.sort is stable, so equal keys keep the core's order.
  pinned.sort(compare);
  rest.sort(compare);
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
