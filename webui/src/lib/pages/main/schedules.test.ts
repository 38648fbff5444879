import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { AppConfig } from '$lib/records';
import { appConfig, syncState } from '$lib/stores';
import { installFakeHost, type PostedMessage } from '$lib/testing/fakeHost';
import { HostedSchedules, SYNC_CHECK_MS, syncBackoff } from './schedules';

const VAULT = '/home/me/Notes';
const config = (entry: Record<string, unknown>) =>
  ({
    active_vault: VAULT,
    active_bookmark_id: null,
    vaults: [
      {
        path: VAULT,
        bookmark_id: null,
        sync_provider: 'webdav',
        webdav_url: 'https://h/dav',
        webdav_username: 'u',
        webdav_password: 'p',
        sync_interval_minutes: 5,
        last_sync_time: null,
        ...entry,
      },
    ],
  }) as unknown as AppConfig;

describe('sync schedule after failures', () => {
  let host: ReturnType<typeof installFakeHost>;
  let schedules: HostedSchedules;
  const syncs = () => host.posted.filter((m) => m.cmd === 'sync_now').length;

  beforeEach(() => {
    vi.useFakeTimers();
    host = installFakeHost((m: PostedMessage) => (m.cmd === 'sync_now' ? null : null));
    syncState.set({ running: false, error: null, result: null });
    appConfig.set(config({}));
    schedules = new HostedSchedules(VAULT, () => true);
  });
  afterEach(() => {
    schedules.stop();
    vi.useRealTimers();
  });

  it('grows the wait after each failure, up to an hour', () => {
    expect(syncBackoff(0)).toBe(0);
    expect(syncBackoff(1)).toBe(SYNC_CHECK_MS);
    expect(syncBackoff(3)).toBe(4 * SYNC_CHECK_MS);
    expect(syncBackoff(30)).toBe(3_600_000);
  });

  it('backs off after failed runs and comes back after a success', async () => {
    await schedules.startSync();
    await vi.advanceTimersByTimeAsync(0);
    expect(syncs()).toBe(1);
    for (let i = 0; i < 3; i++) schedules.syncFailed('WebDAV PROPFIND failed: HTTP 503');
    // Three failures: four minutes of quiet, although the interval is long past.
    await vi.advanceTimersByTimeAsync(3 * SYNC_CHECK_MS);
    expect(syncs()).toBe(1);
    await vi.advanceTimersByTimeAsync(SYNC_CHECK_MS);
    expect(syncs()).toBe(2);
    schedules.syncSucceeded();
    await vi.advanceTimersByTimeAsync(SYNC_CHECK_MS);
    expect(syncs()).toBe(3);
  });

  it('after a refused login waits until the settings change', async () => {
    await schedules.startSync();
    await vi.advanceTimersByTimeAsync(0);
    expect(syncs()).toBe(1);
    schedules.syncFailed('Authentication failed (check username / app password)');
    await vi.advanceTimersByTimeAsync(120 * SYNC_CHECK_MS);
    expect(syncs()).toBe(1);
    appConfig.set(config({ webdav_password: 'new' }));
    await vi.advanceTimersByTimeAsync(SYNC_CHECK_MS);
    expect(syncs()).toBe(2);
    expect(get(syncState).running).toBe(false);
  });
});
