// The note list through its screen and members: loads, the view cache, late answers, merges,
// selection and the confirmations of deleting for good.
import { fireEvent, render, screen, waitFor } from '@testing-library/svelte';
import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import * as commands from '$lib/commands';
import * as shell from '$lib/shell';
import type { AppConfig, NoteListItem, NotebookNode } from '$lib/records';
import {
  activeNote,
  activeNotebook,
  activeNotePath,
  activeTag,
  appConfig,
  noteOrder,
  notes,
  quickAccessPaths,
  sortMode,
  viewMode,
} from '$lib/stores';
import NoteList from './NoteList.svelte';
import { estimateHeight, FIRST_ROWS_OVERSCAN, OVERSCAN } from './virtualRows';

const VAULT = '/v';

function note(relative: string, extra: Partial<NoteListItem['meta']> = {}): NoteListItem {
  const title = relative.split('/').pop()!.replace(/\.md$/, '');
  return {
    path: `${VAULT}/${relative}`,
    relative_path: relative,
    preview: `preview of ${title}`,
    meta: {
      id: title,
      title,
      tags: [],
      pinned: false,
      created: '2026-01-01T00:00:00Z',
      modified: '2026-01-01T00:00:00Z',
      ...extra,
    },
  };
}

function notebook(relative: string): NotebookNode {
  return {
    name: relative.split('/').pop()!,
    path: `${VAULT}/${relative}`,
    relative_path: relative,
    children: [],
    note_count: 0,
  };
}

function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((res) => (resolve = res));
  return { promise, resolve };
}

// Svelte components' exported members are not typed for the linter; this is what they are.
interface NoteListApi {
  refresh(force?: boolean): Promise<void>;
  updateNote(note: NoteListItem): NoteListItem | undefined;
  revealNote(path: string, token: number): Promise<boolean>;
  handleCreateNote(): Promise<void>;
}

function mount(props: Record<string, unknown> = {}) {
  const view = render(NoteList, props);
  return { ...view, component: view.component as unknown as NoteListApi };
}

const nextFrame = () => new Promise((resolve) => requestAnimationFrame(resolve));

beforeEach(() => {
  appConfig.set({ active_vault: VAULT, vaults: [] } as unknown as AppConfig);
  notes.set([]);
  viewMode.set('all');
  activeNotebook.set(null);
  activeTag.set(null);
  activeNote.set(null);
  activeNotePath.set(null);
  sortMode.set('modified');
  noteOrder.set({});
  quickAccessPaths.set([]);
});

afterEach(() => vi.restoreAllMocks());

