// A title committed in the title field: the note is saved, then its file is renamed to the
// title, and the note list, the open note and the pane follow the new path.
import { get } from 'svelte/store';
import { activeNote, activeNotePath, editorDirty, notes } from '$lib/stores';
import { vaultRelative } from './noteRules';
import type { SaveController } from '../session/saveController';

export interface TitleRenameHost {
  alive(): boolean;
  vault(): string | null;
  saver: SaveController;
  renameNote(vault: string, path: string, title: string): Promise<string>;
  /** The pane loaded the note under its new path: the store change must not reload it. */
  moved(newPath: string): void;
  reloadTitles(vault: string): void;
}

export async function commitTitle(host: TitleRenameHost, title: string): Promise<void> {
  const path = get(activeNotePath);
  const vault = host.vault();
  if (!path || !vault) return;
  const { saver } = host;
  const record = saver.session.session;
  if (!(await saver.flushSave()) || get(activeNotePath) !== path) return;
  const stem = path.replace(/\\/g, '/').split('/').pop()?.replace(/\.md$/i, '') ?? '';
  const updateEntry = (newPath: string) =>
    notes.update((list) =>
      list.map((entry) =>
        entry.path === path
          ? {
              ...entry,
              path: newPath,
              relative_path: vaultRelative(vault, newPath),
              meta: { ...entry.meta, title },
            }
          : entry,
      ),
    );
  if (stem === title) {
    updateEntry(path);
    return;
  }
  saver.renaming = record;
  try {
    const newPath = await host.renameNote(vault, path, title);
    if (host.alive() && get(activeNotePath) === path) {
      host.moved(newPath);
      activeNotePath.set(newPath);
      const note = get(activeNote);
      if (note) activeNote.set({ ...note, path: newPath });
      updateEntry(newPath);
      host.reloadTitles(vault);
    }
  } catch (error) {
    console.error('Failed to rename note file:', error);
    updateEntry(path);
  } finally {
    saver.renaming = null;
  }
  if (get(editorDirty)) await saver.flushSave();
}
