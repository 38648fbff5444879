// The main page's side of a change of the listed view: the list refreshes (and unfolds when
// it was folded away), a note chosen from a view replaces the Tasks view, and a phone shows
// the pane that now matters.
import { tick } from 'svelte';
import { get } from 'svelte/store';
import type { TaskItem } from '$lib/records';
import {
  activeNotebook,
  activeTag,
  mobileView,
  notebooks,
  notelistCollapsed,
  rootNoteCount,
  viewMode,
  viewerNote,
} from '$lib/stores';
import type { EditorApi, NoteListApi } from './editorApi';
import { findNotebook, type StartView } from './startView';

/** What the view handlers need from the page. */
export interface ViewHost {
  vault: string;
  phoneOrTablet: boolean;
  isCurrent(): boolean;
  takeToken(): number;
  editor(): EditorApi | null;
  noteList(): NoteListApi | null;
  /** Whether a note was chosen since the view last changed; the Tasks view gives way to it. */
  setChosen(flag: boolean): void;
}

export interface ViewActions {
  showNoteList: () => Promise<void>;
  onViewChanged: () => void;
  onShowTag: (tag: string) => void;
  onNoteSelected: (path: string, content: string, task?: TaskItem) => void;
  /** Applies a start view; false when its notebook no longer exists. */
  applyView: (view: StartView) => boolean;
}

export function createViews(host: ViewHost): ViewActions {
  async function showNoteList(): Promise<void> {
    notelistCollapsed.set(false);
    await tick();
    if (host.isCurrent()) await host.noteList()?.refresh();
  }

  function onViewChanged(): void {
    if (!host.isCurrent()) return;
    host.takeToken();
    host.setChosen(false);
    if (get(notelistCollapsed)) void showNoteList();
    else void host.noteList()?.refresh();
    if (host.phoneOrTablet) mobileView.set('notelist');
  }

  function onShowTag(tag: string): void {
    viewMode.set('tag');
    activeTag.set(tag);
    activeNotebook.set(null);
    onViewChanged();
  }

  function onNoteSelected(path: string, content: string, task?: TaskItem): void {
    if (!host.isCurrent()) return;
    viewerNote.set(null);
    host.setChosen(true);
    host.editor()?.loadNote(path, content, task ?? null);
    if (host.phoneOrTablet) mobileView.set('editor');
  }

  // The list refreshes only when the view really changed: a start view that repeats the
  // current one must not reload it under the person's eyes.
  function applyView(view: StartView): boolean {
    const mode = get(viewMode);
    const refresh = () => void host.noteList()?.refresh();
    if (view.mode === 'notebook') {
      const node = findNotebook(get(notebooks), view.relativePath, host.vault, get(rootNoteCount));
      if (!node) return false;
      const changed =
        mode !== 'notebook' || get(activeNotebook)?.relative_path !== node.relative_path;
      viewMode.set('notebook');
      activeNotebook.set(node);
      activeTag.set(null);
      if (changed) refresh();
      return true;
    }
    if (view.mode === 'tag') {
      const changed = mode !== 'tag' || get(activeTag) !== view.tag;
      viewMode.set('tag');
      activeTag.set(view.tag);
      activeNotebook.set(null);
      if (changed) refresh();
      return true;
    }
    const changed = mode !== view.mode || get(activeNotebook) !== null || get(activeTag) !== null;
    viewMode.set(view.mode);
    activeNotebook.set(null);
    activeTag.set(null);
    if (changed) refresh();
    return true;
  }

  return { showNoteList, onViewChanged, onShowTag, onNoteSelected, applyView };
}
