// View keys name a view's note set; a changed note is merged into each view list under its key.
import type { NoteListItem, NotebookNode } from '$lib/records';
import type { ViewMode } from '$lib/stores';

/** The key of the current view's note set. */
export function viewKeyOf(
  view: ViewMode,
  notebook: NotebookNode | null,
  tag: string | null,
): string {
  if (view === 'trash' || view === 'daily' || view === 'quickaccess') return view;
  if (view === 'tag' && tag !== null) return 'tag:' + tag;
  if (view === 'notebook' && notebook !== null) return 'nb:' + notebook.path;
  return 'all';
}

const slashes = (path: string) => path.replace(/\\/g, '/');

/** Same length, and every tag of `next` among those of `previous`. */
export function sameTagSet(previous: readonly string[], next: readonly string[]): boolean {
  if (previous.length !== next.length) return false;
  const known = new Set(previous);
  return next.every((tag) => known.has(tag));
}

/** Whether the note belongs to the view a key names. */
export function belongsToView(
  note: NoteListItem,
  key: string,
  quickAccess: readonly string[],
): boolean {
  if (key === 'all') return true;
  if (key.startsWith('tag:')) return note.meta.tags.includes(key.slice(4));
  if (key.startsWith('nb:')) {
    const path = slashes(note.path);
    return path.slice(0, path.lastIndexOf('/')) === slashes(key.slice(3));
  }
  const relative = slashes(note.relative_path);
  if (key === 'daily') return /^Daily\/[^/]+$/.test(relative);
  if (key === 'quickaccess') return quickAccess.some((entry) => slashes(entry) === relative);
  return false;
}

function sameRow(a: NoteListItem, b: NoteListItem): boolean {
  return (
    a.preview === b.preview &&
    a.relative_path === b.relative_path &&
    a.meta.id === b.meta.id &&
    a.meta.title === b.meta.title &&
    a.meta.pinned === b.meta.pinned &&
    a.meta.created === b.meta.created &&
    a.meta.modified === b.meta.modified &&
    sameTagSet(a.meta.tags, b.meta.tags)
  );
}

interface PathIndex {
  length: number;
  lookups: number;
  at: Map<string, number> | null;
}
const pathIndexes = new WeakMap<readonly NoteListItem[], PathIndex>();

/**
 * The first entry of the list with this path, as `find` gives it. From the second lookup in the
 * same list on, through a map made once for it: a rename that rewrote thousands of notes sends
 * one file event each, and each looked its path up in the whole list of 100,000 notes.
 */
export function noteByPath(list: readonly NoteListItem[], path: string): NoteListItem | undefined {
  let index = pathIndexes.get(list);
  if (index === undefined || index.length !== list.length) {
    index = { length: list.length, lookups: 0, at: null };
    pathIndexes.set(list, index);
  }
  index.lookups += 1;
  if (index.at === null && index.lookups > 1) {
    const at = new Map<string, number>();
    for (let i = list.length - 1; i >= 0; i--) at.set(list[i]!.path, i);
    index.at = at;
  }
  if (index.at === null) return list.find((note) => note.path === path);
  const i = index.at.get(path);
  const hit = i === undefined ? undefined : list[i];
  if (hit?.path === path) return hit;
  // Not mapped (a new note) or the list was changed in place: looked for the slow way, and
  // mapped again at the next lookup when the list was changed.
  const found = list.find((note) => note.path === path);
  if (found !== undefined || i !== undefined) pathIndexes.delete(list);
  return found;
}

/** The view list with the note merged in; the very same list when nothing visible changed. */
export function mergeNoteIntoView(
  list: NoteListItem[],
  note: NoteListItem,
  key: string,
  quickAccess: readonly string[],
): NoteListItem[] {
  if (key === 'trash') return list;
  const path = slashes(note.path);
  const index = list.findIndex((entry) => slashes(entry.path) === path);
  if (!belongsToView(note, key, quickAccess)) {
    return index < 0 ? list : list.filter((_, i) => i !== index);
  }
  if (index < 0) return [...list, note];
  if (sameRow(list[index]!, note)) return list;
  const next = list.slice();
  next[index] = note;
  return next;
}

/** Several changed notes merged in one pass; the very same list when nothing visible changed. */
export function mergeNotesIntoView(
  list: NoteListItem[],
  changed: readonly NoteListItem[],
  key: string,
  quickAccess: readonly string[],
): NoteListItem[] {
  if (key === 'trash' || changed.length === 0) return list;
  if (changed.length === 1) return mergeNoteIntoView(list, changed[0]!, key, quickAccess);
  const incoming = new Map<string, NoteListItem>();
  for (const note of changed) incoming.set(slashes(note.path), note);
  let dirty = false;
  const next: NoteListItem[] = [];
  for (const entry of list) {
    const path = slashes(entry.path);
    const note = incoming.get(path);
    if (note === undefined) {
      next.push(entry);
      continue;
    }
    incoming.delete(path);
    if (!belongsToView(note, key, quickAccess)) {
      dirty = true;
    } else if (sameRow(entry, note)) {
      next.push(entry);
    } else {
      dirty = true;
      next.push(note);
    }
  }
  for (const note of incoming.values()) {
    if (belongsToView(note, key, quickAccess)) {
      dirty = true;
      next.push(note);
    }
  }
  return dirty ? next : list;
}
