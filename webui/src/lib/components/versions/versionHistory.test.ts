// The version panel's state over the editor's session: selection, stale replies, storing and
// restoring.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { VersionInfo } from '$lib/records';
import { VersionHistory, type VersionSession } from './versionHistory.svelte';

const v1: VersionInfo = { timestamp: '2025-03-04T05:06:07.089Z', size: 10 };
const v2: VersionInfo = { timestamp: '2025-03-03T05:06:07.089Z', size: 20 };

function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((res) => {
    resolve = res;
  });
  return { promise, resolve };
}

interface Fake extends VersionSession {
  closed: boolean;
  restorable: boolean;
}

let session: Fake;
let loadVersions: ReturnType<typeof vi.fn<VersionSession['loadVersions']>>;
let loadVersion: ReturnType<typeof vi.fn<VersionSession['loadVersion']>>;
let restore: ReturnType<typeof vi.fn<VersionSession['restore']>>;
let saveVersion: ReturnType<typeof vi.fn<VersionSession['saveVersion']>>;

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
  loadVersions = vi.fn<VersionSession['loadVersions']>(() =>
    Promise.resolve({ versions: [v1, v2] }),
  );
  loadVersion = vi.fn<VersionSession['loadVersion']>((ts) =>
    Promise.resolve({ raw: `---\nid: a\n---\nbody of ${ts}\n` }),
  );
  restore = vi.fn<VersionSession['restore']>(() => Promise.resolve(true));
  saveVersion = vi.fn<VersionSession['saveVersion']>(() => Promise.resolve(null));
  session = {
    vaultPath: '/v',
    noteId: 'id-a',
    currentText: 'current\n',
    closed: false,
    restorable: true,
    loadVersions,
    loadVersion,
    canRestore: () => session.restorable,
    restore,
    saveVersion,
    close: () => {
      session.closed = true;
    },
  };
});

async function loaded() {
  const panel = new VersionHistory(session);
  await panel.loadList();
  return panel;
}

describe('loading', () => {
  it('lists the versions, selects the newest and loads its text', async () => {
    const panel = await loaded();
    expect(panel.base).toBe('current\n');
    expect(panel.versions).toEqual([v1, v2]);
    expect(panel.selected).toEqual(v1);
    expect(panel.text).toBe(`---\nid: a\n---\nbody of ${v1.timestamp}\n`);
    expect(loadVersion).toHaveBeenCalledWith(v1.timestamp);
  });

  it('shows the session error of the list', async () => {
    loadVersions.mockResolvedValue({ error: 'Could not load versions: disk gone' });
    const panel = await loaded();
    expect(panel.listError).toBe('Could not load versions: disk gone');
    expect(panel.versions).toEqual([]);
  });

  it('drops a list that arrives after the panel closed', async () => {
    const list = deferred<{ versions: VersionInfo[] }>();
    loadVersions.mockReturnValue(list.promise);
    const panel = new VersionHistory(session);
    const pending = panel.loadList();
    panel.close();
    list.resolve({ versions: [v1] });
    await pending;
    expect(session.closed).toBe(true);
    expect(panel.versions).toEqual([]);
    expect(loadVersion).not.toHaveBeenCalled();
  });

  it('keeps only the text of the version selected last', async () => {
    const slow = deferred<{ raw: string }>();
    const fast = deferred<{ raw: string }>();
    loadVersion.mockImplementation((ts) => (ts === v1.timestamp ? slow.promise : fast.promise));
    const panel = new VersionHistory(session);
    const first = panel.select(v1);
    const second = panel.select(v2);
    fast.resolve({ raw: 'second' });
    slow.resolve({ raw: 'first' });
    await Promise.all([first, second]);
    expect(panel.selected).toEqual(v2);
    expect(panel.text).toBe('second');
  });

  it('shows the error of a version and retries that version', async () => {
    const panel = await loaded();
    loadVersion.mockResolvedValueOnce({ error: 'Could not load this version: gone' });
    await panel.select(v2);
    expect([panel.text, panel.textError]).toEqual([null, 'Could not load this version: gone']);
    panel.retry();
    await vi.waitFor(() => expect(panel.text).toBe(`---\nid: a\n---\nbody of ${v2.timestamp}\n`));
  });

  it('asks nothing for a note without an id', async () => {
    session.noteId = null;
    const panel = new VersionHistory(session);
    await panel.select(v1);
    expect(loadVersion).not.toHaveBeenCalled();
  });
});

describe('restoring and storing', () => {
  it('hands the whole version text to the session', async () => {
    const panel = await loaded();
    expect(panel.mayRestore).toBe(true);
    await panel.restore();
    expect(restore).toHaveBeenCalledWith(`---\nid: a\n---\nbody of ${v1.timestamp}\n`);
  });

  it.each([
    ['the editor refuses', () => (session.restorable = false)],
    ['the panel closed', () => (session.closed = true)],
  ])('restores nothing when %s', async (_label, change) => {
    const panel = await loaded();
    change();
    expect(panel.mayRestore).toBe(false);
    await panel.restore();
    expect(restore).not.toHaveBeenCalled();
  });

  it('restores nothing before a text has loaded', async () => {
    const panel = new VersionHistory(session);
    expect(panel.mayRestore).toBe(false);
    await panel.restore();
    expect(restore).not.toHaveBeenCalled();
  });

  it('stores a version and reloads the list keeping the selection', async () => {
    const panel = await loaded();
    await panel.select(v2);
    await panel.storeVersion();
    expect(saveVersion).toHaveBeenCalled();
    expect(loadVersions).toHaveBeenCalledTimes(2);
    expect(panel.selected).toEqual(v2);
  });

  it('keeps the list when storing failed', async () => {
    const panel = await loaded();
    saveVersion.mockResolvedValue('Save failed: disk full');
    await panel.storeVersion();
    expect(loadVersions).toHaveBeenCalledTimes(1);
    expect(console.error).toHaveBeenCalledWith(
      'Failed to create version:',
      'Save failed: disk full',
    );
  });
});
