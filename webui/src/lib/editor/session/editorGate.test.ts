import { describe, expect, test, vi } from 'vitest';
import {
  editorAcquire,
  registerEditorGate,
  registeredEditorGate,
  type GateHost,
} from './editorGate';

function host(overrides: Partial<GateHost> = {}) {
  const session = {};
  const release = vi.fn();
  const begin = vi.fn(() => Promise.resolve(release));
  const reload = vi.fn();
  const flag = vi.fn();
  const h: GateHost = {
    alive: () => true,
    ready: () => true,
    openPath: () => '/v/Notes/A.md',
    vault: () => '/v',
    session: () => session,
    dirty: () => false,
    beginPathMutation: begin,
    readNote: vi.fn(() => Promise.resolve({ raw: 'new', content: 'new', path: '/v/Notes/A.md' })),
    openRaw: () => 'old',
    reload,
    flagExternalConflict: flag,
    log: () => undefined,
    ...overrides,
  };
  return { h, release, begin, reload, flag };
}

const edit = { id: 'a'.repeat(32), vaultPath: '/v', path: '\\v\\Notes\\A.md' };

describe('editor acquire', () => {
  test('refuses without taking the lock when the pane is not ready', async () => {
    const { h, begin } = host({ ready: () => false });
    expect(await editorAcquire(h)()).toBeNull();
    expect(begin).not.toHaveBeenCalled();
  });

  test('declines a note with unsaved changes without saving or locking it', async () => {
    const { h, begin } = host({ dirty: () => true });
    expect(await editorAcquire(h)()).toBeNull();
    expect(begin).not.toHaveBeenCalled();
  });

  test('refuses when the lock cannot be taken', async () => {
    const { h } = host({ beginPathMutation: () => Promise.resolve(null) });
    expect(await editorAcquire(h)()).toBeNull();
  });

  test('reloads the open note an edit changed (backslashes read as slashes) and releases once', async () => {
    const { h, release, reload } = host();
    const finish = await editorAcquire(h)();
    await finish!(edit);
    await finish!(edit);
    expect(reload).toHaveBeenCalledTimes(1);
    expect(release).toHaveBeenCalledTimes(1);
  });

  test.each([
    ['another vault', { ...edit, vaultPath: '/w' }, {}],
    ['another note', { ...edit, path: '/v/Notes/B.md' }, {}],
    ['the same text on disk', edit, { openRaw: () => 'new' }],
  ])('does not reload for %s', async (_name, finished, overrides) => {
    const { h, release, reload } = host(overrides);
    const finish = await editorAcquire(h)();
    await finish!(finished);
    expect(reload).not.toHaveBeenCalled();
    expect(release).toHaveBeenCalledTimes(1);
  });

  test('a failed read raises the conflict and still releases', async () => {
    const { h, release, flag } = host({ readNote: () => Promise.reject(new Error('gone')) });
    const finish = await editorAcquire(h)();
    await finish!(edit);
    expect(flag).toHaveBeenCalled();
    expect(release).toHaveBeenCalledTimes(1);
  });
});

test('an older registration cannot remove a newer one', () => {
  const first = registerEditorGate(
    () => Promise.resolve(null),
    () => true,
  );
  const ready = () => false;
  const second = registerEditorGate(() => Promise.resolve(null), ready);
  first();
  expect(registeredEditorGate()?.ready).toBe(ready);
  second();
  expect(registeredEditorGate()).toBeNull();
});
