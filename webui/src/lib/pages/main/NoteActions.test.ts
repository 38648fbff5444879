import { fireEvent, render, screen, waitFor } from '@testing-library/svelte';
import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { AppConfig, NoteContent } from '$lib/records';
import {
  activeNote,
  activeNotePath,
  appConfig,
  editorMode,
  mobileView,
  quickAccessPaths,
  sourceMode,
  syncState,
} from '$lib/stores';
import { installFakeHost, type PostedMessage } from '$lib/testing/fakeHost';
import NoteActions from './NoteActions.svelte';
import { menuKeyTarget, syncWords, visibleNoteActions } from './noteActions';

const VAULT = '/home/me/Notes';
const NOTE = `${VAULT}/Work/Plan.md`;

const config = (overrides: Partial<AppConfig> = {}) =>
  ({
    active_vault: VAULT,
    active_bookmark_id: null,
    vaults: [{ path: VAULT, bookmark_id: null, sync_provider: null }],
    enable_wiki_links: true,
    ai_provider: null,
    ...overrides,
  }) as unknown as AppConfig;

describe('visibleNoteActions', () => {
  it.each([
    [
      { wikiLinks: false, aiProvider: false, webdav: false },
      ['pin', 'quickaccess', 'outline', 'history'],
    ],
    [
      { wikiLinks: true, aiProvider: true, webdav: true },
      ['pin', 'quickaccess', 'outline', 'history', 'graph', 'ai', 'sync'],
    ],
    [
      { wikiLinks: false, aiProvider: false, webdav: true },
      ['pin', 'quickaccess', 'outline', 'history', 'sync'],
    ],
  ])('%o shows %o', (when, expected) => {
    expect(visibleNoteActions(when)).toEqual(expected);
  });

  it.each([
    [{ running: true, error: 'old' }, 'ui.syncing', null],
    [{ running: false, error: 'Server refused' }, 'ui.sync_error_retry', 'Server refused'],
    [{ running: false, error: null }, 'ui.sync_now', null],
  ])('sync words for %o', (state, label, error) => {
    const words = syncWords(state);
    expect(words.label).toBe(label);
    expect(words.error).toBe(error);
  });

  it.each([
    ['ArrowDown', -1, 0],
    ['ArrowDown', 3, 0],
    ['ArrowUp', -1, 3],
    ['ArrowUp', 0, 3],
    ['Home', 2, 0],
    ['End', 0, 3],
    ['x', 1, null],
  ])('%s from %i in four items goes to %s', (key, from, to) => {
    expect(menuKeyTarget(key, from, 4)).toBe(to);
  });
});