describe('NoteList loading', () => {
  it('shows the rows of the view and answers a second visit from the cache', async () => {
    const getNotes = vi.spyOn(commands, 'getNotes').mockResolvedValue([note('a.md'), note('b.md')]);
    const wholeLists = () => getNotes.mock.calls.filter(([, first]) => first == null).length;
    const { component } = mount();
    await component.refresh();
    expect(await screen.findByText('a')).toBeInTheDocument();
    await component.refresh();
    expect(wholeLists()).toBe(1);
    await component.refresh(true);
    expect(wholeLists()).toBe(2);
    // Only the first load asks for the top of the list first.
    expect(getNotes.mock.calls.map(([, first]) => first ?? null)).toEqual([200, null, null]);
  });

  it('draws the top of the list while the whole list is on its way, pinned notes first', async () => {
    const whole = deferred<NoteListItem[]>();
    const top = [note('new.md'), note('pinned.md', { pinned: true })];
    vi.spyOn(commands, 'getNotes').mockImplementation((_folder, first) =>
      first != null ? Promise.resolve(top) : whole.promise,
    );
    const { component, container } = mount();
    const load = component.refresh();
    await waitFor(() =>
      expect([...container.querySelectorAll('.note-row')].map((row) => row.textContent)).toEqual([
        expect.stringContaining('pinned'),
        expect.stringContaining('new'),
      ]),
    );
    whole.resolve([...top, note('old.md')]);
    await load;
    await waitFor(() => expect(container.querySelectorAll('.note-row')).toHaveLength(3));
  });

  it('draws the top rows in view alone first, and the rows out of sight with the whole list', async () => {
    const whole = deferred<NoteListItem[]>();
    const top = Array.from({ length: 60 }, (_, i) => note(`n${i}.md`));
    vi.spyOn(commands, 'getNotes').mockImplementation((_folder, first) =>
      first != null ? Promise.resolve(top) : whole.promise,
    );
    const { component, container } = mount();
    const rows = () => container.querySelectorAll('.note-row').length;
    // The window is 600 px before the list's box is measured, rows are 62 px until drawn.
    const inView = Math.ceil(600 / estimateHeight('note', false, false));
    const load = component.refresh();
    await waitFor(() => expect(rows()).toBe(inView + FIRST_ROWS_OVERSCAN));
    await nextFrame();
    expect(rows()).toBe(inView + FIRST_ROWS_OVERSCAN);
    whole.resolve(top);
    await load;
    await waitFor(() => expect(rows()).toBe(inView + OVERSCAN));
  });

  it('tells the page once the top of the list is on the screen, before the whole list lands', async () => {
    const top = [note('new.md')];
    vi.spyOn(commands, 'getNotes').mockImplementation((_folder, first) =>
      Promise.resolve(first != null ? top : [...top, note('old.md')]),
    );
    const rowsWhenTold: number[] = [];
    const { component, container } = mount({
      onFirstRowsDrawn: () => rowsWhenTold.push(container.querySelectorAll('.note-row').length),
    });
    await component.refresh();
    await waitFor(() => expect(container.querySelectorAll('.note-row')).toHaveLength(2));
    expect(rowsWhenTold).toEqual([1]);
  });

  it('shows nothing early in another order than the one the core lists in', async () => {
    sortMode.set('title');
    const whole = deferred<NoteListItem[]>();
    const getNotes = vi.spyOn(commands, 'getNotes').mockReturnValue(whole.promise);
    const { component } = mount();
    const load = component.refresh();
    whole.resolve([note('b.md'), note('a.md')]);
    await load;
    expect(getNotes.mock.calls.map(([, first]) => first ?? null)).toEqual([null]);
  });

  it('caches a late answer of the previous view without showing it', async () => {
    const slow = deferred<NoteListItem[]>();
    vi.spyOn(commands, 'getNotes').mockImplementation((folder) =>
      folder === null ? slow.promise : Promise.resolve([note('Work/w.md')]),
    );
    const { component } = mount();
    const first = component.refresh();
    viewMode.set('notebook');
    activeNotebook.set(notebook('Work'));
    await component.refresh();
    slow.resolve([note('all.md')]);
    await first;
    expect(get(notes).map((n) => n.relative_path)).toEqual(['Work/w.md']);
  });

  it('shows an empty daily view when the vault has no Daily folder', async () => {
    vi.spyOn(commands, 'getNotes').mockImplementation((folder) =>
      folder === `${VAULT}/Daily`
        ? Promise.reject('Path does not exist')
        : Promise.resolve([note('x.md')]),
    );
    const { component, container } = mount();
    await component.refresh();
    expect(get(notes)).toHaveLength(1);
    viewMode.set('daily');
    await component.refresh();
    expect(get(notes)).toEqual([]);
    await waitFor(() => expect(container.querySelector('.note-row')).toBeNull());
    expect(container.querySelector('.notelist-title')).toHaveTextContent('Daily Notes');
  });

  it('says so in a message box when the picked daily note cannot be read', async () => {
    vi.spyOn(commands, 'getNotes').mockResolvedValue([]);
    vi.spyOn(commands, 'createDailyNote').mockResolvedValue(note('Daily/2026-01-05.md'));
    vi.spyOn(commands, 'readNote').mockRejectedValue('Permission denied');
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const shown = vi.spyOn(shell, 'messageDialog').mockResolvedValue(true);
    viewMode.set('daily');
    const { component, container } = mount();
    await component.refresh();
    const day = await waitFor(() => {
      const cell = container.querySelector<HTMLElement>('.daily-calendar [data-date]');
      expect(cell).not.toBeNull();
      return cell!;
    });
    await fireEvent.click(day);
    await waitFor(() =>
      expect(shown.mock.calls.map(([options]) => options.message).join()).toContain(
        'Permission denied',
      ),
    );
    expect(get(activeNotePath)).toBeNull();
  });

  it('never shows the previous rows under a view whose notebook vanished', async () => {
    vi.spyOn(commands, 'getNotes').mockImplementation((folder) =>
      folder === null ? Promise.resolve([note('x.md')]) : Promise.reject('Notebook is gone'),
    );
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const { component, container } = mount();
    await component.refresh();
    viewMode.set('notebook');
    activeNotebook.set(notebook('Gone'));
    await component.refresh();
    await waitFor(() => expect(container.querySelector('.note-row')).toBeNull());
    expect(container.querySelector('.notelist-title')).toHaveTextContent('Gone');
  });

  it('loads the quick-access list afresh after the view changed', async () => {
    vi.spyOn(commands, 'getNotes').mockResolvedValue([note('x.md')]);
    const quick = vi.spyOn(commands, 'getQuickAccess').mockResolvedValue([note('a.md')]);
    viewMode.set('quickaccess');
    const { component } = mount();
    await component.refresh();
    expect(get(notes).map((n) => n.relative_path)).toEqual(['a.md']);
    viewMode.set('all');
    await component.refresh();
    // Starred elsewhere (another window) while the list showed All Notes.
    quick.mockResolvedValue([note('a.md'), note('b.md')]);
    viewMode.set('quickaccess');
    await component.refresh();
    await waitFor(() => expect(get(notes).map((n) => n.relative_path)).toEqual(['a.md', 'b.md']));
  });

  it('keeps the answer of a refresh that overtook the first load', async () => {
    const first = deferred<NoteListItem[]>();
    const answers = [first.promise, Promise.resolve([note('a.md'), note('new.md')])];
    vi.spyOn(commands, 'getNotes').mockImplementation((_folder, first) =>
      first != null ? Promise.resolve([]) : answers.shift()!,
    );
    const { component, container } = mount();
    const start = component.refresh();
    await component.refresh(true);
    first.resolve([note('a.md')]);
    await start;
    expect(get(notes).map((n) => n.relative_path)).toEqual(['a.md', 'new.md']);
    await waitFor(() => expect(container.querySelectorAll('.note-row')).toHaveLength(2));
    // The cache holds the newer list too: a second visit does not bring the old one back.
    await component.refresh();
    expect(get(notes).map((n) => n.relative_path)).toEqual(['a.md', 'new.md']);
  });

  it('replays a change reported while the load was in flight', async () => {
    const slow = deferred<NoteListItem[]>();
    vi.spyOn(commands, 'getNotes').mockReturnValue(slow.promise);
    const { component } = mount();
    const load = component.refresh();
    component.updateNote(note('a.md', { title: 'Renamed' }));
    slow.resolve([note('a.md')]);
    await load;
    expect(get(notes)[0]!.meta.title).toBe('Renamed');
  });
});

