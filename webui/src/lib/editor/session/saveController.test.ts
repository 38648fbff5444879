import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { get } from 'svelte/store';
import type { NoteContent, NoteMeta } from '$lib/records';
import { IDLE_DELAY_MS, MAX_WAIT_MS } from './EditorSession';
import { SaveController, notebookOf, type SaveCommands, type SaveHost } from './saveController';

const VAULT = '/v';
const PATH = '/v/Work/Plan.md';
const CONFLICT_TEXT = 'Save conflict: note changed on disk. Your edits have not been written.';

function meta(title = 'Plan'): NoteMeta {
  return { id: 'id-1', title, tags: ['work'], pinned: false, created: 'c', modified: 'm' };
}

function note(path: string, body: string, raw: string, title = 'Plan'): NoteContent {
  return { path, meta: meta(title), content: body, raw };
}

/** An in-memory vault: files by path, with the core's conflict rule. */
class FakeCore implements SaveCommands {
  files = new Map<string, string>();
  saves: { path: string; body: string; expectedRaw: string }[] = [];
  images: string[] = [];
  fail: string | null = null;
  gate: Promise<void> | null = null;

  async saveNote(_v: string, path: string, m: NoteMeta, body: string, expectedRaw: string) {
    if (this.gate) await this.gate;
    this.saves.push({ path, body, expectedRaw });
    if (this.fail !== null) throw this.fail;
    if (this.files.get(path) !== expectedRaw) throw CONFLICT_TEXT;
    const raw = `---\ntitle: ${m.title}\n---\n${body}`;
    this.files.set(path, raw);
    return note(path, body, raw, m.title);
  }
  readNote(_v: string, path: string) {
    const raw = this.files.get(path);
    if (raw === undefined) return Promise.reject(new Error('missing'));
    return Promise.resolve(
      note(path, raw.replace(/^---[\s\S]*?---\n/, ''), raw, /title: (.*)/.exec(raw)?.[1] ?? ''),
    );
  }
  createNote(_v: string, notebook: string | null, title: string) {
    const path = `${VAULT}/${notebook ? `${notebook}/` : ''}${title}.md`;
    this.files.set(path, `---\ntitle: ${title}\n---\n`);
    return Promise.resolve({ path });
  }
  saveImage(_v: string, name: string) {
    const stored = `.orvelle/attachments/${this.images.length}_${name}`;
    this.images.push(stored);
    return Promise.resolve(stored);
  }
}

function setup(initialBody = 'hello\n') {
  const core = new FakeCore();
  const raw = `---\ntitle: Plan\n---\n${initialBody}`;
  core.files.set(PATH, raw);
  const state = {
    body: initialBody,
    dirty: false,
    active: note(PATH, initialBody, raw),
    activePath: PATH as string | null,
    loaded: [] as NoteContent[],
    confirmAnswer: true,
    locked: false,
  };
  const host: SaveHost = {
    alive: () => true,
    activePath: () => state.activePath,
    loadedPath: () => state.activePath ?? '',
    vault: () => VAULT,
    sourceMode: () => true,
    richEditor: () => null,
    richReady: () => true,
    viewerShown: () => false,
    readOnly: () => false,
    activeNote: () => state.active,
    setActiveNote: (n) => (state.active = n),
    setActivePath: (p) => (state.activePath = p),
    getDirty: () => state.dirty,
    setDirty: (d) => (state.dirty = d),
    currentBody: () => state.body,
    blobUrls: (body) => [...body.matchAll(/\((blob:[^)\s]+)\)/g)].map((m) => m[1]!),
    replaceBlob: (url, stored) => (state.body = state.body.split(url).join(stored)),
    fetchBlob: () => Promise.resolve({ bytes: new Uint8Array([1, 2]), mime: 'image/webp' }),
    loadNote: (n) => {
      state.loaded.push(n);
      state.body = n.content;
      controller.startSession(n.raw);
    },
    confirm: () => Promise.resolve(state.confirmAnswer),
    setLocked: (l) => (state.locked = l),
    t: (key) => key,
    commands: core,
    log: () => undefined,
  };
  const controller = new SaveController(host);
  controller.startSession(raw);
  const type = (text: string) => {
    state.body += text;
    controller.markEdited();
  };
  return { core, state, controller, type };
}

