// Keeps the open note in step with the disk after a change event or a vault restore. Each
// refresh voids the older ones; a late answer for a note that was replaced meanwhile is dropped.
import { get } from 'svelte/store';
import type { NoteContent } from '$lib/records';
import { errorText } from '$lib/shell';
import { activeNote, activeNotePath, editorDirty, viewerNote } from '$lib/stores';
import type { EditorApi } from './editorApi';

/** What a refresh needs from the page. */
export interface OpenNoteHost {
  /** The page is not torn down and its vault is still the active one. */
  isCurrent(): boolean;
  /** A vault switch or an MCP edit runs: the open note is not touched. */
  paused(): boolean;
  read(path: string): Promise<NoteContent>;
  editor(): EditorApi | null;
}

export class OpenNoteRefresher {
  private generation = 0;

  constructor(private readonly host: OpenNoteHost) {}

  /** Voids every refresh that is still waiting for its read. */
  voidRunning(): void {
    this.generation += 1;
  }

  /** Re-reads `path` when it is the open note; with `conflictCheck` a vault restore asks. */
  async refresh(path: string, conflictCheck: boolean): Promise<void> {
    const { host } = this;
    if (host.paused() || !host.isCurrent()) return;
    if (path !== get(activeNotePath) || get(activeNote) === null) return;
    this.generation += 1;
    const mine = this.generation;
    const opened = get(activeNote);
    const stillMine = () =>
      !host.paused() &&
      host.isCurrent() &&
      mine === this.generation &&
      get(activeNotePath) === path;
    try {
      const content = await host.read(path);
      if (!stillMine()) return;
      const editor = host.editor();
      if (get(editorDirty)) {
        if (conflictCheck && editor && content.raw !== editor.getAcceptedRaw()) {
          editor.flagExternalConflict();
        }
        return;
      }
      const now = get(activeNote);
      if (now !== opened || now?.raw === content.raw) return;
      activeNote.set(content);
      if (get(viewerNote)?.path === path) viewerNote.set({ path, content: content.content });
      editor?.loadNote(path, content.content);
    } catch (error) {
      if (host.paused()) return;
      if (!conflictCheck) {
        console.error('Failed to refresh active note:', errorText(error));
        return;
      }
      if (!stillMine()) return;
      if (get(editorDirty)) host.editor()?.flagExternalConflict();
      else {
        activeNotePath.set(null);
        activeNote.set(null);
        viewerNote.set(null);
      }
    }
  }
}