describe('NoteList updateNote', () => {
  it('keeps the same list object for an unchanged note and returns the old entry', async () => {
    const rows = [note('a.md'), note('b.md')];
    vi.spyOn(commands, 'getNotes').mockResolvedValue(rows);
    const { component } = mount();
    await component.refresh();
    const before = get(notes);
    const old = component.updateNote({ ...note('a.md') });
    expect(old).toBe(rows[0]);
    await nextFrame();
    expect(get(notes)).toBe(before);
    component.updateNote(note('a.md', { pinned: true }));
    await nextFrame();
    expect(get(notes)).not.toBe(before);
    expect(get(notes)[0]!.meta.pinned).toBe(true);
  });

  it('merges a burst of changes in one store write', async () => {
    vi.spyOn(commands, 'getNotes').mockResolvedValue([note('a.md'), note('b.md')]);
    const { component } = mount();
    await component.refresh();
    const writes = vi.fn();
    const stop = notes.subscribe(writes);
    writes.mockClear();
    for (let i = 0; i < 50; i++) component.updateNote(note('a.md', { title: `t${i}` }));
    component.updateNote(note('c.md'));
    await nextFrame();
    stop();
    expect(writes).toHaveBeenCalledTimes(1);
    expect(get(notes).map((n) => n.meta.title)).toEqual(['t49', 'b', 'c']);
  });

  it('leaves the trash rows untouched', async () => {
    vi.spyOn(commands, 'getTrash').mockResolvedValue({
      notes: [note('.orvelle/trash/a.md')],
      notebooks: [],
    });
    viewMode.set('trash');
    const { component } = mount();
    await component.refresh();
    const before = get(notes);
    component.updateNote(note('z.md'));
    await nextFrame();
    expect(get(notes)).toBe(before);
  });
});

