import { afterEach, describe, expect, test, vi } from 'vitest';
import { get } from 'svelte/store';
import { createMcpEditorGate, type McpEditorGateOptions } from './windowGate';
import { registerEditorGate, type FinishedEdit } from '$lib/editor/session/editorGate';
import { isNavigationTokenCurrent, nextNavigationToken } from '$lib/navigationToken';
import { mcpBusy } from '$lib/pages/root/mcpReadiness';

const ID = 'a'.repeat(32);
const OTHER = 'b'.repeat(32);
const finished: FinishedEdit = { id: ID, vaultPath: '/v', path: '/v/A.md' };

function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

const made: Array<{ dispose(): Promise<void> }> = [];

function setup(overrides: Partial<McpEditorGateOptions> = {}) {
  const release = vi.fn();
  const replies: Array<[string, boolean]> = [];
  const busy: boolean[] = [];
  const gate = createMcpEditorGate({
    ready: () => true,
    reply: (id, accepted) => {
      replies.push([id, accepted]);
      return Promise.resolve(null);
    },
    busy: (flag) => busy.push(flag),
    acquire: () => Promise.resolve(release),
    ...overrides,
  });
  made.push(gate);
  return { gate, release, replies, busy };
}

const navigationFree = () => isNavigationTokenCurrent(nextNavigationToken());

describe('window gate', () => {
  // A request left held would keep navigation suspended for the next test.
  afterEach(async () => {
    await Promise.all(made.splice(0).map((gate) => gate.dispose()));
    mcpBusy.set(false);
  });

  test('answers only ids of 32 lower-case hex digits, exactly once', async () => {
    const { gate, replies } = setup();
    await gate.prepare('A'.repeat(32));
    await gate.prepare('a'.repeat(31));
    expect(replies).toEqual([]);
    await gate.prepare(ID);
    expect(replies).toEqual([[ID, true]]);
  });

  test('freezes on prepare and lets go with the finish payload', async () => {
    const { gate, release, replies, busy } = setup();
    await gate.prepare(ID);
    expect(replies).toEqual([[ID, true]]);
    expect(busy).toEqual([true]);
    expect(gate.requestId).toBe(ID);
    // No note is swapped into the frozen editor.
    expect(navigationFree()).toBe(false);
    await gate.finish({ ...finished, id: OTHER });
    expect(release).not.toHaveBeenCalled();
    await gate.finish(finished);
    expect(release).toHaveBeenCalledExactlyOnceWith(finished);
    expect(busy).toEqual([true, false]);
    expect(gate.requestId).toBeNull();
    expect(navigationFree()).toBe(true);
  });

  test('refuses without holding anything when the window does not become ready', async () => {
    const acquire = vi.fn();
    const { gate, replies, busy } = setup({ ready: () => false, acquire, readyWait: 60 });
    await gate.prepare(ID);
    expect(replies).toEqual([[ID, false]]);
    expect(busy).toEqual([]);
    expect(acquire).not.toHaveBeenCalled();
  });

  test('a window busy for a moment (a note still loading) is frozen once it is ready', async () => {
    let windowReady = false;
    const { gate, release, replies, busy } = setup({ ready: () => windowReady });
    const preparing = gate.prepare(ID);
    setTimeout(() => (windowReady = true), 120);
    await preparing;
    expect(replies).toEqual([[ID, true]]);
    expect(busy).toEqual([true]);
    await gate.finish(finished);
    expect(release).toHaveBeenCalledExactlyOnceWith(finished);
  });

  test('a draft declines at once instead of waiting', async () => {
    const acquire = vi.fn();
    const { gate, replies } = setup({
      ready: () => false,
      draft: () => true,
      acquire,
      readyWait: 60_000,
    });
    await gate.prepare(ID);
    expect(replies).toEqual([[ID, false]]);
    expect(acquire).not.toHaveBeenCalled();
  });

  test('a request that ends while the window waits gets no answer and holds nothing', async () => {
    let windowReady = false;
    const acquire = vi.fn(() => Promise.resolve(vi.fn()));
    const { gate, replies, busy } = setup({ ready: () => windowReady, acquire });
    const preparing = gate.prepare(ID);
    await gate.prepare(OTHER);
    await gate.finish(finished);
    windowReady = true;
    await preparing;
    expect(replies).toEqual([[OTHER, false]]);
    expect(busy).toEqual([]);
    expect(acquire).not.toHaveBeenCalled();
    expect(navigationFree()).toBe(true);
    // The window takes the next request as usual.
    await gate.prepare(OTHER);
    expect(replies).toEqual([
      [OTHER, false],
      [OTHER, true],
    ]);
  });

  test('refuses a second request while one holds the window', async () => {
    const { gate, release, replies } = setup();
    await gate.prepare(ID);
    await gate.prepare(OTHER);
    expect(replies).toEqual([
      [ID, true],
      [OTHER, false],
    ]);
    expect(gate.requestId).toBe(ID);
    expect(release).not.toHaveBeenCalled();
  });

  test('an editor that cannot freeze refuses and the window is free again', async () => {
    const { gate, replies, busy } = setup({ acquire: () => Promise.resolve(null) });
    await gate.prepare(ID);
    expect(replies).toEqual([[ID, false]]);
    expect(busy).toEqual([true, false]);
    expect(navigationFree()).toBe(true);
  });

  test('a failing freeze becomes a refusal', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const { gate, replies, busy } = setup({ acquire: () => Promise.reject(new Error('boom')) });
    await gate.prepare(ID);
    expect(replies).toEqual([[ID, false]]);
    expect(busy).toEqual([true, false]);
    expect(error).toHaveBeenCalledWith('MCP editor gate:', expect.any(Error));
    error.mockRestore();
  });

  test('a finish during the freeze sends no answer and releases at once', async () => {
    const acquired = deferred<() => void>();
    const release = vi.fn();
    const { gate, replies, busy } = setup({ acquire: () => acquired.promise });
    const preparing = gate.prepare(ID);
    await gate.finish(finished);
    acquired.resolve(release);
    await preparing;
    expect(replies).toEqual([]);
    expect(release).toHaveBeenCalledExactlyOnceWith(finished);
    expect(busy).toEqual([true, false]);
  });

  test('dispose releases a held editor once, with the substitute payload', async () => {
    const { gate, release } = setup();
    await gate.prepare(ID);
    await Promise.all([gate.dispose(), gate.finish(finished)]);
    expect(release).toHaveBeenCalledExactlyOnceWith({ id: ID, vaultPath: '', path: '' });
    await gate.prepare(OTHER);
    expect(gate.requestId).toBeNull();
  });

  test('uses the registered editor and refuses while it is not ready', async () => {
    let editorReady = false;
    const release = vi.fn();
    const unregister = registerEditorGate(
      () => Promise.resolve(release),
      () => editorReady,
    );
    const replies: Array<[string, boolean]> = [];
    const gate = createMcpEditorGate({
      ready: () => true,
      reply: (id, accepted) => Promise.resolve(void replies.push([id, accepted])),
      readyWait: 60,
    });
    await gate.prepare(ID);
    expect(get(mcpBusy)).toBe(false);
    editorReady = true;
    await gate.prepare(OTHER);
    expect(get(mcpBusy)).toBe(true);
    await gate.finish({ ...finished, id: OTHER });
    expect(release).toHaveBeenCalledOnce();
    expect(get(mcpBusy)).toBe(false);
    expect(replies).toEqual([
      [ID, false],
      [OTHER, true],
    ]);
    unregister();
  });
});