describe('autosave', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  test('saves 10 s after the first edit while typing, then 3 s after the last', async () => {
    const { core, type } = setup();
    const savedAt: number[] = [];
    const save = core.saveNote.bind(core);
    core.saveNote = (...args) => {
      savedAt.push(Date.now());
      return save(...args);
    };
    const start = Date.now();
    await vi.advanceTimersByTimeAsync(500);
    for (let t = 500; t <= 14500; t += 1000) {
      type('x');
      await vi.advanceTimersByTimeAsync(1000);
    }
    await vi.advanceTimersByTimeAsync(10000);
    expect(savedAt.map((t) => t - start)).toEqual([10500, 17500]);
    expect(IDLE_DELAY_MS).toBe(3000);
    expect(MAX_WAIT_MS).toBe(10000);
  });

  test('an edit during a save keeps the note unsaved and is written with the new raw', async () => {
    const { core, state, controller, type } = setup();
    type(' one');
    let open!: () => void;
    core.gate = new Promise((resolve) => (open = resolve));
    const first = controller.flushSave();
    await vi.advanceTimersByTimeAsync(0);
    type(' two');
    open();
    core.gate = null;
    expect(await first).toBe(false);
    expect(state.dirty).toBe(true);
    await vi.advanceTimersByTimeAsync(IDLE_DELAY_MS);
    expect(core.saves).toHaveLength(2);
    expect(core.saves[1]!.expectedRaw).toBe(`---\ntitle: Plan\n---\nhello\n one`);
    expect(core.files.get(PATH)).toContain('hello\n one two');
    expect(state.dirty).toBe(false);
  });

  test('saves never overlap', async () => {
    const { core, controller, type } = setup();
    let running = 0;
    let most = 0;
    const save = core.saveNote.bind(core);
    core.saveNote = async (...args) => {
      running++;
      most = Math.max(most, running);
      await new Promise((r) => setTimeout(r, 50));
      try {
        return await save(...args);
      } finally {
        running--;
      }
    };
    type('a');
    const a = controller.flushSave();
    type('b');
    const b = controller.flushSave();
    type('c');
    const c = controller.flushSave();
    await vi.advanceTimersByTimeAsync(500);
    await Promise.all([a, b, c]);
    expect(most).toBe(1);
    expect(core.files.get(PATH)).toContain('hello\nabc');
  });
});

describe('the save step', () => {
  test('with nothing unsaved it answers true without calling the core', async () => {
    const { core, controller } = setup();
    expect(await controller.flushSave()).toBe(true);
    expect(core.saves).toHaveLength(0);
  });

  test('with the editor lock held it answers false', async () => {
    const { controller, type } = setup();
    const release = await controller.beginPathMutation();
    expect(release).not.toBeNull();
    type('x');
    expect(await controller.flushSave()).toBe(false);
    release!();
    expect(await controller.flushSave()).toBe(true);
  });

  test('a plain failure shows the message and Retry saves', async () => {
    const { core, state, controller, type } = setup();
    type('x');
    core.fail = 'Disk full';
    expect(await controller.flushSave()).toBe(false);
    expect(get(controller.problem)).toMatchObject({ message: 'Disk full', conflict: false });
    expect(controller.barVisible(get(controller.problem), state.dirty)).toBe(true);
    core.fail = null;
    await controller.retry();
    expect(get(controller.problem)).toBeNull();
    expect(state.dirty).toBe(false);
    expect(core.files.get(PATH)).toContain('hello\nx');
  });

  test('an empty error text becomes the fallback message', async () => {
    const { core, controller, type } = setup();
    type('x');
    core.fail = '  ';
    await controller.flushSave();
    expect(get(controller.problem)?.message).toBe('editor.saveFailedFallback');
  });

  test('a pasted blob image is stored once per note load', async () => {
    const { core, state, controller, type } = setup();
    type('![p](blob:app/1)');
    await controller.flushSave();
    type(' more');
    await controller.flushSave();
    expect(core.images).toEqual(['.orvelle/attachments/0_pasted-image.webp']);
    expect(state.body).toContain('(.orvelle/attachments/0_pasted-image.webp)');
    expect(core.files.get(PATH)).not.toContain('blob:');
  });
});