describe('NoteActions', () => {
  let host: ReturnType<typeof installFakeHost>;
  let quick: string[];
  const sent = (cmd: string) => host.posted.filter((m) => m.cmd === cmd);
  const editor = () => ({
    markEdited: vi.fn(),
    toggleOutlinePanel: vi.fn(),
    toggleHistoryPanel: vi.fn(),
  });

  beforeEach(() => {
    quick = [];
    host = installFakeHost((m: PostedMessage) => {
      if (m.cmd === 'add_quick_access') quick.push(m.args.noteRelative as string);
      if (m.cmd === 'get_quick_access') return quick.map((relative_path) => ({ relative_path }));
      return null;
    });
    appConfig.set(config());
    activeNotePath.set(NOTE);
    activeNote.set({
      path: NOTE,
      content: '',
      raw: '',
      meta: { pinned: false, tags: [] },
    } as unknown as NoteContent);
    quickAccessPaths.set([]);
    mobileView.set('editor');
    sourceMode.set(false);
    syncState.set({ running: false, error: null, result: null });
  });
  afterEach(() => host.uninstall());

  it('the phone menu opens on the first item, moves with the arrows and closes with Escape', async () => {
    render(NoteActions, { vault: VAULT, tablet: false, editor: editor(), onsync: () => {} });
    const more = screen.getByRole('button', { name: 'More note actions' });
    expect(more.getAttribute('aria-expanded')).toBe('false');
    await fireEvent.click(more);
    const menu = await screen.findByRole('menu', { name: 'Note actions' });
    expect(more.getAttribute('aria-expanded')).toBe('true');
    await waitFor(() => expect(document.activeElement?.textContent).toContain('Pin'));
    const labels = [...menu.querySelectorAll('[role^="menuitem"]')].map((e) =>
      e.lastElementChild?.textContent?.trim(),
    );
    expect(labels).toEqual([
      'Pin',
      'Quick Access',
      'Outline',
      'History',
      'Graph View',
      'Rich text',
      'Live preview',
      'Markdown source',
    ]);
    await fireEvent.keyDown(menu, { key: 'ArrowUp' });
    expect(document.activeElement?.textContent).toContain('Markdown source');
    await fireEvent.keyDown(menu, { key: 'ArrowDown' });
    expect(document.activeElement?.textContent).toContain('Pin');
    await fireEvent.keyDown(menu, { key: 'Escape' });
    expect(screen.queryByRole('menu')).toBeNull();
    expect(document.activeElement).toBe(more);
  });

  it('menu items run their action, close the menu and report their checked state', async () => {
    const ed = editor();
    render(NoteActions, { vault: VAULT, tablet: false, editor: ed, onsync: () => {} });
    const more = screen.getByRole('button', { name: 'More note actions' });
    await fireEvent.click(more);
    await fireEvent.click(await screen.findByRole('menuitemcheckbox', { name: 'Pin' }));
    expect(get(activeNote)?.meta.pinned).toBe(true);
    expect(ed.markEdited).toHaveBeenCalledOnce();
    await waitFor(() => expect(screen.queryByRole('menu')).toBeNull());

    await fireEvent.click(more);
    expect(
      (await screen.findByRole('menuitemcheckbox', { name: 'Pin' })).getAttribute('aria-checked'),
    ).toBe('true');
    await fireEvent.click(screen.getByRole('menuitemcheckbox', { name: 'Quick Access' }));
    await waitFor(() => expect(get(quickAccessPaths)).toEqual(['Work/Plan.md']));
    expect(sent('add_quick_access')[0]?.args).toMatchObject({
      vaultPath: VAULT,
      noteRelative: 'Work/Plan.md',
    });

    await fireEvent.click(more);
    await fireEvent.click(await screen.findByRole('menuitemradio', { name: 'Markdown source' }));
    expect(get(editorMode)).toBe('source');
    await fireEvent.click(more);
    await fireEvent.click(await screen.findByRole('menuitem', { name: 'History' }));
    expect(ed.toggleHistoryPanel).toHaveBeenCalledOnce();
  });

  it('closes when the open note changes, and on a press outside', async () => {
    render(NoteActions, { vault: VAULT, tablet: false, editor: editor(), onsync: () => {} });
    await fireEvent.click(screen.getByRole('button', { name: 'More note actions' }));
    await screen.findByRole('menu');
    activeNotePath.set(`${VAULT}/Other.md`);
    await waitFor(() => expect(screen.queryByRole('menu')).toBeNull());
    await fireEvent.click(screen.getByRole('button', { name: 'More note actions' }));
    await screen.findByRole('menu');
    await fireEvent.pointerDown(document.body);
    await waitFor(() => expect(screen.queryByRole('menu')).toBeNull());
  });

  it('on a tablet shows header buttons, and the sync button follows the sync state', async () => {
    appConfig.set(
      config({
        vaults: [{ path: VAULT, bookmark_id: null, sync_provider: 'webdav' }],
      } as unknown as Partial<AppConfig>),
    );
    const onsync = vi.fn();
    render(NoteActions, { vault: VAULT, tablet: true, editor: editor(), onsync });
    expect(screen.queryByRole('button', { name: 'More note actions' })).toBeNull();
    const sync = screen.getByRole('button', { name: 'Sync now' });
    await fireEvent.click(sync);
    expect(onsync).toHaveBeenCalledOnce();
    syncState.set({ running: true, error: null, result: null });
    await waitFor(() =>
      expect(screen.getByRole<HTMLButtonElement>('button', { name: 'Syncing...' }).disabled).toBe(
        true,
      ),
    );
    syncState.set({ running: false, error: 'Server refused', result: null });
    const retry = await screen.findByRole('button', { name: /retry/i });
    expect(retry.getAttribute('title')).toContain('Server refused');
    expect(document.getElementById('tablet-editor-mode')).not.toBeNull();
  });
});
