// Opening other notes from inside the pane: a followed link, Back and Forward. Each one takes a
// navigation token, so a newer navigation in the pane or the shell, an agent edit or a vault
// switch voids it before it shows anything.
import { get } from 'svelte/store';
import type { NoteContent } from '$lib/records';
import { errorText } from '$lib/shell';
import { navHistory } from '$lib/navHistory';
import { isNavigationTokenCurrent, nextNavigationToken } from '$lib/navigationToken';
import { activeNote, activeNotePath, editorDirty, focusMode, viewerNote } from '$lib/stores';
import { isInsideFolder } from '../media/assetUrls';

export interface NavigationHost {
  alive(): boolean;
  /** Counts the pane's loads; any load in between voids a navigation. */
  loadCount(): number;
  vault(): string | null;
  flushSave(): Promise<boolean>;
  readNote(vault: string, path: string): Promise<NoteContent>;
  /** Loads the note into the editor as a new session. */
  load(path: string, content: string): void;
}

export class PaneNavigator {
  constructor(private readonly host: NavigationHost) {}

  private start(): { vault: string | null; current: () => boolean } {
    const vault = this.host.vault();
    const count = this.host.loadCount();
    const token = nextNavigationToken();
    const current = () =>
      this.host.alive() &&
      count === this.host.loadCount() &&
      vault === this.host.vault() &&
      isNavigationTokenCurrent(token);
    return { vault, current };
  }

  /** Saves pending edits, then opens the note at `path`; failures are logged. */
  async open(path: string): Promise<void> {
    const { vault, current } = this.start();
    if (!vault || !(await this.host.flushSave()) || !current()) return;
    try {
      const note = await this.host.readNote(vault, path);
      if (!current()) return;
      if (!(await this.host.flushSave()) || !current()) return;
      this.show(vault, note);
    } catch (error) {
      console.error('Failed to open note:', errorText(error));
    }
  }

  /** Back and forward through the opened notes; failures are silent. */
  async go(step: -1 | 1): Promise<void> {
    const { vault, current } = this.start();
    if (!vault || !(await this.host.flushSave()) || !current()) return;
    const target = navHistory.go(step);
    if (!target) return;
    try {
      const note = await this.host.readNote(vault, target);
      if (!current() || !(await this.host.flushSave()) || !current()) return;
      this.show(vault, note);
    } catch {
      navHistory.abandonStep();
    }
  }

  // One outside the vault comes back the way it first opened: read-only under its banner, so
  // nothing tries to save it.
  private show(vault: string, note: NoteContent): void {
    const external = !isInsideFolder(note.path, vault);
    const wasExternal = get(viewerNote) !== null;
    viewerNote.set(external ? { path: note.path, content: note.content } : null);
    if (external) focusMode.set(true);
    else if (wasExternal) focusMode.set(false);
    activeNote.set(note);
    activeNotePath.set(note.path);
    editorDirty.set(false);
    this.host.load(note.path, note.content);
  }
}