describe('the conflict bar', () => {
  function conflicted() {
    const s = setup();
    s.core.files.set(PATH, '---\ntitle: Plan\n---\nchanged outside\n');
    s.type(' draft');
    return s;
  }

  test('a refused save shows the core message as a conflict and leaves the file alone', async () => {
    const { core, controller } = conflicted();
    expect(await controller.flushSave()).toBe(false);
    expect(get(controller.problem)).toMatchObject({ message: CONFLICT_TEXT, conflict: true });
    expect(core.files.get(PATH)).toBe('---\ntitle: Plan\n---\nchanged outside\n');
  });

  test('Save a copy writes the draft beside the note and opens it', async () => {
    const { core, state, controller } = conflicted();
    await controller.flushSave();
    await controller.saveConflictCopy();
    const copyPath = '/v/Work/Plan (conflict copy).md';
    expect(core.files.get(copyPath)).toContain('hello\n draft');
    expect(core.files.get(PATH)).toBe('---\ntitle: Plan\n---\nchanged outside\n');
    expect(state.activePath).toBe(copyPath);
    expect(state.loaded.at(-1)?.path).toBe(copyPath);
    expect(state.dirty).toBe(false);
  });

  test('Reload from disk asks first and does nothing when declined', async () => {
    const { state, controller } = conflicted();
    await controller.flushSave();
    state.confirmAnswer = false;
    await controller.reloadFromDisk();
    expect(state.loaded).toHaveLength(0);
    expect(state.body).toBe('hello\n draft');
    state.confirmAnswer = true;
    await controller.reloadFromDisk();
    expect(state.loaded.at(-1)?.content).toBe('changed outside\n');
    expect(get(controller.problem)).toBeNull();
  });

  test('an outside change flagged while editing shows the external-change message', () => {
    const { controller } = conflicted();
    controller.flagExternalConflict();
    expect(get(controller.problem)).toMatchObject({
      message: 'editor.externalChange',
      conflict: true,
    });
  });

  test('no external conflict without unsaved edits', () => {
    const { controller } = setup();
    controller.flagExternalConflict();
    expect(get(controller.problem)).toBeNull();
  });
});

describe('task edits and trashing', () => {
  test('a task edit saves first, runs under the lock and reloads the note', async () => {
    const { core, state, controller, type } = setup('- [ ] task\n');
    type('more');
    let lockedDuring = false;
    await controller.applyNativeTaskChange(PATH, () => {
      lockedDuring = state.locked;
      core.files.set(PATH, core.files.get(PATH)!.replace('- [ ]', '- [x]'));
      return Promise.resolve();
    });
    expect(lockedDuring).toBe(true);
    expect(state.locked).toBe(false);
    expect(state.loaded.at(-1)?.content).toBe('- [x] task\nmore');
  });

  test('when the save before a task edit fails, the task edit does not run', async () => {
    const { core, controller, type } = setup();
    type('x');
    core.fail = 'nope';
    const action = vi.fn(() => Promise.resolve());
    await controller.applyNativeTaskChange(PATH, action);
    expect(action).not.toHaveBeenCalled();
  });

  test('moving to the trash saves first and hands over the path', async () => {
    const { core, controller, type } = setup();
    type('x');
    const trash = vi.fn(() => Promise.resolve(true));
    expect(await controller.moveOpenNoteToTrash(trash)).toBe(true);
    expect(trash).toHaveBeenCalledWith(PATH);
    expect(core.files.get(PATH)).toContain('hello\nx');
  });
});

test.each([
  ['/v', '/v/Note.md', null],
  ['/v', '/v/a/b/Note.md', 'a/b'],
  ['/v/', '/v/a/Note.md', 'a'],
])('notebook of %s %s is %s', (vault, path, expected) => {
  expect(notebookOf(vault, path)).toBe(expected);
});
