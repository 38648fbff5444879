// The main window's application shortcuts and its Escape ladder: which key does what, given
// the open note and the overlays shown. The page supplies the operations that need its state.
import { get } from 'svelte/store';
import { setTheme } from '$lib/commands';
import { findShortcut, keybindings } from '$lib/keybindings';
import { currentWindow, errorText } from '$lib/shell';
import {
  activeNote,
  activeNotePath,
  customThemes,
  focusMode,
  notelistCollapsed,
  readOnly,
  resolvedTheme,
  showCommandPalette,
  showInfo,
  showSearch,
  showSettings,
  sidebarCollapsed,
  sourceMode,
  theme,
  viewerNote,
} from '$lib/stores';
import { isDarkTheme } from '$lib/theme/appearance';
import type { EditorApi } from './editorApi';

/** What the shortcuts need from the page. */
export interface ShortcutHost {
  vault: string;
  /** A vault switch runs: keys are swallowed. */
  switching(): boolean;
  editor(): EditorApi | null;
  navigate(step: -1 | 1): void;
  createNote(): void;
  showNoteList(): void;
  openInNewWindow(vault: string, path: string, title: string): void;
}

/** Whether the key goes to a text field or an editor (where Alt+arrows move the caret). */
export function inEditable(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  return (
    target.isContentEditable ||
    target.tagName === 'INPUT' ||
    target.tagName === 'TEXTAREA' ||
    !!target.closest('.source-editor')
  );
}

/** Closes the topmost overlay Escape reaches; false when none is shown. */
export function closeFirstOverlay(): boolean {
  if (get(showSettings)) showSettings.set(false);
  else if (get(showInfo)) showInfo.set(false);
  else if (get(focusMode)) focusMode.set(false);
  else if (get(showSearch)) showSearch.set(false);
  else if (get(showCommandPalette)) showCommandPalette.set(false);
  else return false;
  return true;
}

/** Runs the action of a key binding's id. */
export function runShortcut(id: string, host: ShortcutHost): void {
  const open = get(activeNotePath) !== null;
  const editor = host.editor();
  switch (id) {
    case 'nav-back':
      host.navigate(-1);
      break;
    case 'nav-forward':
      host.navigate(1);
      break;
    case 'new-note':
      host.createNote();
      break;
    case 'toggle-theme': {
      const next = isDarkTheme(get(resolvedTheme), get(customThemes)) ? 'light' : 'dark';
      theme.set(next);
      setTheme(next).catch((error: unknown) =>
        console.error('Failed to save theme:', errorText(error)),
      );
      break;
    }
    case 'search-vault':
      showSearch.set(true);
      break;
    case 'find-in-note':
      if (open && editor?.openNoteSearch) editor.openNoteSearch();
      else showSearch.set(true);
      break;
    case 'replace-in-note':
      if (open) editor?.openNoteSearch?.(true);
      break;
    case 'quick-open':
      showCommandPalette.set(true);
      break;
    case 'save':
      void editor?.forceSave();
      break;
    case 'toggle-source':
      sourceMode.update((v) => !v);
      break;
    case 'open-new-window': {
      const note = get(activeNote);
      if (open && host.vault && note && !get(viewerNote))
        host.openInNewWindow(host.vault, note.path, note.meta.title);
      break;
    }
    case 'toggle-sidebar':
      sidebarCollapsed.update((v) => !v);
      break;
    case 'toggle-notelist':
      if (get(notelistCollapsed)) host.showNoteList();
      else notelistCollapsed.set(true);
      break;
    case 'toggle-focus':
      focusMode.update((v) => !v);
      break;
    case 'toggle-readonly':
      if (!get(viewerNote)) readOnly.update((v) => !v);
      break;
    case 'fullscreen':
      void currentWindow
        .isFullscreen()
        .then((full) => currentWindow.setFullscreen(!full))
        .catch(() => {});
      break;
  }
}

/** The window's keydown: editor keys first, then the key bindings, then Escape. */
export function handleKeydown(event: KeyboardEvent, host: ShortcutHost): void {
  if (host.switching()) {
    event.preventDefault();
    return;
  }
  const mod = event.ctrlKey || event.metaKey;
  const open = get(activeNotePath) !== null;
  const editor = host.editor();
  if (mod && !event.shiftKey && event.code === 'KeyK' && open && !get(sourceMode)) {
    event.preventDefault();
    editor?.addLinkFromToolbar?.();
  } else if (mod && event.shiftKey && event.key === 'Delete' && open) {
    event.preventDefault();
    void editor?.moveOpenNoteToTrash();
    return;
  }
  const id = findShortcut(event, get(keybindings));
  if (id) {
    if ((id === 'nav-back' || id === 'nav-forward') && inEditable(event.target)) return;
    event.preventDefault();
    runShortcut(id, host);
    return;
  }
  if (event.key === 'Escape' && closeFirstOverlay()) {
    event.preventDefault();
    event.stopPropagation();
  }
}
