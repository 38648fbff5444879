// The view a vault opens in: the remembered one when the session is restored, else the
// start-up view of the settings.
import type { NotebookNode } from '$lib/records';
import type { ViewMode } from '$lib/stores';

/** A view to show: a mode, with its notebook or tag. */
export type StartView =
  | { mode: 'notebook'; relativePath: string }
  | { mode: 'tag'; tag: string }
  | { mode: Exclude<ViewMode, 'notebook' | 'tag'> };

/** The settings' start-up view: "daily", "quickaccess" or "tasks", else all notes. */
export function startupViewOf(setting: string | null | undefined): StartView {
  if (setting === 'daily' || setting === 'quickaccess' || setting === 'tasks') {
    return { mode: setting };
  }
  return { mode: 'all' };
}

const PLAIN_MODES: readonly string[] = ['all', 'daily', 'quickaccess', 'tasks', 'trash'];

/** The remembered view when the session is restored, else the settings' start-up view. */
export function chooseStartView(
  restore: boolean,
  startupSetting: string | null | undefined,
  remembered: { mode: unknown; notebook: unknown; tag: unknown },
): StartView {
  if (restore) {
    const { mode, notebook, tag } = remembered;
    if (mode === 'notebook' && typeof notebook === 'string') {
      return { mode: 'notebook', relativePath: notebook };
    }
    if (mode === 'tag' && typeof tag === 'string' && tag !== '') return { mode: 'tag', tag };
    if (typeof mode === 'string' && PLAIN_MODES.includes(mode)) {
      return { mode: mode as 'all' };
    }
  }
  return startupViewOf(startupSetting);
}

/** The notebook a start view names: the vault root for the empty path, else found by path. */
export function findNotebook(
  tree: readonly NotebookNode[],
  relativePath: string,
  vaultPath: string,
  rootNoteCount: number,
): NotebookNode | null {
  if (relativePath === '') {
    return {
      name: 'Unfiled Notes',
      path: vaultPath,
      relative_path: '',
      children: [],
      note_count: rootNoteCount,
    };
  }
  const stack = [...tree];
  while (stack.length > 0) {
    const node = stack.shift()!;
    if (node.relative_path === relativePath) return node;
    stack.unshift(...node.children);
  }
  return null;
}
