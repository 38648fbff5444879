// The sidebar through its screen: views, the tree, and refreshes whose answers arrive late.
import { fireEvent, render, screen, waitFor } from '@testing-library/svelte';
import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import * as commands from '$lib/commands';
import type { AppConfig, NotebookNode, TagCount } from '$lib/records';
import {
  activeNotebook,
  appConfig,
  collapsedNotebooks,
  notebookIcons,
  notebookOrder,
  notebooks,
  noteOrder,
  notes,
  rootNoteCount,
  tags,
  tagStyles,
  viewMode,
} from '$lib/stores';
import Sidebar from './Sidebar.svelte';
import { notebookIconQueue } from '../tags/vaultChangeQueue';

const VAULT = '/v';

function node(
  name: string,
  children: NotebookNode[] = [],
  count = 1,
  parent = VAULT,
): NotebookNode {
  const path = `${parent}/${name}`;
  return {
    name,
    path,
    relative_path: path.slice(VAULT.length + 1),
    children,
    note_count: count,
  };
}

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

function stubRefresh(tree: NotebookNode[], tagList: TagCount[] = []) {
  vi.spyOn(commands, 'getNotebooks').mockResolvedValue(tree);
  vi.spyOn(commands, 'getNotebookIcons').mockResolvedValue({});
  vi.spyOn(commands, 'getTagStyles').mockResolvedValue({});
  vi.spyOn(commands, 'getQuickAccess').mockResolvedValue([]);
  vi.spyOn(commands, 'countRootNotes').mockResolvedValue(0);
  vi.spyOn(commands, 'getAllTags').mockResolvedValue(tagList);
}

// Svelte components' exported members are not typed for the linter; this is what they are.
interface SidebarApi {
  refresh(): Promise<void>;
  refreshTags(): Promise<void>;
}

function mount(props: Record<string, unknown> = {}) {
  const view = render(Sidebar, props);
  return { ...view, component: view.component as unknown as SidebarApi };
}

beforeEach(() => {
  appConfig.set({ active_vault: VAULT, vaults: [] } as unknown as AppConfig);
  notebooks.set([]);
  tags.set([]);
  tagStyles.set({});
  notebookIcons.set({});
  collapsedNotebooks.set([]);
  notebookOrder.set({});
  noteOrder.set({});
  notes.set([]);
  rootNoteCount.set(0);
  viewMode.set('all');
  activeNotebook.set(null);
});

afterEach(() => vi.restoreAllMocks());

