import { get } from 'svelte/store';
import { describe, expect, test, vi } from 'vitest';
import type { AppConfig } from '$lib/records';
import type { EditorContext } from '../session/saveController';
import {
  EditorHooks,
  expectedAiConfig,
  splitGenerated,
  versionBody,
  type HooksHost,
} from './editorHooks';
import { noteMediaScanner } from '../media/noteReferences';

// The placeholder the pane's own scanner put in place of the session's first image.
const placeholderOf = (text: string) => /__MEDIA_[0-9a-f]+_0__/.exec(text)?.[0] ?? 'none';

interface Note {
  body: string;
  title: string;
  revision: number;
  session: number;
  readOnly: boolean;
  external: boolean;
  selection: { markdown: string; from: number; to: number } | null;
  source: boolean;
  dirty: boolean;
  saveOk: boolean;
  versionError: string | null;
  versions: string[];
  confirms: boolean;
}

function fakeHost(start: Partial<Note> = {}) {
  const note: Note = {
    body: 'Intro ![a](a.png) end',
    title: 'Old',
    revision: 0,
    session: 1,
    readOnly: false,
    external: false,
    selection: null,
    source: true,
    dirty: false,
    saveOk: true,
    versionError: null,
    versions: [],
    confirms: true,
    ...start,
  };
  const calls: string[] = [];
  let historyLocked = false;
  const ctxOf = (): EditorContext => ({
    capture: {
      record: { revision: note.session, savedRevision: 0, raw: '' },
      revision: note.revision,
    },
    path: '/v/n.md',
    vault: '/v',
    noteId: 'id1',
    sourceMode: note.source,
    editor: null,
  });
  const valid = (ctx: EditorContext) => ctx.capture.record.revision === note.session;
  const host: HooksHost = {
    context: ctxOf,
    valid,
    strictlyValid: (ctx) => valid(ctx) && ctx.capture.revision === note.revision,
    editable: (ctx) => valid(ctx) && !note.readOnly,
    readOnly: () => note.readOnly,
    external: () => note.external,
    hasEditor: () => true,
    config: () =>
      ({ ai_provider: 'ollama', ai_model: 'm', ollama_base_url: 'http://h:1' }) as AppConfig,
    selection: () =>
      note.selection
        ? {
            markdown: note.selection.markdown,
            range: { from: note.selection.from, to: note.selection.to },
            rect: null,
          }
        : null,
    currentBody: () => note.body,
    dirty: () => note.dirty,
    flushSave: () => {
      calls.push('save');
      if (note.saveOk) note.dirty = false;
      return Promise.resolve(note.saveOk);
    },
    saveError: () => 'disk full',
    createVersion: () => {
      calls.push('version');
      if (note.versionError) return Promise.reject(new Error(note.versionError));
      note.versions.push(note.body);
      return Promise.resolve();
    },
    getNoteVersions: () =>
      Promise.resolve(note.versions.map((_, i) => ({ timestamp: `t${i}`, size: 1 }))),
    getNoteVersionContent: (_v, _id, timestamp) =>
      Promise.resolve(note.versions[Number(timestamp.slice(1))]!),
    replaceRange: (range, markdown) => {
      calls.push('edit');
      note.body = note.body.slice(0, range.from) + markdown + note.body.slice(range.to);
      note.revision += 1;
    },
    replaceBody: (markdown) => {
      calls.push('edit');
      note.body = markdown;
      note.revision += 1;
    },
    setTitle: (title) => {
      note.title = title;
      note.revision += 1;
    },
    closeMenus: () => undefined,
    setHistoryOpen: (open) => {
      historyLocked = open;
    },
    focusEditor: () => calls.push('focus'),
    confirm: () => Promise.resolve(note.confirms),
    editorRect: () => null,
    t: (key, values) => (values ? `${key} ${JSON.stringify(values)}` : key),
    log: () => undefined,
    scanner: noteMediaScanner,
  };
  return { note, calls, host, hooks: new EditorHooks(host), locked: () => historyLocked };
}

