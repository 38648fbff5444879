import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import { render } from '@testing-library/svelte';
import { tick } from 'svelte';
import { get } from 'svelte/store';
import type { AppConfig, NoteContent } from '$lib/records';
import { installFakeHost, type PostedMessage } from '$lib/testing/fakeHost';
import {
  activeNote,
  activeNotePath,
  appConfig,
  editorDirty,
  readOnly,
  sourceMode,
  viewerNote,
} from '$lib/stores';
import { graphOpen } from '$lib/components/graph/graphToggle';
import EditorPane from './EditorPane.svelte';

// The pane's idle fetch of the later parts, two seconds after a note is shown, would blur which
// part each kind of note asks for itself; these tests count the asks.
vi.mock('./pane/libraryPrefetch', () => ({ prefetchEditorLibraries: () => {} }));
import { RichEditor } from './pane/richEditor';
import { highlighter } from './model/highlighter';
import { mathLibrary } from './media/mathRender';
import { textEditorLibrary } from './source/deferredSource';

const body = '# Plan\n\n* first\n* second\n\nSome **bold** text.\n';
const note: NoteContent = {
  path: '/v/Plan.md',
  meta: {
    id: 'n1',
    title: 'Plan',
    tags: ['work'],
    pinned: false,
    created: '2024-01-01T00:00:00Z',
    modified: '2024-01-02T00:00:00Z',
  },
  content: body,
  raw: `---\ntitle: Plan\n---\n${body}`,
};

let host: ReturnType<typeof installFakeHost>;
const saves: PostedMessage[] = [];

beforeEach(() => {
  saves.length = 0;
  host = installFakeHost((message) => {
    if (message.cmd === 'save_note') {
      saves.push(message);
      const args = message.args as { body: string; meta: NoteContent['meta'] };
      return {
        ...note,
        meta: args.meta,
        content: args.body,
        raw: `---\ntitle: Plan\n---\n${args.body}`,
      };
    }
    if (message.cmd === 'get_all_note_titles') return [];
    return null;
  });
  appConfig.set({ active_vault: '/v', vaults: [] } as unknown as AppConfig);
  sourceMode.set(false);
  readOnly.set(false);
  viewerNote.set(null);
  activeNote.set(note);
  activeNotePath.set(note.path);
  editorDirty.set(false);
});

afterEach(() => {
  host.uninstall();
  activeNotePath.set(null);
  activeNote.set(null);
});

async function mountPane() {
  const view = render(EditorPane, {});
  await tick();
  await tick();
  return view;
}

// Waits on code fetched on first use: on a loaded machine that takes seconds, not the default one.
const LOADED = { timeout: 15_000 };

test('a loaded note shows its text and saves nothing without an edit', async () => {
  const view = await mountPane();
  const pane = view.component as unknown as {
    getCurrentBody(): string;
    flushSave(): Promise<boolean>;
  };
  await tick();
  expect(view.container.querySelector('.ProseMirror')?.textContent).toContain('Some bold text.');
  expect((view.container.querySelector('.editor-title') as HTMLInputElement).value).toBe('Plan');
  expect(pane.getCurrentBody()).toBe(body);
  expect(await pane.flushSave()).toBe(true);
  expect(saves).toHaveLength(0);
  expect(get(editorDirty)).toBe(false);
});

test('a title edit is saved with the body unchanged and the heading following', async () => {
  const view = await mountPane();
  const pane = view.component as unknown as { flushSave(): Promise<boolean> };
  const title = view.container.querySelector('.editor-title') as HTMLInputElement;
  title.value = 'Plans';
  title.dispatchEvent(new Event('input', { bubbles: true }));
  expect(get(editorDirty)).toBe(true);
  expect(await pane.flushSave()).toBe(true);
  expect(saves).toHaveLength(1);
  expect((saves[0]!.args as { body: string }).body).toBe(body.replace('# Plan', '# Plans'));
});

test('switching to source mode carries the text', async () => {
  const view = await mountPane();
  sourceMode.set(true);
  await tick();
  await tick();
  // The text editor's code is fetched on its first use.
  await vi.waitFor(
    () => expect(view.container.querySelector('.cm-content')?.textContent).toContain('* first'),
    LOADED,
  );
  const pane = view.component as unknown as { getCurrentBody(): string };
  expect(pane.getCurrentBody()).toBe(body);
});

