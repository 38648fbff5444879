import { describe, expect, test } from 'vitest';
import { EditorState } from '@tiptap/pm/state';
import { getSchema } from '@tiptap/core';
import type { LinkRename, VaultLinksRewrittenEvent, VaultPathMovedEvent } from '$lib/events';
import type { NoteContent } from '$lib/records';
import { loadDocument } from '../model/loadDocument';
import { schemaExtensions } from '../model/extensions';
import { serializeNote } from '../markdown/writer';
import { SourceController } from '../source/controller';
import {
  sourceLinkRewrite,
  noteFolder,
  relocatedPath,
  RelocationFollower,
  richLinkRewrite,
  type RelocationHost,
} from './relocation';

const V = '/v';
const renameB: LinkRename = {
  old_ref: 'B',
  new_ref: 'C',
  old_title: 'B',
  new_title: 'C',
  title_rules: true,
  file_rules: true,
};

test.each([
  ['/v/a.md', '/v/a.md', '/v/b.md', '/v/b.md'],
  ['/v/x/a.md', '/v/x', '/v/y', '/v/y/a.md'],
  ['/v/x\\a.md', '/v/x', '/v/y', '/v/y\\a.md'],
  ['/v/xa.md', '/v/x', '/v/y', null],
])('%s under %s moved to %s', (open, from, to, expected) => {
  expect(relocatedPath(open, from, to)).toBe(expected);
});

test.each([
  ['/v', '/v/a.md', ''],
  ['/v/', '/v/x/y/a.md', 'x/y'],
  ['C:\\v', 'C:\\v\\x\\a.md', 'x'],
])('folder of %s in %s', (vault, note, expected) => {
  expect(noteFolder(vault, note)).toBe(expected);
});

interface Pane {
  open: string | null;
  loaded: string;
  dirty: boolean;
  raw: string;
  session: object;
  title: string;
  locked: boolean;
  conflict: boolean;
  disk: Map<string, string>;
  /** Pending saves settle when this does. */
  saves: Promise<void>;
}

function pane(overrides: Partial<Pane> = {}) {
  const state: Pane = {
    open: `${V}/A.md`,
    loaded: `${V}/A.md`,
    dirty: true,
    raw: 'old raw',
    session: {},
    title: 'A',
    locked: false,
    conflict: false,
    disk: new Map(),
    saves: Promise.resolve(),
    ...overrides,
  };
  const calls = {
    relocating: [] as boolean[],
    moved: [] as string[][],
    shown: [] as NoteContent[],
    kept: [] as NoteContent[],
    rewrites: [] as [readonly LinkRename[], string][],
    asEdit: [] as boolean[],
    saves: 0,
    logged: [] as string[],
  };
  const host: RelocationHost<object> = {
    alive: () => true,
    locked: () => state.locked,
    vaultMatches: (payload) => payload.vault_path === V,
    vault: () => V,
    openPath: () => state.open,
    loadedPath: () => state.loaded,
    dirty: () => state.dirty,
    capture: () => state.session,
    sameSession: (capture) => capture === state.session,
    sessionRaw: () => state.raw,
    adoptMovedRaw: (oldRaw, newRaw) => {
      if (state.raw !== oldRaw) return false;
      state.raw = newRaw;
      return true;
    },
    settled: () => state.saves,
    setRelocating: (on) => calls.relocating.push(on),
    moveTo: (path, from, to) => {
      calls.moved.push([path, from, to]);
      state.open = path;
      state.loaded = path;
    },
    readNote: (_vault, path) => {
      const raw = state.disk.get(path);
      if (raw === undefined) return Promise.reject(new Error('missing'));
      return Promise.resolve({ path, raw, content: raw } as unknown as NoteContent);
    },
    title: () => state.title,
    setTitle: (title) => (state.title = title),
    showRead: (note) => calls.shown.push(note),
    keepRead: (note) => calls.kept.push(note),
    flagExternalConflict: () => (state.conflict = true),
    conflictShown: () => state.conflict,
    scheduleSave: () => (calls.saves += 1),
    rewriteDraft: (renames, base, asEdit) => {
      calls.rewrites.push([renames, base]);
      calls.asEdit.push(asEdit);
    },
    log: (message) => calls.logged.push(message),
  };
  return { state, calls, follower: new RelocationFollower(host) };
}