describe('NoteList selection and actions', () => {
  async function mounted(rows: NoteListItem[]) {
    vi.spyOn(commands, 'getNotes').mockResolvedValue(rows);
    const view = mount();
    await view.component.refresh();
    await screen.findByText(rows[0]!.meta.title);
    return view;
  }

  it('Ctrl-click with an open note selects both; Shift-click extends from the anchor', async () => {
    const rows = ['a', 'b', 'c', 'd'].map((t, i) =>
      note(`${t}.md`, { modified: `2026-01-0${9 - i}T00:00:00Z` }),
    );
    await mounted(rows);
    activeNotePath.set(rows[0]!.path);
    await fireEvent.click(screen.getByText('b'), { ctrlKey: true });
    expect(screen.getByText('2 selected')).toBeInTheDocument();
    await fireEvent.click(screen.getByText('d'), { shiftKey: true });
    expect(screen.getByText('4 selected')).toBeInTheDocument();
    await fireEvent.keyDown(window, { key: 'Escape' });
    expect(screen.queryByText(/selected/)).toBeNull();
  });

  it('Ctrl+A selects every note, but not while typing in a field', async () => {
    await mounted([note('a.md'), note('b.md')]);
    const field = document.createElement('input');
    document.body.append(field);
    await fireEvent.keyDown(field, { key: 'a', ctrlKey: true });
    expect(screen.queryByText(/selected/)).toBeNull();
    await fireEvent.keyDown(document.body, { key: 'a', ctrlKey: true });
    expect(screen.getByText('2 selected')).toBeInTheDocument();
    field.remove();
  });

  it('asks before deleting a trashed note for good', async () => {
    vi.spyOn(commands, 'getTrash').mockResolvedValue({
      notes: [note('.orvelle/trash/a.md')],
      notebooks: [],
    });
    const remove = vi.spyOn(commands, 'permanentDelete').mockResolvedValue(null);
    viewMode.set('trash');
    const { component, container } = mount();
    await component.refresh();
    await screen.findByText('a');
    await fireEvent.click(container.querySelector('.trash-action.danger')!);
    expect(remove).not.toHaveBeenCalled();
    await fireEvent.click(screen.getByText('Cancel'));
    expect(remove).not.toHaveBeenCalled();
    await fireEvent.click(container.querySelector('.trash-action.danger')!);
    await fireEvent.click(container.querySelector('.confirm-action')!);
    await waitFor(() => expect(remove).toHaveBeenCalledWith(VAULT, `${VAULT}/.orvelle/trash/a.md`));
  });

  it('choosing the custom sort first fixes the shown order', async () => {
    const rows = [
      note('a.md', { modified: '2026-01-01T00:00:00Z' }),
      note('b.md', { modified: '2026-02-01T00:00:00Z' }),
    ];
    await mounted(rows);
    await fireEvent.click(document.querySelector('.sort-button')!);
    await fireEvent.click(screen.getByText('Custom'));
    expect(get(noteOrder)).toEqual({ [rows[1]!.path]: 0, [rows[0]!.path]: 1 });
    expect(get(sortMode)).toBe('custom');
  });
});

describe('NoteList rows', () => {
  it('draws a note whose frontmatter repeats a tag', async () => {
    vi.spyOn(commands, 'getNotes').mockResolvedValue([note('a.md', { tags: ['x', 'x', 'y'] })]);
    const { component, container } = mount();
    await component.refresh();
    await screen.findByText('a');
    expect(container.querySelectorAll('.note-row .tag-label')).toHaveLength(3);
  });
});