describe('Sidebar', () => {
  it('shows the tree after a refresh and selects a notebook, a second click returns to all', async () => {
    const work = node('Work', [node('2024', [], 2, `${VAULT}/Work`)]);
    stubRefresh([work]);
    const onViewChanged = vi.fn();
    const { component } = mount({ onViewChanged });
    await component.refresh();
    const row = await screen.findByText('Work');
    await fireEvent.click(row);
    expect(get(viewMode)).toBe('notebook');
    expect(get(activeNotebook)?.path).toBe(work.path);
    await fireEvent.click(row);
    expect(get(viewMode)).toBe('all');
    expect(onViewChanged).toHaveBeenCalledTimes(2);
  });

  it('drops the answer of an older refresh that lands after a newer one', async () => {
    const slow = deferred<NotebookNode[]>();
    stubRefresh([]);
    const getNotebooks = vi.spyOn(commands, 'getNotebooks');
    getNotebooks.mockReturnValueOnce(slow.promise).mockResolvedValueOnce([node('New')]);
    const { component } = mount();
    const first = component.refresh();
    await component.refresh();
    slow.resolve([node('Old')]);
    await first;
    expect(get(notebooks).map((n) => n.name)).toEqual(['New']);
  });

  it('keeps a tag list from refreshTags over an older refresh answer', async () => {
    stubRefresh([]);
    const slowTags = deferred<TagCount[]>();
    vi.spyOn(commands, 'getAllTags')
      .mockReturnValueOnce(slowTags.promise)
      .mockResolvedValueOnce([['fresh', 1]]);
    const { component } = mount();
    const full = component.refresh();
    await component.refreshTags();
    slowTags.resolve([['stale', 1]]);
    await full;
    expect(get(tags)).toEqual([['fresh', 1]]);
  });

  it('keeps icons changed while a refresh was reading them', async () => {
    stubRefresh([node('Work')]);
    const slowIcons = deferred<Record<string, string>>();
    vi.spyOn(commands, 'getNotebookIcons').mockReturnValueOnce(slowIcons.promise);
    const { component } = mount();
    const pending = component.refresh();
    const ticket = notebookIconQueue.choose(VAULT, 'Work');
    await notebookIconQueue.run(
      VAULT,
      'Work',
      ticket,
      () => Promise.resolve(null),
      () => {
        notebookIcons.set({ Work: 'builtin:star' });
      },
    );
    slowIcons.resolve({});
    await pending;
    expect(get(notebookIcons)).toEqual({ Work: 'builtin:star' });
  });

  it('shows a failed tag-style read and still applies the rest', async () => {
    stubRefresh([node('Work')]);
    vi.spyOn(commands, 'getTagStyles').mockRejectedValue('disk on fire');
    const { component } = mount();
    await component.refresh();
    expect(await screen.findByRole('alert')).toHaveTextContent(
      'Could not read tag appearances: disk on fire',
    );
    expect(get(notebooks)).toHaveLength(1);
  });

  it('writes nothing when the vault was switched during a refresh', async () => {
    stubRefresh([]);
    const slow = deferred<NotebookNode[]>();
    vi.spyOn(commands, 'getNotebooks').mockReturnValueOnce(slow.promise);
    const { component } = mount();
    const pending = component.refresh();
    appConfig.set({ active_vault: '/other', vaults: [] } as unknown as AppConfig);
    slow.resolve([node('Late')]);
    await pending;
    expect(get(notebooks)).toEqual([]);
  });

  it('creates a nested notebook from "a / b" and refuses unusable names', async () => {
    stubRefresh([]);
    const create = vi.spyOn(commands, 'createNotebook').mockResolvedValue(node('a'));
    const { container } = mount();
    await fireEvent.click(container.querySelector('.new-notebook-button')!);
    const field = await waitFor(() => {
      const input = container.querySelector<HTMLInputElement>('.new-notebook-input input');
      if (!input) throw new Error('no input');
      return input;
    });
    await fireEvent.input(field, { target: { value: 'a//b' } });
    await fireEvent.keyDown(field, { key: 'Enter' });
    expect(create).not.toHaveBeenCalled();
    await fireEvent.input(field, { target: { value: ' Projects / 2024 ' } });
    await fireEvent.keyDown(field, { key: 'Enter' });
    await waitFor(() => expect(create).toHaveBeenCalledWith(VAULT, 'Projects', '2024'));
    expect(create.mock.calls).toEqual([
      [VAULT, null, 'Projects'],
      [VAULT, 'Projects', '2024'],
    ]);
  });

  it('enters a level that exists and reports a last level that exists', async () => {
    stubRefresh([]);
    const create = vi
      .spyOn(commands, 'createNotebook')
      .mockRejectedValueOnce('Notebook already exists')
      .mockRejectedValueOnce('Notebook already exists');
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { container } = mount();
    await fireEvent.click(container.querySelector('.new-notebook-button')!);
    const field = await waitFor(() =>
      container.querySelector<HTMLInputElement>('.new-notebook-input input')!,
    );
    await fireEvent.input(field, { target: { value: 'a/b' } });
    await fireEvent.keyDown(field, { key: 'Enter' });
    await waitFor(() =>
      expect(logged).toHaveBeenCalledWith('Failed to create notebook:', 'Notebook already exists'),
    );
    expect(create.mock.calls).toEqual([
      [VAULT, null, 'a'],
      [VAULT, 'a', 'b'],
    ]);
    expect(container.querySelector('.new-notebook-input')).not.toBeNull();
  });
});

describe('Empty Trash', () => {
  it('asks first and empties only after the confirmation', async () => {
    stubRefresh([]);
    const empty = vi.spyOn(commands, 'emptyTrash').mockResolvedValue(null);
    const { container } = mount();
    const trash = container.querySelector('[data-view="trash"]')!;
    await fireEvent.contextMenu(trash);
    await fireEvent.click(screen.getByRole('menuitem', { name: 'Empty Trash' }));
    expect(empty).not.toHaveBeenCalled();
    await fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(empty).not.toHaveBeenCalled();
    await fireEvent.contextMenu(trash);
    await fireEvent.click(screen.getByRole('menuitem', { name: 'Empty Trash' }));
    await fireEvent.click(container.querySelector('.confirm-empty-trash')!);
    await waitFor(() => expect(empty).toHaveBeenCalledWith(VAULT));
  });
});