const moved = (extra: Partial<VaultPathMovedEvent> = {}): VaultPathMovedEvent => ({
  vault_path: V,
  old_path: `${V}/A.md`,
  new_path: `${V}/A2.md`,
  ...extra,
});

describe('following a moved note', () => {
  test('unsaved edits in step: the raw and the title follow, the edits stay', async () => {
    const { state, calls, follower } = pane();
    state.disk.set(`${V}/A2.md`, 'new raw');
    await follower.pathMoved(
      moved({ old_raw: 'old raw', new_raw: 'new raw', old_title: 'A', new_title: 'A2' }),
    );
    expect(calls.moved).toEqual([[`${V}/A2.md`, `${V}/A.md`, `${V}/A2.md`]]);
    expect(state.raw).toBe('new raw');
    expect(state.title).toBe('A2');
    expect(state.conflict).toBe(false);
    expect(calls.shown).toEqual([]);
    expect(calls.relocating).toEqual([true, false]);
    expect(calls.saves).toBe(1);
  });

  test.each([
    ['the editor raw is not the old raw', { old_raw: 'other', new_raw: 'new raw' }, 'new raw'],
    ['the file is not the new raw', { old_raw: 'old raw', new_raw: 'new raw' }, 'changed since'],
    ['without raws, the file differs', {}, 'new raw'],
  ])('unsaved edits out of step (%s): conflict', async (_name, extra, disk) => {
    const { state, calls, follower } = pane();
    state.disk.set(`${V}/A2.md`, disk);
    await follower.pathMoved(moved(extra));
    expect(state.conflict).toBe(true);
    expect(state.raw).toBe('old raw');
    expect(calls.saves).toBe(0);
  });

  test('a note inside a moved notebook is reloaded from its new place when clean', async () => {
    const { state, calls, follower } = pane({
      open: `${V}/x/A.md`,
      loaded: `${V}/x/A.md`,
      dirty: false,
    });
    state.disk.set(`${V}/y/A.md`, 'moved text');
    await follower.pathMoved(moved({ old_path: `${V}/x`, new_path: `${V}/y` }));
    expect(calls.moved[0]?.[0]).toBe(`${V}/y/A.md`);
    expect(calls.shown.map((n) => n.raw)).toEqual(['moved text']);
    expect(calls.saves).toBe(0);
  });

  // The title field's own rename comes back as a move of the open note. Loading the same text
  // again cleared the selection, and a key typed in that moment was lost.
  test('a clean note whose file holds what the editor holds is not loaded again', async () => {
    const { state, calls, follower } = pane({ dirty: false, raw: 'same raw' });
    state.disk.set(`${V}/A2.md`, 'same raw');
    await follower.pathMoved(moved({ old_raw: 'same raw', new_raw: 'same raw' }));
    expect(calls.moved[0]?.[0]).toBe(`${V}/A2.md`);
    expect(calls.shown).toEqual([]);
    expect(calls.kept.map((n) => [n.path, n.raw])).toEqual([[`${V}/A2.md`, 'same raw']]);
    expect(calls.relocating).toEqual([true, false]);
  });

  test('a read failure is logged and raises the conflict', async () => {
    const { state, calls, follower } = pane();
    await follower.pathMoved(moved());
    expect(calls.logged).toEqual(['Failed to refresh relocated note:']);
    expect(state.conflict).toBe(true);
    expect(calls.relocating).toEqual([true, false]);
  });

  test.each([
    ['under an editor lock', { locked: true }, moved()],
    ['for another note', {}, moved({ old_path: `${V}/Other.md` })],
    ['for another vault', {}, moved({ vault_path: '/w' })],
  ])('ignored %s', async (_name, overrides, event) => {
    const { calls, follower } = pane(overrides);
    await follower.pathMoved(event);
    expect(calls.moved).toEqual([]);
    expect(calls.relocating).toEqual([]);
  });

  test('another session by the time the file is read: nothing is adopted', async () => {
    const { state, follower } = pane();
    state.disk.set(`${V}/A2.md`, 'new raw');
    const run = follower.pathMoved(moved({ old_raw: 'old raw', new_raw: 'new raw' }));
    state.session = {};
    await run;
    expect(state.raw).toBe('old raw');
    expect(state.conflict).toBe(false);
  });
});

