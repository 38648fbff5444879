// Opening a search hit from the main page: switch to the note, show its notebook's list with the
// note in view, and have the editor reveal the passage while the request is still wanted.
import { tick } from 'svelte';
import { get } from 'svelte/store';
import type { NotebookNode, SearchHit } from '$lib/records';
import { errorText } from '$lib/shell';
import {
  activeNotePath,
  activeNotebook,
  activeTag,
  mobileView,
  notelistCollapsed,
  notes,
  viewMode,
} from '$lib/stores';
import type { EditorApi, NoteListApi } from './editorApi';

/** A note still to be brought into view in the note list. */
export interface PendingReveal {
  path: string;
  token: number;
}

/** What the action needs of the main page. */
export interface SearchHitPage {
  takeToken(): number;
  valid(token: number): boolean;
  switchNote(path: string, token: number, guard: () => boolean): Promise<boolean>;
  noteList(): NoteListApi | null;
  editor(): EditorApi | null;
  phoneOrTablet: boolean;
  /** Reads the pending reveal, or replaces it when given one (null clears). */
  pending(reveal?: PendingReveal | null): PendingReveal | null;
}

/** The main page's note-opening action for the search panel. */
export function openSearchHit(page: SearchHitPage) {
  async function revealInList(reveal: PendingReveal): Promise<void> {
    const list = page.noteList();
    if (!list) return;
    const wanted = () =>
      page.pending() === reveal &&
      page.noteList() === list &&
      page.valid(reveal.token) &&
      get(activeNotePath) === reveal.path;
    try {
      if (!wanted()) return;
      await list.refresh();
      if (!wanted()) return;
      if (!(await list.revealNote(reveal.path, reveal.token)) && wanted()) {
        await list.refresh(true);
        if (wanted()) await list.revealNote(reveal.path, reveal.token);
      }
    } catch (error) {
      console.error('Failed to reveal search result:', errorText(error));
    } finally {
      const replaced = page.noteList() !== list && page.noteList() !== null;
      const stillWanted = page.valid(reveal.token) && get(activeNotePath) === reveal.path;
      if (page.pending() === reveal) {
        if (replaced && stillWanted) void revealInList(reveal);
        else page.pending(null);
      }
    }
  }

  return async (
    hit: SearchHit,
    notebook: NotebookNode | null,
    guard: () => boolean,
  ): Promise<boolean> => {
    const token = page.takeToken();
    const holds = () => page.valid(token) && guard();
    if (!(await page.switchNote(hit.path, token, guard)) || !holds()) return false;
    const mode = notebook ? 'notebook' : 'all';
    if (
      get(viewMode) !== mode ||
      (get(activeNotebook)?.path ?? null) !== (notebook?.path ?? null) ||
      get(activeTag) !== null
    ) {
      activeNotebook.set(notebook);
      activeTag.set(null);
      viewMode.set(mode);
      notes.set([]);
    }
    notelistCollapsed.set(false);
    const reveal = { path: hit.path, token };
    page.pending(reveal);
    if (page.phoneOrTablet) mobileView.set('editor');
    await tick();
    void revealInList(reveal);
    if (!holds()) return false;
    const editor = page.editor();
    if (hit.match_target && editor?.revealSearchHit) {
      await editor.revealSearchHit(hit.match_target, holds);
    }
    return holds();
  };
}
