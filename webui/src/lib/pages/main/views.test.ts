// The main page's view handlers: a start view refreshes the list only when it changes the
// view, a vanished notebook is refused, a view change unfolds a folded list, and a chosen note
// replaces the Tasks view.
import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { NotebookNode, TaskItem } from '$lib/records';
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
import { createViews, type ViewHost } from './views';
import type { StartView } from './startView';

const VAULT = '/v';
const node = (relative_path: string, children: NotebookNode[] = []): NotebookNode => ({
  name: relative_path,
  path: `${VAULT}/${relative_path}`,
  relative_path,
  children,
  note_count: 1,
});

function fixture(overrides: Partial<ViewHost> = {}) {
  const refresh = vi.fn(() => Promise.resolve());
  const loadNote = vi.fn();
  const chosen: boolean[] = [];
  const host: ViewHost = {
    vault: VAULT,
    phoneOrTablet: false,
    isCurrent: () => true,
    takeToken: () => 1,
    editor: () => ({ loadNote }) as unknown as EditorApi,
    noteList: () => ({ refresh }) as unknown as NoteListApi,
    setChosen: (flag) => chosen.push(flag),
    ...overrides,
  };
  return { refresh, loadNote, chosen, views: createViews(host) };
}

describe('createViews', () => {
  beforeEach(() => {
    notebooks.set([node('a', [node('a/b')])]);
    rootNoteCount.set(3);
    viewMode.set('all');
    activeNotebook.set(null);
    activeTag.set(null);
    notelistCollapsed.set(false);
    viewerNote.set(null);
    mobileView.set('sidebar');
  });
  afterEach(() => {
    notebooks.set([]);
    viewMode.set('all');
    activeNotebook.set(null);
    activeTag.set(null);
  });

  type Before = { mode: string; notebook?: string; tag?: string };
  it.each<[string, Before, StartView, boolean]>([
    ['the same plain view', { mode: 'all' }, { mode: 'all' }, false],
    ['another plain view', { mode: 'all' }, { mode: 'trash' }, true],
    ['a plain view over a tag', { mode: 'all', tag: 'x' }, { mode: 'all' }, true],
    ['the same tag', { mode: 'tag', tag: 'work' }, { mode: 'tag', tag: 'work' }, false],
    ['another tag', { mode: 'tag', tag: 'work' }, { mode: 'tag', tag: 'home' }, true],
    [
      'the same nested notebook',
      { mode: 'notebook', notebook: 'a/b' },
      { mode: 'notebook', relativePath: 'a/b' },
      false,
    ],
    [
      'another notebook',
      { mode: 'notebook', notebook: 'a' },
      { mode: 'notebook', relativePath: 'a/b' },
      true,
    ],
    ['the vault root', { mode: 'all' }, { mode: 'notebook', relativePath: '' }, true],
  ])('applying %s (from %j, to %j) refreshes the list: %s', (_name, before, view, refreshed) => {
    viewMode.set(before.mode as never);
    if (before.notebook) activeNotebook.set(node(before.notebook));
    if (before.tag) activeTag.set(before.tag);
    const { refresh, views } = fixture();
    expect(views.applyView(view)).toBe(true);
    expect(refresh).toHaveBeenCalledTimes(refreshed ? 1 : 0);
    expect(get(viewMode)).toBe(view.mode);
    expect(get(activeTag)).toBe(view.mode === 'tag' ? view.tag : null);
    expect(get(activeNotebook)?.relative_path ?? null).toBe(
      view.mode === 'notebook' ? view.relativePath : null,
    );
  });

  it('refuses a notebook that is gone and leaves the view as it was', () => {
    viewMode.set('tag');
    activeTag.set('work');
    const { refresh, views } = fixture();
    expect(views.applyView({ mode: 'notebook', relativePath: 'gone' })).toBe(false);
    expect(get(viewMode)).toBe('tag');
    expect(get(activeTag)).toBe('work');
    expect(refresh).not.toHaveBeenCalled();
  });

  it('unfolds a folded list on a view change and shows it on a phone', async () => {
    notelistCollapsed.set(true);
    const takeToken = vi.fn(() => 2);
    const { refresh, chosen, views } = fixture({ phoneOrTablet: true, takeToken });
    views.onViewChanged();
    expect(get(notelistCollapsed)).toBe(false);
    expect(get(mobileView)).toBe('notelist');
    expect(takeToken).toHaveBeenCalledOnce();
    expect(chosen).toEqual([false]);
    await vi.waitFor(() => expect(refresh).toHaveBeenCalledOnce());
  });

  it('does nothing once the page no longer belongs to the open vault', () => {
    const { refresh, loadNote, chosen, views } = fixture({ isCurrent: () => false });
    views.onViewChanged();
    views.onNoteSelected('/v/a.md', 'text');
    expect(refresh).not.toHaveBeenCalled();
    expect(loadNote).not.toHaveBeenCalled();
    expect(chosen).toEqual([]);
  });

  it('shows a tag as a view change', () => {
    activeNotebook.set(node('a'));
    viewMode.set('notebook');
    const { refresh, chosen, views } = fixture();
    views.onShowTag('work');
    expect([get(viewMode), get(activeTag), get(activeNotebook)]).toEqual(['tag', 'work', null]);
    expect(chosen).toEqual([false]);
    expect(refresh).toHaveBeenCalledOnce();
  });

  it('loads a chosen note with its task, leaving the viewer and the Tasks view', () => {
    viewerNote.set({ path: '/elsewhere/x.md', content: 'x' });
    const task = { note_path: '/v/a.md', line: 3 } as TaskItem;
    const { loadNote, chosen, views } = fixture({ phoneOrTablet: true });
    views.onNoteSelected('/v/a.md', 'text', task);
    expect(loadNote).toHaveBeenCalledWith('/v/a.md', 'text', task);
    expect(get(viewerNote)).toBeNull();
    expect(chosen).toEqual([true]);
    expect(get(mobileView)).toBe('editor');
  });
});
