// Returns the vault-scoped stores to their initial values when the main page starts for a
// vault; layout, dialogs, editor modes, theme and settings keep theirs.
import { navHistory } from '$lib/navHistory';
import {
  activeNote,
  activeNotePath,
  activeNotebook,
  activeTag,
  collapsedNotebooks,
  editorDirty,
  groupNotesByDate,
  noteOrder,
  notebookIcons,
  notebookOrder,
  notebooks,
  notes,
  quickAccessPaths,
  rootNoteCount,
  sortMode,
  syncState,
  tagStyles,
  tags,
  viewMode,
  viewerNote,
} from '$lib/stores';

let lastResetKey: string | null = null;

/** Whether to reset again for the vault that was reset last. */
export enum ResetRepeat {
  SkipSame,
  Force,
}

/** Resets the vault stores for the given vault; a repeat for the same vault is skipped. */
export function resetVaultState(
  vaultPath: string,
  bookmarkId: string | null = null,
  repeat: ResetRepeat = ResetRepeat.SkipSame,
): void {
  const key = JSON.stringify([vaultPath, bookmarkId]);
  if (repeat === ResetRepeat.SkipSame && key === lastResetKey) return;
  lastResetKey = key;
  syncState.set({ running: false, error: null, result: null });
  activeNote.set(null);
  activeNotePath.set(null);
  activeNotebook.set(null);
  activeTag.set(null);
  viewerNote.set(null);
  editorDirty.set(false);
  notes.set([]);
  notebooks.set([]);
  tags.set([]);
  quickAccessPaths.set([]);
  collapsedNotebooks.set([]);
  rootNoteCount.set(0);
  notebookIcons.set({});
  tagStyles.set({});
  notebookOrder.set({});
  noteOrder.set({});
  viewMode.set('all');
  sortMode.set('modified');
  groupNotesByDate.set(false);
  navHistory.clear();
}