describe('context menus', () => {
  it('keep inside a short window and scroll there', async () => {
    stubRefresh([node('Work')]);
    const { component, container } = mount();
    await component.refresh();
    const height = window.innerHeight;
    window.innerHeight = 150;
    try {
      await fireEvent.contextMenu(await screen.findByText('Work'), { clientX: 20, clientY: 100 });
      const menu = container.ownerDocument.querySelector<HTMLElement>('.notebook-menu')!;
      expect(menu.style.top).toBe('4px');
      expect(menu.style.maxHeight).toBe('calc(100vh - 12px)');
    } finally {
      window.innerHeight = height;
    }
  });
});

describe('tag appearance', () => {
  it('opens the picker from the tag menu and stores a colour through the queue', async () => {
    stubRefresh([], [['urgent', 1]]);
    const setStyle = vi.spyOn(commands, 'setTagStyle').mockResolvedValue({ color: '#e11d48' });
    const { component, container } = mount();
    await component.refresh();
    await fireEvent.click(await screen.findByText('Tags'));
    await fireEvent.contextMenu(container.querySelector('.tag-item')!);
    await fireEvent.click(screen.getByRole('menuitem', { name: 'Customize...' }));
    const swatch = await screen.findByRole('button', { name: 'Use #e11d48' });
    await fireEvent.click(swatch);
    await waitFor(() =>
      expect(setStyle).toHaveBeenCalledWith(VAULT, 'urgent', { kind: 'color', value: '#e11d48' }),
    );
    await waitFor(() => expect(get(tagStyles)).toEqual({ urgent: { color: '#e11d48' } }));
    expect(screen.getByRole('dialog')).toBeInTheDocument();
  });
});

describe('renaming a notebook', () => {
  async function rename(props: Record<string, unknown>, text: string) {
    const work = node('Work', [node('Sub', [], 1, `${VAULT}/Work`)]);
    stubRefresh([work]);
    const view = mount(props);
    await view.component.refresh();
    await fireEvent.contextMenu(await screen.findByText('Work'));
    await fireEvent.click(screen.getByRole('menuitem', { name: 'Rename' }));
    const field = view.container.querySelector<HTMLInputElement>('.rename-input')!;
    await fireEvent.input(field, { target: { value: text } });
    await fireEvent.keyDown(field, { key: 'Enter' });
    return { ...view, work };
  }

  it('moves every stored path below the notebook and tells the page', async () => {
    collapsedNotebooks.set([`${VAULT}/Work`, `${VAULT}/Work/Sub`, `${VAULT}/Other`]);
    notebookOrder.set({ [`${VAULT}/Work/Sub`]: 2 });
    noteOrder.set({ [`${VAULT}/Work/Sub/n.md`]: 0 });
    activeNotebook.set(node('Sub', [], 1, `${VAULT}/Work`));
    notes.set([
      {
        path: `${VAULT}/Work/Sub/n.md`,
        relative_path: 'Work/Sub/n.md',
        preview: '',
        meta: { id: 'n', title: 'n', tags: [], pinned: false, created: '', modified: '' },
      },
    ]);
    const renameCall = vi.spyOn(commands, 'renameNotebook').mockResolvedValue(`${VAULT}/Job`);
    const release = vi.fn();
    const onPathsMoved = vi.fn();
    await rename({ onBeforePathMutation: () => Promise.resolve(release), onPathsMoved }, ' Job ');
    await waitFor(() => expect(release).toHaveBeenCalledOnce());
    expect(renameCall).toHaveBeenCalledWith(VAULT, `${VAULT}/Work`, 'Job');
    expect(onPathsMoved).toHaveBeenCalledWith(`${VAULT}/Work`, `${VAULT}/Job`);
    expect(get(collapsedNotebooks)).toEqual([`${VAULT}/Job`, `${VAULT}/Job/Sub`, `${VAULT}/Other`]);
    expect(get(notebookOrder)).toEqual({ [`${VAULT}/Job/Sub`]: 2 });
    expect(get(noteOrder)).toEqual({ [`${VAULT}/Job/Sub/n.md`]: 0 });
    expect(get(activeNotebook)).toMatchObject({
      path: `${VAULT}/Job/Sub`,
      relative_path: 'Job/Sub',
    });
    expect(get(notes)[0]).toMatchObject({
      path: `${VAULT}/Job/Sub/n.md`,
      relative_path: 'Job/Sub/n.md',
    });
  });

  it('makes no call for the same name, and none when the editor refuses the mutation', async () => {
    const renameCall = vi.spyOn(commands, 'renameNotebook').mockResolvedValue(`${VAULT}/Job`);
    const first = await rename({ onBeforePathMutation: () => Promise.resolve(() => {}) }, 'Work');
    expect(first.container.querySelector('.rename-input')).toBeNull();
    first.unmount();
    const second = await rename({ onBeforePathMutation: () => Promise.resolve(null) }, 'Job');
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(renameCall).not.toHaveBeenCalled();
    expect(second.container.querySelector('.rename-input')).not.toBeNull();
  });
});

