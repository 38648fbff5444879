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

// Parsed once per record object; a replaced record is parsed again.
const parsedDates = new WeakMap<NoteListItem, Partial<Record<DateField, number>>>();

function noteTime(note: NoteListItem, field: DateField): number {
  let cached = parsedDates.get(note);
  if (cached === undefined) {
    cached = {};
    parsedDates.set(note, cached);
  }
  let value = cached[field];
  if (value === undefined) {
    value = Date.parse(note.meta[field]);
    cached[field] = value;
  }
  return value;
}

function newestFirst(field: DateField) {
  return (a: NoteListItem, b: NoteListItem) => {
    const ta = noteTime(a, field);
    const tb = noteTime(b, field);
    // An unreadable date compares equal to any other, so the stable sort keeps its place.
    if (Number.isNaN(ta) || Number.isNaN(tb)) return 0;
    return tb - ta;
  };
}

const MANUAL_VIEWS: readonly ViewMode[] = ['all', 'notebook', 'tag'];

function comparatorFor(
  mode: SortMode,
  view: ViewMode,
  order: Record<string, number>,
): (a: NoteListItem, b: NoteListItem) => number {
  if (mode === 'title') return (a, b) => compareTitles(a.meta.title, b.meta.title);
  if (mode === 'custom' && MANUAL_VIEWS.includes(view)) {
    return (a, b) => {
      const pa = order[a.path];
      const pb = order[b.path];
      if (pa === undefined || pb === undefined) {
        // Notes without a position follow the positioned ones and keep the list's order.
        return pa === pb ? 0 : pa === undefined ? 1 : -1;
      }
      return pa !== pb ? pa - pb : a.meta.title.localeCompare(b.meta.title);
    };
  }
  if (mode === 'created') return newestFirst('created');
  return newestFirst('modified');
}

/** Sorts a view's notes the way the note list shows them. */
export function sortNotes(
  list: readonly NoteListItem[],
  mode: SortMode,
  view: ViewMode,
  order: Record<string, number>,
): NoteListItem[] {
  if (view === 'quickaccess') return [...list];
  const compare = comparatorFor(mode, view, order);
  // Array.prototype.sort is stable, so equal keys keep the core's order.
  const pinned = list.filter((note) => note.meta.pinned).sort(compare);
  const rest = list.filter((note) => !note.meta.pinned).sort(compare);
  return [...pinned, ...rest];
}

/** The note list's order, recomputed whenever an input changes. */
export const sortedNotes = derived(
  [notes, sortMode, viewMode, noteOrder],
  ([n, mode, view, order]) => sortNotes(n, mode, view, order),
);
