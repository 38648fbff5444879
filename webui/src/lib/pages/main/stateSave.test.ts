// The vault state save: changes coalesce into one delayed write, and nothing is written before
// the page has started, for a replaced page, or while the remembered note is still coming back.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { sortMode, viewMode } from '$lib/stores';
import { watchSavedLayout } from '$lib/vaultLayout';
import { SAVE_DELAY_MS, VaultStateSaver, type StateSaveHost } from './stateSave';

function host(overrides: Partial<StateSaveHost> = {}) {
  const write = vi.fn(async () => {});
  const h: StateSaveHost = {
    vault: '/home/me/Notes',
    isCurrent: () => true,
    started: () => true,
    restoring: () => false,
    openNotePath: () => null,
    write,
    ...overrides,
  };
  return { h, write };
}

describe('VaultStateSaver', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('coalesces changes into one write a delay after the last', async () => {
    const { h, write } = host();
    const saver = new VaultStateSaver(h);
    saver.schedule();
    await vi.advanceTimersByTimeAsync(SAVE_DELAY_MS - 10);
    saver.schedule();
    await vi.advanceTimersByTimeAsync(SAVE_DELAY_MS - 10);
    expect(write).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(10);
    expect(write).toHaveBeenCalledTimes(1);
  });

  it('saves at once and drops the pending timer', async () => {
    const { h, write } = host();
    const saver = new VaultStateSaver(h);
    saver.schedule();
    await saver.saveNow();
    expect(write).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(SAVE_DELAY_MS * 2);
    expect(write).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['not started', { started: () => false }],
    ['replaced page', { isCurrent: () => false }],
    ['no vault', { vault: '' }],
    ['remembered note not back yet', { restoring: () => true }],
  ] as Array<[string, Partial<StateSaveHost>]>)('writes nothing: %s', async (_, overrides) => {
    const { h, write } = host(overrides);
    const saver = new VaultStateSaver(h);
    saver.schedule();
    await vi.advanceTimersByTimeAsync(SAVE_DELAY_MS);
    await saver.saveNow();
    expect(write).not.toHaveBeenCalled();
  });

  it('writes while restoring once a note is open', async () => {
    const { h, write } = host({ restoring: () => true, openNotePath: () => '/home/me/Notes/a.md' });
    await new VaultStateSaver(h).saveNow();
    expect(write).toHaveBeenCalledTimes(1);
  });

  it('swallows a failed write', async () => {
    const { h } = host({ write: () => Promise.reject(new Error('disk full')) });
    await expect(new VaultStateSaver(h).saveNow()).resolves.toBeUndefined();
  });

  it('never writes after dispose', async () => {
    const { h, write } = host();
    const saver = new VaultStateSaver(h);
    saver.schedule();
    saver.dispose();
    await vi.advanceTimersByTimeAsync(SAVE_DELAY_MS * 2);
    expect(write).not.toHaveBeenCalled();
  });
});

describe('watchSavedLayout', () => {
  it('reports changes of saved stores until unsubscribed', () => {
    const changed = vi.fn();
    const stops = watchSavedLayout(changed);
    changed.mockClear();
    viewMode.set('tasks');
    sortMode.set('title');
    expect(changed).toHaveBeenCalledTimes(2);
    for (const stop of stops) stop();
    viewMode.set('all');
    expect(changed).toHaveBeenCalledTimes(2);
  });
});