describe('AI popup scopes', () => {
  test('a selection is sent protected, and applying writes a version before the range', async () => {
    const { note, calls, hooks } = fakeHost({
      body: 'Intro ![a](a.png) end',
      selection: { markdown: 'Intro ![a](a.png)', from: 0, to: 17 },
      dirty: true,
    });
    expect(hooks.openAi()).toBe(true);
    const session = get(hooks.ai)!;
    expect(session.scope).toBe('selection');
    const image = placeholderOf(session.text);
    expect(session.text).toBe(`Intro ${image}`);
    expect(session.images?.paths).toEqual(['/v/a.png']);
    expect(await session.apply(`Better ${image}`)).toBeNull();
    expect(calls).toEqual(['save', 'version', 'edit']);
    expect(note.versions).toEqual(['Intro ![a](a.png) end']);
    expect(note.body).toBe('Better ![a](a.png) end');
    expect(get(hooks.ai)).toBeNull();
  });

  test.each([
    ['lost', () => 'Better text'],
    ['doubled', (image: string) => `${image} and ${image}`],
  ])('a result that %s a placeholder changes nothing', async (_case, result) => {
    const { note, calls, hooks } = fakeHost();
    hooks.openAi();
    const session = get(hooks.ai)!;
    expect(session.scope).toBe('note');
    expect(await session.apply(result(placeholderOf(session.text)))).toBe('ai.mediaMismatch');
    expect(calls).toEqual([]);
    expect(note.body).toBe('Intro ![a](a.png) end');
    expect(get(hooks.ai)).toBe(session);
  });

  test('an edit after opening refuses the result', async () => {
    const { note, hooks } = fakeHost();
    hooks.openAi();
    const session = get(hooks.ai)!;
    note.revision += 1;
    expect(session.current()).toBe(false);
    expect(await session.apply('x')).toBe(
      'ui.the_note_changed_reopen_ai_actions_before_applying_a_new_result',
    );
    expect(note.body).toBe('Intro ![a](a.png) end');
  });

  test('a failed save or version stops before the edit', async () => {
    for (const start of [{ saveOk: false }, { versionError: 'no space' }]) {
      const { note, calls, hooks } = fakeHost(start);
      hooks.openAi();
      const session = get(hooks.ai)!;
      const message = await session.apply(`New ${placeholderOf(session.text)}`);
      expect(message).toMatch(/^error\.save /);
      expect(message).toContain(start.saveOk === false ? 'disk full' : 'no space');
      expect(calls).not.toContain('edit');
      expect(note.body).toBe('Intro ![a](a.png) end');
    }
  });

  test('an empty note generates: title from the first line, body after the blank lines', async () => {
    const { note, calls, hooks } = fakeHost({ body: '  \n' });
    hooks.openAi();
    const session = get(hooks.ai)!;
    expect(session.scope).toBe('generate');
    expect(session.images).toBeNull();
    expect(await session.apply('## Trip plan\n\n\nDay one')).toBeNull();
    expect(note.title).toBe('Trip plan');
    expect(note.body).toBe('Day one');
    expect(calls).toEqual(['edit']);
  });

  test('read-only, external notes and the open version panel refuse the popup', () => {
    expect(fakeHost({ readOnly: true }).hooks.openAi()).toBe(false);
    expect(fakeHost({ external: true }).hooks.openAi()).toBe(false);
    const { hooks } = fakeHost();
    hooks.openHistory();
    expect(hooks.openAi()).toBe(false);
  });

  test('a blank selection opens nothing in the rich view and the whole note in the source view', () => {
    const blank = { markdown: ' \n', from: 0, to: 2 };
    expect(fakeHost({ selection: blank, source: false }).hooks.openAi()).toBe(false);
    const { hooks: source } = fakeHost({ selection: blank, source: true, body: '  Whole note \n' });
    expect(source.openAi()).toBe(true);
    const session = get(source.ai)!;
    expect(session.scope).toBe('note');
    expect(session.text).toBe('Whole note');
    expect(session.range).toBeNull();
    expect(session.placement.source).toBe(true);
  });

  test('reopening forgets the earlier session', () => {
    const { hooks } = fakeHost();
    hooks.openAi();
    const first = get(hooks.ai)!;
    hooks.openAi();
    expect(first.closed).toBe(true);
    expect(get(hooks.ai)).not.toBe(first);
  });

  test('discard closes and focuses the editor', () => {
    const { calls, hooks } = fakeHost();
    hooks.openAi();
    get(hooks.ai)!.discard();
    expect(get(hooks.ai)).toBeNull();
    expect(calls).toEqual(['focus']);
  });
});

