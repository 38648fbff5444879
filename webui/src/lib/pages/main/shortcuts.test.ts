import { get } from 'svelte/store';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import {
  activeNotePath,
  focusMode,
  readOnly,
  showCommandPalette,
  showInfo,
  showSearch,
  showSettings,
  viewerNote,
} from '$lib/stores';
import { closeFirstOverlay, handleKeydown, type ShortcutHost } from './shortcuts';

const key = (init: KeyboardEventInit, target?: HTMLElement) => {
  const event = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init });
  if (target) Object.defineProperty(event, 'target', { value: target });
  return event;
};

describe('main window shortcuts', () => {
  let host: ShortcutHost;
  let navigate: ReturnType<typeof vi.fn<(step: -1 | 1) => void>>;
  let switching: boolean;

  beforeEach(() => {
    switching = false;
    navigate = vi.fn<(step: -1 | 1) => void>();
    host = {
      vault: '/v',
      switching: () => switching,
      editor: () => null,
      navigate,
      createNote: vi.fn(),
      showNoteList: vi.fn(),
      openInNewWindow: vi.fn(),
    };
    for (const store of [showSettings, showInfo, focusMode, showSearch, showCommandPalette])
      store.set(false);
    readOnly.set(false);
    viewerNote.set(null);
    activeNotePath.set('/v/Alpha.md');
  });

  it('Escape closes the topmost overlay first, one per press', () => {
    showSearch.set(true);
    focusMode.set(true);
    showSettings.set(true);
    const closed: string[] = [];
    while (closeFirstOverlay()) {
      closed.push(
        [
          get(showSettings) ? '' : 'settings',
          get(focusMode) ? '' : 'focus',
          get(showSearch) ? '' : 'search',
        ].join(','),
      );
    }
    expect(closed).toEqual(['settings,,', 'settings,focus,', 'settings,focus,search']);
    expect(closeFirstOverlay()).toBe(false);
  });

  it('keys do nothing but are swallowed while a vault switch runs', () => {
    switching = true;
    const event = key({ key: 'p', code: 'KeyP', ctrlKey: true });
    handleKeydown(event, host);
    expect(event.defaultPrevented).toBe(true);
    expect(get(showCommandPalette)).toBe(false);
  });

  it('Alt+Left goes back, except inside a text field', () => {
    handleKeydown(key({ key: 'ArrowLeft', code: 'ArrowLeft', altKey: true }), host);
    expect(navigate).toHaveBeenCalledWith(-1);
    const input = document.createElement('input');
    handleKeydown(key({ key: 'ArrowLeft', code: 'ArrowLeft', altKey: true }, input), host);
    expect(navigate).toHaveBeenCalledTimes(1);
  });

  it('the view-mode key leaves an outside file read-only', () => {
    const toggle = key({ key: 'R', code: 'KeyR', ctrlKey: true, shiftKey: true });
    handleKeydown(toggle, host);
    expect(get(readOnly)).toBe(true);
    readOnly.set(true);
    viewerNote.set({ path: '/elsewhere/Out.md', content: 'Outside.' });
    handleKeydown(key({ key: 'R', code: 'KeyR', ctrlKey: true, shiftKey: true }), host);
    expect(get(readOnly)).toBe(true);
  });
});
