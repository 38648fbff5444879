// How the main page opens a note: chosen in a list, queued by the desktop, remembered from
// the last session, stepped to through the history, or today's daily note. Each opening saves
// the open note first and gives up when a newer navigation or a vault switch overtook it.
import { get } from 'svelte/store';
import { createDailyNote, readNote } from '$lib/commands';
import { translateNow } from '$lib/i18n';
import { navHistory } from '$lib/navHistory';
import { errorText, messageDialog } from '$lib/shell';
import {
  activeNote,
  activeNotePath,
  editorDirty,
  focusMode,
  mobileView,
  readOnly,
  viewMode,
  viewerNote,
} from '$lib/stores';
import { isInside } from '../root/linkRouting';
import type { EditorApi, NoteListApi, SidebarApi } from './editorApi';
import type { OpenAttempt } from './pendingFiles';

type NoteContent = Awaited<ReturnType<typeof readNote>>;

/** What the openings need from the page. */
export interface NoteOpeningHost {
  vault: string;
  phoneOrTablet: boolean;
  /** Notes outside the vault cannot be opened where the platform grants no access to them. */
  android: boolean;
  isCurrent(): boolean;
  takeToken(): number;
  valid(token: number): boolean;
  editor(): EditorApi | null;
  noteList(): NoteListApi | null;
  sidebar(): SidebarApi | null;
  setChosen(flag: boolean): void;
  setRestoring(flag: boolean): void;
  scheduleSave(): void;
}

export interface NoteOpening {
  switchNote: (path: string, token?: number, guard?: () => boolean) => Promise<boolean>;
  /** Opens a queued file; refused files can never open, deferred ones may later. */
  openFileByPath: (path: string) => Promise<OpenAttempt>;
  restoreLastNote: (path: string, token: number) => Promise<void>;
  navigate: (step: -1 | 1) => Promise<void>;
  onPathsMoved: (oldPath: string, newPath: string) => Promise<void>;
  openDailyNote: () => Promise<void>;
}

const slash = (path: string | null | undefined) => (path ?? '').replace(/\\/g, '/');

/** Where the open note went when `oldPath` (a note or a folder) moved; null when it stayed. */
export function movedOpenPath(open: string, oldPath: string, newPath: string): string | null {
  const o = slash(oldPath);
  const p = slash(open);
  if (p !== o && !p.startsWith(`${o}/`)) return null;
  return newPath + open.slice(oldPath.length);
}