test('a plain note in rich mode loads none of the later parts; the text mode loads its own', async () => {
  const asked = [0, 0, 0];
  const counted =
    <T>(index: number, real: () => Promise<T>) =>
    () => {
      asked[index] = (asked[index] ?? 0) + 1;
      return real();
    };
  highlighter.setLoader(
    counted(0, async () => (await import('./model/highlighterLanguages')).lowlight),
  );
  mathLibrary.setLoader(
    counted(1, async () => (await import('./media/katexRenderer')).katexRenderer),
  );
  textEditorLibrary.setLoader(counted(2, () => import('./source/textEditorParts')));
  const view = await mountPane();
  expect(view.container.querySelector('.ProseMirror')?.textContent).toContain('second');
  expect(asked).toEqual([0, 0, 0]);
  sourceMode.set(true);
  await vi.waitFor(
    () => expect(view.container.querySelector('.cm-content')?.textContent).toContain('* first'),
    LOADED,
  );
  expect(asked).toEqual([0, 0, 1]);
});

test.each([
  [true, true],
  [false, false],
])('the Graph View button shows only while wiki links are on (%s)', async (wiki, shown) => {
  appConfig.set({
    active_vault: '/v',
    vaults: [],
    enable_wiki_links: wiki,
  } as unknown as AppConfig);
  const view = await mountPane();
  const button = view.container.querySelector<HTMLButtonElement>('button[aria-label="Graph View"]');
  expect(!!button).toBe(shown);
  if (!button) return;
  graphOpen.set(false);
  button.click();
  await tick();
  expect(get(graphOpen)).toBe(true);
  expect(button.getAttribute('aria-pressed')).toBe('true');
  button.click();
  expect(get(graphOpen)).toBe(false);
});

// A path sent by the graph or a note window goes the way a followed wiki link goes: the open
// note itself stays as it is (no reload, no lost undo steps), another note is read and shown.
test.each([
  ['the open note', '/v/Plan.md', false],
  ['another note', '/v/Other.md', true],
])('an orvelle-open-note event for %s follows the wiki-link way', async (_, path, opens) => {
  const other: NoteContent = { ...note, path: '/v/Other.md', content: 'Other text.\n' };
  host.uninstall();
  host = installFakeHost((message) => {
    if (message.cmd === 'read_note')
      return (message.args as { path: string }).path === other.path ? other : note;
    if (message.cmd === 'get_all_note_titles') return [];
    return null;
  });
  const view = await mountPane();
  const editor = view.container.querySelector('.ProseMirror') as HTMLElement;
  window.dispatchEvent(new CustomEvent('orvelle-open-note', { detail: path }));
  for (let i = 0; i < 10; i += 1) await tick();
  await new Promise((resolve) => setTimeout(resolve, 0));
  for (let i = 0; i < 5; i += 1) await tick();
  const reads = host.posted.filter((m) => m.cmd === 'read_note');
  expect(reads.map((m) => (m.args as { path: string }).path)).toEqual(opens ? [path] : []);
  expect(get(activeNotePath)).toBe(opens ? path : note.path);
  expect(view.container.querySelector('.ProseMirror')?.textContent).toContain(
    opens ? 'Other text.' : 'Some bold text.',
  );
  if (!opens) expect(view.container.querySelector('.ProseMirror')).toBe(editor);
});