describe('version panel', () => {
  test('lists, loads and restores a version body over a confirmed draft', async () => {
    const { note, hooks, locked } = fakeHost({
      versions: ['---\nid: id1\ntitle: Old\n---\nFirst body\n'],
      dirty: true,
      body: 'Draft',
    });
    expect(hooks.openHistory()).toBe(true);
    expect(locked()).toBe(true);
    const session = get(hooks.history)!;
    expect(session.currentText).toBe('Draft');
    expect(await session.loadVersions()).toEqual({ versions: [{ timestamp: 't0', size: 1 }] });
    const version = await session.loadVersion('t0');
    expect('raw' in version).toBe(true);
    expect(session.canRestore()).toBe(true);
    expect(await session.restore((version as { raw: string }).raw)).toBe(true);
    expect(note.body).toBe('First body\n');
    expect(note.title).toBe('Old');
    expect(get(hooks.history)).toBeNull();
    expect(locked()).toBe(false);
  });

  test('declining the confirmation keeps the draft', async () => {
    const { note, hooks } = fakeHost({ dirty: true, confirms: false, body: 'Draft' });
    hooks.openHistory();
    expect(await get(hooks.history)!.restore('Old body')).toBe(false);
    expect(note.body).toBe('Draft');
  });

  test('a note switch while loading gives the retry text', async () => {
    const { note, hooks } = fakeHost({ versions: ['a'] });
    hooks.openHistory();
    const session = get(hooks.history)!;
    const list = session.loadVersions();
    note.session += 1;
    expect(await list).toEqual({
      error: 'ui.the_editor_changed_while_versions_were_loading_retry_to_reload_them',
    });
  });

  test('errors of the commands reach the panel in words', async () => {
    const { host } = fakeHost();
    host.getNoteVersions = vi.fn(() =>
      Promise.reject(new Error('Command get_note_versions not found')),
    );
    const hooks = new EditorHooks(host);
    hooks.openHistory();
    expect(await get(hooks.history)!.loadVersions()).toEqual({
      error: 'ui.could_not_load_versions {"value0":"Command get_note_versions not found"}',
    });
  });

  test('saving the current state saves first, then stores a version', async () => {
    const { calls, note, hooks } = fakeHost({ dirty: true, body: 'Now' });
    hooks.openHistory();
    expect(await get(hooks.history)!.saveVersion()).toBeNull();
    expect(calls).toEqual(['save', 'version']);
    expect(note.versions).toEqual(['Now']);
  });
});

describe('helpers', () => {
  test.each([
    ['# Title\n\nBody', 'Title', 'Body'],
    ['   \n\nBody', 'Untitled', 'Body'],
    ['Only a title', 'Only a title', ''],
    ['Title\r\n\r\n  \nBody\n', 'Title', 'Body\n'],
  ])('splitGenerated(%j)', (text, title, body) => {
    expect(splitGenerated(text)).toEqual({ title, body });
  });

  test.each([
    ['---\ntitle: a\n---\nBody', 'Body'],
    ['---\r\ntitle: a\r\n---\r\nBody', 'Body'],
    ['No frontmatter\n---\nx', 'No frontmatter\n---\nx'],
    ['---\nunclosed', '---\nunclosed'],
  ])('versionBody(%j)', (raw, body) => {
    expect(versionBody(raw)).toBe(body);
  });

  test('the destination names the base URL of the local providers only', () => {
    const base = {
      ai_model: 'm',
      ollama_base_url: 'http://o',
      openai_compatible_base_url: 'http://c',
    };
    const of = (provider: string | null) =>
      expectedAiConfig({ ...base, ai_provider: provider } as AppConfig);
    expect(of('ollama')).toEqual({ provider: 'ollama', model: 'm', baseUrl: 'http://o' });
    expect(of('openai_compatible')?.baseUrl).toBe('http://c');
    expect(of('anthropic')?.baseUrl).toBeNull();
    expect(of(null)).toBeNull();
  });
});