export function createNoteOpening(host: NoteOpeningHost): NoteOpening {
  const V = host.vault;

  async function flush(): Promise<boolean> {
    const editor = host.editor();
    if (!editor) return !get(editorDirty);
    return editor.flushSave();
  }

  function showNote(path: string, content: NoteContent): void {
    activeNote.set(content);
    activeNotePath.set(path);
    editorDirty.set(false);
    host.editor()?.loadNote(path, content.content);
  }

  async function switchNote(path: string, token?: number, guard?: () => boolean): Promise<boolean> {
    const mine = token ?? host.takeToken();
    const ok = () => host.valid(mine) && (guard?.() ?? true);
    if (!ok()) return false;
    if (slash(get(activeNotePath)) === slash(path)) return true;
    try {
      if (!(await flush()) || !ok()) return false;
      const content = await readNote(V, path);
      if (!ok() || !(await flush()) || !ok()) return false;
      viewerNote.set(null);
      showNote(path, content);
      host.setChosen(true);
      if (host.phoneOrTablet) mobileView.set('editor');
      return true;
    } catch (error) {
      console.error('Failed to switch note:', errorText(error));
      return false;
    }
  }

  async function openFileByPath(path: string): Promise<OpenAttempt> {
    const token = host.takeToken();
    if (!host.valid(token)) return 'deferred';
    if (!path.toLowerCase().endsWith('.md')) return 'refused';
    if (slash(get(activeNotePath)) === slash(path)) return 'opened';
    const external = !isInside(path, V);
    if (external && host.android) return 'refused';
    if (!(await flush()) || !host.valid(token)) return 'deferred';
    let content: NoteContent;
    try {
      content = await readNote(V, path);
    } catch (error) {
      console.error('Failed to open file:', errorText(error));
      return 'refused';
    }
    if (!host.valid(token)) return 'deferred';
    viewerNote.set(external ? { path, content: content.content } : null);
    showNote(path, content);
    if (external) {
      readOnly.set(true);
      focusMode.set(true);
    }
    return 'opened';
  }

  async function restoreLastNote(path: string, token: number): Promise<void> {
    const guard = () =>
      host.valid(token) &&
      get(activeNotePath) === null &&
      !get(editorDirty) &&
      get(viewerNote) === null;
    if (!guard()) return;
    if (isInside(path, `${V.replace(/[\\/]+$/, '')}/.orvelle/trash`)) return;
    const external = !isInside(path, V);
    if (external && host.android) return;
    host.setRestoring(true);
    try {
      const content = await readNote(V, path);
      if (guard()) {
        if (external) {
          viewerNote.set({ path, content: content.content });
          readOnly.set(true);
          focusMode.set(true);
        }
        showNote(path, content);
      }
    } catch {
      // The remembered note is gone: the page starts without it.
    } finally {
      host.setRestoring(false);
      if (host.isCurrent()) host.scheduleSave();
    }
  }

  async function navigate(step: -1 | 1): Promise<void> {
    const token = host.takeToken();
    try {
      if (!(await flush()) || !host.valid(token)) return;
      const path = navHistory.go(step);
      if (!path) return;
      let content: NoteContent;
      try {
        content = await readNote(V, path);
      } catch (error) {
        navHistory.abandonStep();
        throw error;
      }
      if (!host.valid(token) || !(await flush()) || !host.valid(token)) return;
      // A note outside the vault comes back read-only under its banner, as it first opened.
      const external = !isInside(path, V);
      const wasExternal = get(viewerNote) !== null;
      viewerNote.set(external ? { path, content: content.content } : null);
      if (external || wasExternal) focusMode.set(external);
      showNote(path, content);
    } catch (error) {
      console.error('Failed to navigate history:', errorText(error));
    }
  }

  async function onPathsMoved(oldPath: string, newPath: string): Promise<void> {
    if (!host.isCurrent()) return;
    navHistory.remap(oldPath, newPath);
    const open = get(activeNotePath);
    const note = get(activeNote);
    if (!open || !note) return;
    const moved = movedOpenPath(open, oldPath, newPath);
    if (moved === null) return;
    let next = { ...note, path: moved };
    try {
      next = await readNote(V, moved);
    } catch (error) {
      console.error('Failed to reload relocated note:', errorText(error));
    }
    if (!host.isCurrent() || get(activeNotePath) !== open || get(activeNote) !== note) return;
    activeNotePath.set(moved);
    activeNote.set(next);
    host.editor()?.loadNote(moved, next.content);
  }

  async function openDailyNote(): Promise<void> {
    const token = host.takeToken();
    try {
      if (!(await flush()) || !host.valid(token)) return;
      const daily = await createDailyNote(V, null);
      if (!host.valid(token)) return;
      const content = await readNote(V, daily.path);
      if (!host.valid(token) || !(await flush()) || !host.valid(token)) return;
      showNote(daily.path, content);
      viewMode.set('daily');
      void host.noteList()?.refresh(true);
      void host.sidebar()?.refresh();
      if (host.phoneOrTablet) mobileView.set('editor');
    } catch (error) {
      console.error('Failed to create/open daily note:', errorText(error));
      if (!host.valid(token)) return;
      messageDialog({
        title: translateNow('ui.daily_note'),
        message: `${translateNow('ui.could_not_open_this_note')}\n\n${errorText(error)}`,
        kind: 'error',
      }).catch((failure: unknown) =>
        console.error('Could not display daily-note error:', errorText(failure)),
      );
    }
  }

  return { switchNote, openFileByPath, restoreLastNote, navigate, onPathsMoved, openDailyNote };
}