// A pasted image held only in memory is stored by the save; the editor then shows the stored
// file through its display address, as a note read from disk shows it.
test('a saved in-memory image is shown from its stored file, and the body keeps the stored path', async () => {
  host.uninstall();
  host = installFakeHost((message) => {
    if (message.cmd === 'save_image') return 'attachments/pasted-image.png';
    if (message.cmd === 'save_note') {
      saves.push(message);
      const args = message.args as { body: string; meta: NoteContent['meta'] };
      return { ...note, content: args.body, raw: `---\ntitle: Plan\n---\n${args.body}` };
    }
    if (message.cmd === 'get_all_note_titles') return [];
    return null;
  });
  const blobUrl = 'blob:http://localhost/0b7d3c1e';
  const realFetch = globalThis.fetch;
  globalThis.fetch = ((url: string) => {
    expect(url).toBe(blobUrl);
    const png = new Blob([new Uint8Array([137, 80, 78, 71])], { type: 'image/png' });
    return Promise.resolve(new Response(png));
  }) as typeof fetch;
  try {
    const view = await mountPane();
    const pane = view.component as unknown as { flushSave(): Promise<boolean> };
    const dom = view.container.querySelector('.ProseMirror') as HTMLElement & {
      editor: import('@tiptap/core').Editor;
    };
    dom.editor.chain().focus('end').setImage({ src: blobUrl }).run();
    await tick();
    expect(get(editorDirty)).toBe(true);
    expect(await pane.flushSave()).toBe(true);
    await tick();
    const body = (saves.at(-1)!.args as { body: string }).body;
    expect(body).toContain('](attachments/pasted-image.png)');
    const src = view.container.querySelector('.ProseMirror img')?.getAttribute('src') ?? '';
    expect(src).not.toBe('attachments/pasted-image.png');
    expect(src).not.toContain('blob:');
    expect(decodeURIComponent(src)).toContain('/v/attachments/pasted-image.png');
    // The next save writes the stored path again, not the display address.
    dom.editor.chain().focus('end').insertContent('More.').run();
    expect(await pane.flushSave()).toBe(true);
    const next = (saves.at(-1)!.args as { body: string }).body;
    expect(saves.length).toBeGreaterThan(1);
    expect(next).toContain('](attachments/pasted-image.png)');
    expect(next).toContain('More.');
  } finally {
    globalThis.fetch = realFetch;
  }
});

// A pane that shows no note makes its rich editor ahead; the first note takes it only when it
// was made with the settings it is shown with, and shows its own text in it.
const wikiBody = 'See [[Other]] here.\n';
const wikiNote: NoteContent = {
  ...note,
  content: wikiBody,
  raw: `---\ntitle: Plan\n---\n${wikiBody}`,
};
const afterFrame = () =>
  new Promise<void>((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));

test.each([
  { wikiAhead: true, wikiShown: true, taken: true },
  { wikiAhead: false, wikiShown: false, taken: true },
  { wikiAhead: true, wikiShown: false, taken: false },
  { wikiAhead: false, wikiShown: true, taken: false },
])(
  'an editor made ahead with wiki links $wikiAhead shows a note with wiki links $wikiShown',
  async ({ wikiAhead, wikiShown, taken }) => {
    const moved = vi.spyOn(RichEditor.prototype, 'moveTo');
    activeNotePath.set(null);
    activeNote.set(null);
    appConfig.set({
      active_vault: '/v',
      vaults: [],
      enable_wiki_links: wikiAhead,
    } as unknown as AppConfig);
    const view = await mountPane();
    (view.component as unknown as { makeAhead(): void }).makeAhead();
    await afterFrame();
    await afterFrame();
    expect(view.container.querySelector('.ProseMirror')).toBeNull();
    appConfig.set({
      active_vault: '/v',
      vaults: [],
      enable_wiki_links: wikiShown,
    } as unknown as AppConfig);
    activeNote.set(wikiNote);
    activeNotePath.set(wikiNote.path);
    await tick();
    await tick();
    await vi.waitFor(
      () => expect(view.container.querySelector('.ProseMirror')?.textContent).toContain('here.'),
      LOADED,
    );
    expect(moved).toHaveBeenCalledTimes(taken ? 1 : 0);
    const editors = view.container.querySelectorAll('.rich-editor .ProseMirror');
    expect(editors).toHaveLength(1);
    expect(view.container.querySelector('.wiki-link') !== null).toBe(wikiShown);
    const pane = view.component as unknown as {
      getCurrentBody(): string;
      flushSave(): Promise<boolean>;
    };
    expect(pane.getCurrentBody()).toBe(wikiBody);
    expect(await pane.flushSave()).toBe(true);
    expect(saves).toHaveLength(0);
    moved.mockRestore();
  },
);
