import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { WindowOptions } from '$lib/shell';
import {
  clearNoteWindowRegistry,
  noteWindowUrl,
  openNoteWindow,
  registeredNoteWindow,
  type OpenerShell,
} from './opener';

// A shell with real windows in a list: created ones appear, closed ones go.
function fakeShell() {
  const open = new Set<string>();
  const calls: string[] = [];
  let next = 0;
  let failNext: string | null = null;
  let createGate: Promise<void> = Promise.resolve();
  const shell: OpenerShell = {
    labels: () => Promise.resolve([...open]),
    bringForward: (label) => {
      calls.push(`forward ${label}`);
      return Promise.resolve();
    },
    create: async (options: WindowOptions) => {
      calls.push(`create ${options.label}`);
      await createGate;
      if (failNext !== null) {
        const error = failNext;
        failNext = null;
        throw error;
      }
      open.add(options.label);
      return null;
    },
    uuid: () => `u${++next}`,
  };
  return {
    shell,
    calls,
    open,
    failOnce: (error: string) => (failNext = error),
    holdCreation: () => {
      let release = () => {};
      createGate = new Promise((resolve) => (release = resolve));
      return release;
    },
  };
}

describe('openNoteWindow', () => {
  beforeEach(() => clearNoteWindowRegistry());
  afterEach(() => vi.restoreAllMocks());

  it('creates one window per note with the fixed options', async () => {
    const host = fakeShell();
    const created: WindowOptions[] = [];
    const shell: OpenerShell = {
      ...host.shell,
      create: (options) => {
        created.push(options);
        return host.shell.create(options);
      },
    };
    await openNoteWindow('/v', '/v/a.md', 'Alpha', shell);
    expect(created).toEqual([
      {
        label: 'note-u1',
        url: '/?note=%2Fv%2Fa.md&vault=%2Fv',
        title: 'Alpha - Orvelle',
        width: 900,
        height: 700,
        minWidth: 500,
        minHeight: 400,
        decorations: false,
        center: true,
      },
    ]);
  });

  it('brings the open window forward instead of opening a second', async () => {
    const host = fakeShell();
    await openNoteWindow('/v', '/v/a.md', 'Alpha', host.shell);
    await openNoteWindow('/v', '/v/a.md', 'Alpha', host.shell);
    await openNoteWindow('/v', '/v/b.md', 'Beta', host.shell);
    expect(host.calls).toEqual(['create note-u1', 'forward note-u1', 'create note-u2']);
  });

  it('opens a new window with a new label once the first has closed', async () => {
    const host = fakeShell();
    await openNoteWindow('/v', '/v/a.md', 'Alpha', host.shell);
    host.open.delete('note-u1');
    await openNoteWindow('/v', '/v/a.md', 'Alpha', host.shell);
    expect(host.calls).toEqual(['create note-u1', 'create note-u2']);
    expect(registeredNoteWindow('/v/a.md')).toBe('note-u2');
  });

  it('lets a quick second request wait for the window being created', async () => {
    const host = fakeShell();
    const release = host.holdCreation();
    const first = openNoteWindow('/v', '/v/a.md', 'Alpha', host.shell);
    const second = openNoteWindow('/v', '/v/a.md', 'Alpha', host.shell);
    release();
    await Promise.all([first, second]);
    expect(host.calls).toEqual(['create note-u1', 'forward note-u1']);
  });

  it('logs a failed creation and tries afresh next time', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    const host = fakeShell();
    host.failOnce('no display');
    await openNoteWindow('/v', '/v/a.md', 'Alpha', host.shell);
    expect(errors).toHaveBeenCalledWith('Failed to create note window:', 'no display');
    expect(registeredNoteWindow('/v/a.md')).toBeUndefined();
    await openNoteWindow('/v', '/v/a.md', 'Alpha', host.shell);
    expect(host.calls).toEqual(['create note-u1', 'create note-u2']);
  });
});

describe('noteWindowUrl', () => {
  it.each([
    ['/home/me/Notes & more/a #1?.md', '/home/me/Notes & more'],
    ['/v/with space/ü.md', '/v/with space'],
    ['/v/100%/b.md', '/v/100%'],
  ])('carries %s of %s through the query unchanged', (note, vault) => {
    const params = new URLSearchParams(noteWindowUrl(note, vault).slice(1));
    expect(params.get('note')).toBe(note);
    expect(params.get('vault')).toBe(vault);
    expect([...params.keys()]).toEqual(['note', 'vault']);
  });
});