const rewritten = (extra: Partial<VaultLinksRewrittenEvent> = {}): VaultLinksRewrittenEvent => ({
  vault_path: V,
  path: `${V}/x/A.md`,
  old_raw: 'old raw',
  new_raw: 'new raw',
  renames: [renameB],
  ...extra,
});

describe('rewritten links of the open draft', () => {
  test('adopts the new raw and rewrites the draft from the note folder', async () => {
    const { state, calls, follower } = pane({ open: `${V}/x/A.md`, loaded: `${V}/x/A.md` });
    await follower.linksRewritten(rewritten());
    expect(state.raw).toBe('new raw');
    expect(calls.rewrites).toEqual([[[renameB], 'x']]);
    expect(calls.asEdit).toEqual([true]);
  });

  test('a note without unsaved edits takes the new raw too, and the rewrite is no edit', async () => {
    const { state, calls, follower } = pane({
      open: `${V}/x/A.md`,
      loaded: `${V}/x/A.md`,
      dirty: false,
    });
    await follower.linksRewritten(rewritten());
    // An edit made after the event saves against the text the core wrote.
    state.dirty = true;
    expect(state.raw).toBe('new raw');
    expect(calls.rewrites).toEqual([[[renameB], 'x']]);
    expect(calls.asEdit).toEqual([false]);
    expect(state.conflict).toBe(false);
  });

  test('a note that becomes dirty while saves settle takes the rewrite as an edit', async () => {
    let release = () => {};
    const { state, calls, follower } = pane({
      open: `${V}/x/A.md`,
      loaded: `${V}/x/A.md`,
      dirty: false,
      saves: new Promise<void>((resolve) => (release = resolve)),
    });
    const run = follower.linksRewritten(rewritten());
    state.dirty = true;
    release();
    await run;
    expect(state.raw).toBe('new raw');
    expect(calls.asEdit).toEqual([true]);
    expect(state.conflict).toBe(false);
  });

  test('a note without unsaved edits at another raw is left to the file reload', async () => {
    const { state, calls, follower } = pane({
      open: `${V}/x/A.md`,
      loaded: `${V}/x/A.md`,
      dirty: false,
      raw: 'mine',
    });
    await follower.linksRewritten(rewritten());
    expect(state.raw).toBe('mine');
    expect(calls.rewrites).toEqual([]);
    expect(state.conflict).toBe(false);
  });

  test('a raw already at the new text is only rewritten', async () => {
    const { state, calls, follower } = pane({
      open: `${V}/x/A.md`,
      loaded: `${V}/x/A.md`,
      raw: 'new raw',
    });
    await follower.linksRewritten(rewritten());
    expect(state.conflict).toBe(false);
    expect(calls.rewrites).toHaveLength(1);
  });

  test('a raw that is neither raises the conflict and leaves the draft', async () => {
    const { state, calls, follower } = pane({
      open: `${V}/x/A.md`,
      loaded: `${V}/x/A.md`,
      raw: 'mine',
    });
    await follower.linksRewritten(rewritten());
    expect(state.conflict).toBe(true);
    expect(calls.rewrites).toEqual([]);
  });

  test.each([
    ['for another note', { open: `${V}/Other.md`, loaded: `${V}/Other.md` }],
    ['for a note not loaded', { open: `${V}/x/A.md`, loaded: `${V}/Other.md` }],
  ])('ignored %s', async (_name, overrides) => {
    const { state, calls, follower } = pane(overrides);
    await follower.linksRewritten(rewritten());
    expect(calls.rewrites).toEqual([]);
    expect(state.raw).toBe('old raw');
  });

  test('waits for pending saves and stops when the session changed meanwhile', async () => {
    const { state, calls, follower } = pane({ open: `${V}/x/A.md`, loaded: `${V}/x/A.md` });
    const run = follower.linksRewritten(rewritten());
    state.session = {};
    await run;
    expect(calls.rewrites).toEqual([]);
    expect(state.raw).toBe('old raw');
  });
});

