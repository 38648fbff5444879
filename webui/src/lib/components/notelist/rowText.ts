// The texts of the list that come from a row's record or the view alone: the notebook label
// and tooltip of a row, the header's title, and where a new note goes.
import type { NoteListItem, NotebookNode } from '$lib/records';
import type { ViewMode } from '$lib/stores';

/** The folders of a note's vault-relative path, joined by "/"; empty in the notebook view. */
export function notebookLabel(relativePath: string, view: ViewMode): string {
  if (view === 'notebook') return '';
  const parts = relativePath.replace(/\\/g, '/').replace(/\.md$/i, '').split('/');
  return parts.slice(0, -1).join('/');
}

/** A row's tooltip: the full path in quick access, else the label and the title. */
export function rowTitle(note: NoteListItem, label: string, view: ViewMode): string {
  if (view === 'quickaccess') return note.path;
  return label === '' ? note.meta.title : `${label}/${note.meta.title}`;
}

/** The header's title: a catalogue key, or a notebook's own name. */
export function headerTitle(
  view: ViewMode,
  notebook: NotebookNode | null,
): { key: string } | { text: string } {
  switch (view) {
    case 'all':
      return { key: 'ui.all_notes' };
    case 'notebook':
      if (notebook === null) return { key: 'ui.notebooks' };
      return notebook.relative_path === '' ? { key: 'ui.unfiled_notes' } : { text: notebook.name };
    case 'quickaccess':
      return { key: 'ui.quick_access' };
    case 'daily':
      return { key: 'ui.daily_notes' };
    case 'tasks':
      return { key: 'ui.tasks' };
    case 'trash':
      return { key: 'ui.trash' };
    default:
      return { key: 'ui.notes_704400' };
  }
}

/** The dates that have a daily note: file names that are exactly YYYY-MM-DD.md. */
export function dailyDates(list: readonly NoteListItem[]): Set<string> {
  const found = new Set<string>();
  for (const note of list) {
    const name = note.path.split(/[\\/]/).pop() ?? '';
    const match = /^(\d{4}-\d{2}-\d{2})\.md$/.exec(name);
    if (match) found.add(match[1]!);
  }
  return found;
}

/**
 * The vault-relative folder of a new note, null for the vault root: the active notebook in the
 * notebook view, else the folder of the open note.
 */
export function destinationFolder(
  view: ViewMode,
  notebookRelative: string | null,
  openPath: string | null,
  vault: string,
): string | null {
  if (view === 'notebook') {
    const relative = notebookRelative ?? '';
    return relative === '' ? null : relative.replace(/\\/g, '/');
  }
  const open = openPath?.replace(/\\/g, '/');
  const root = vault.replace(/\\/g, '/').replace(/\/+$/, '');
  if (!open || !open.startsWith(root + '/')) return null;
  const relative = open.slice(root.length + 1);
  const slash = relative.lastIndexOf('/');
  return slash > 0 ? relative.slice(0, slash) : null;
}