describe('a tree of thousands of notebooks', () => {
  const name = (i: number) => `nb${String(i).padStart(4, '0')}`;
  const many = (count: number) => Array.from({ length: count }, (_, i) => node(name(i)));
  const drawnNames = (container: HTMLElement) =>
    [...container.querySelectorAll('.notebook-row .nb-name')].map((e) => e.textContent?.trim());

  async function scrollTree(container: HTMLElement, top: number) {
    const section = container.querySelector<HTMLElement>('.notebooks-section')!;
    section.scrollTop = top;
    await fireEvent.scroll(section);
  }

  it('draws the rows in sight, and the far ones once scrolled to', async () => {
    stubRefresh(many(3000));
    const { component, container } = mount();
    await component.refresh();
    await screen.findByText(name(0));
    const drawn = drawnNames(container);
    expect(drawn.length).toBeGreaterThan(10);
    expect(drawn.length).toBeLessThan(150);
    expect(screen.queryByText(name(2999))).toBeNull();
    await scrollTree(container, 3000 * 40);
    await screen.findByText(name(2999));
    expect(screen.queryByText(name(0))).toBeNull();
    expect(drawnNames(container).length).toBeLessThan(150);
  });

  it('expands a deep notebook far down from its chevron, its children drawn one level in', async () => {
    const last = `${VAULT}/${name(1999)}`;
    const inner = node('inner', [node('deepest', [], 1, `${last}/inner`)], 1, last);
    const tree = many(2000);
    tree[1999] = node(name(1999), [inner]);
    stubRefresh(tree);
    collapsedNotebooks.set([last, inner.path]);
    const { component, container } = mount();
    await component.refresh();
    await scrollTree(container, 2000 * 40);
    await screen.findByText(name(1999));
    expect(screen.queryByText('inner')).toBeNull();
    await fireEvent.click(screen.getByRole('button', { name: name(1999) }));
    expect(get(collapsedNotebooks)).toEqual([inner.path]);
    await scrollTree(container, 2010 * 40);
    await screen.findByText('inner');
    expect(screen.queryByText('deepest')).toBeNull();
    await fireEvent.click(screen.getByRole('button', { name: 'inner' }));
    const deepest = await screen.findByText('deepest');
    expect(get(collapsedNotebooks)).toEqual([]);
    const padding = (text: string) =>
      screen.getByText(text).closest<HTMLElement>('.notebook-item')!.style.paddingLeft;
    expect([padding(name(1999)), padding('inner'), padding('deepest')]).toEqual([
      '4px',
      '20px',
      '36px',
    ]);
    await fireEvent.click(deepest);
    expect(get(activeNotebook)?.path).toBe(`${inner.path}/deepest`);
  });

  it('moves the focus between rows with the arrow keys and to the far end with End', async () => {
    stubRefresh(many(3000));
    const { component } = mount();
    await component.refresh();
    const first = (await screen.findByText(name(0))).closest<HTMLElement>('.notebook-item')!;
    first.focus();
    await fireEvent.keyDown(first, { key: 'ArrowDown' });
    await waitFor(() => expect(document.activeElement?.textContent).toContain(name(1)));
    await fireEvent.keyDown(document.activeElement!, { key: 'End' });
    await waitFor(() => expect(document.activeElement?.textContent).toContain(name(2999)));
    await fireEvent.keyDown(document.activeElement!, { key: 'F2' });
    const field = await waitFor(() => {
      const input = document.querySelector<HTMLInputElement>('.rename-input');
      if (!input) throw new Error('no rename field');
      return input;
    });
    expect(field.value).toBe(name(2999));
  });
});