describe('the rich draft', () => {
  const TITLES = [
    { path: 'B.md', title: 'B' },
    { path: 'x/b.md', title: 'b' },
  ];

  function rewriteRich(body: string, renames: LinkRename[], base = '', wiki = true) {
    const schema = getSchema(schemaExtensions(wiki));
    const { doc } = loadDocument(schema, body, { wikiLinkTitles: wiki ? TITLES : undefined });
    const state = EditorState.create({ schema, doc });
    const tr = richLinkRewrite(state, renames, base);
    if (!tr) return { markdown: null, tr };
    return { markdown: serializeNote(tr.doc), tr };
  }

  test('wiki marks, Markdown links and their texts follow; code stays', () => {
    const body = [
      'See [[B]], [[B#Top|alias]], [[B|B]] and [B](B.md).',
      '',
      '`[[B]]` stays',
      '',
      '```',
      '[[B]] [B](B.md)',
      '```',
    ].join('\n');
    const { markdown, tr } = rewriteRich(body, [renameB]);
    expect(markdown).toBe(
      [
        'See [[C]], [[C#Top|alias]], [[C]] and [C](C.md).',
        '',
        '`[[B]]` stays',
        '',
        '```',
        '[[B]] [B](B.md)',
        '```',
        '',
      ].join('\n'),
    );
    expect(tr?.getMeta('addToHistory')).toBe(false);
    const paths: unknown[] = [];
    tr?.doc.descendants((node) => {
      for (const mark of node.marks) if (mark.type.name === 'wikiLink') paths.push(mark.attrs.path);
    });
    expect(paths).toEqual(['C.md', 'C.md', 'C.md']);
  });

  test('formatting inside a link keeps when only the address changes', () => {
    const { tr } = rewriteRich('[**bold** text](../b.md)', [rename('b', 'y/b')], 'x');
    const runs: [string, string[], unknown][] = [];
    tr?.doc.descendants((node) => {
      if (!node.isText) return;
      const link = node.marks.find((m) => m.type.name === 'link');
      runs.push([node.text ?? '', node.marks.map((m) => m.type.name), link?.attrs.href]);
    });
    expect(runs).toEqual([
      ['bold', ['link', 'bold'], '../y/b.md'],
      [' text', ['link'], '../y/b.md'],
    ]);
  });

  test('without wiki-link marks the typed links are rewritten as text', () => {
    const { markdown } = rewriteRich('a [[B]] b `[[B]]`', [renameB], '', false);
    expect(markdown).toBe('a [[C]] b `[[B]]`\n');
  });

  test('nothing to rewrite gives no transaction', () => {
    expect(rewriteRich('[[Other]] [x](x.md)', [renameB]).tr).toBeNull();
  });
});

function rename(old_ref: string, new_ref: string): LinkRename {
  return {
    old_ref,
    new_ref,
    old_title: null,
    new_title: null,
    title_rules: false,
    file_rules: false,
  };
}

describe('the text draft', () => {
  const text = '[[B]] and `[[B]]`\n\n```\n[B](B.md)\n```\n[B](B.md)';
  const expected = '[[C]] and `[[B]]`\n\n```\n[B](B.md)\n```\n[C](C.md)';

  test('with a view the rewrite is one change counted as an edit', () => {
    const changes: boolean[] = [];
    const source = new SourceController((_changes, byUser) => changes.push(byUser));
    source.load(text);
    const element = document.createElement('div');
    document.body.appendChild(element);
    const detach = source.attach(element);
    try {
      expect(sourceLinkRewrite(source, [renameB], '')).toEqual({ changed: true, counted: true });
      expect(source.text).toBe(expected);
      expect(changes).toEqual([true]);
      expect(sourceLinkRewrite(source, [renameB], '')).toEqual({ changed: false, counted: false });
    } finally {
      detach();
      element.remove();
    }
  });

  test('without a view the text still changes and the pane counts the edit', () => {
    const source = new SourceController(() => undefined);
    source.load(text);
    expect(sourceLinkRewrite(source, [renameB], '')).toEqual({ changed: true, counted: false });
    expect(source.text).toBe(expected);
  });
});
