// Scheduled backups: when one is due, which events end it, and that failures are recorded.
import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { EventMap } from '$lib/events';
import type { AppConfig } from '$lib/records';
import { appConfig } from '$lib/stores';
import {
  BACKUP_CHECK_MS,
  BackupSchedule,
  backupInterval,
  failureForActiveVault,
  isDue,
  scheduledBackupFailure,
  type BackupScheduleDeps,
} from './backupSchedule';

const VAULT = '/home/me/Notes';
const NOW = Date.parse('2026-01-10T12:00:00Z');
type Done = EventMap['backup-done'];

function config(last: string | null, overrides: Partial<AppConfig> = {}): AppConfig {
  return {
    active_vault: VAULT,
    active_bookmark_id: null,
    vaults: [{ path: VAULT, bookmark_id: null, last_backup_time: last }],
    backup_enabled: true,
    backup_frequency: '1h',
    ...overrides,
  } as unknown as AppConfig;
}

describe('backupInterval and isDue', () => {
  it.each([
    ['1h', 60],
    ['6h', 360],
    ['12h', 720],
    ['24h', 1440],
    ['7d', 10080],
    ['3d', 1440],
    [null, 1440],
  ])('%s is %i minutes', (frequency, minutes) => {
    expect(backupInterval(frequency)).toBe(minutes * 60_000);
  });

  it.each([
    [null, true],
    ['not a date', true],
    [new Date(NOW - 59 * 60_000).toISOString(), false],
    [new Date(NOW - 60 * 60_000).toISOString(), true],
    [new Date(NOW + 60_000).toISOString(), false],
  ])('last %s is due: %s', (last, due) => {
    expect(isDue(last, 3_600_000, NOW)).toBe(due);
  });
});

describe('BackupSchedule', () => {
  let handler: ((event: { payload: Done }) => void) | null;
  let unlisten: ReturnType<typeof vi.fn>;
  let createBackup: ReturnType<typeof vi.fn>;
  let now: number;
  let current: boolean;
  let deps: BackupScheduleDeps;

  beforeEach(() => {
    vi.useFakeTimers();
    handler = null;
    now = NOW;
    current = true;
    unlisten = vi.fn(() => {
      handler = null;
    });
    createBackup = vi.fn(() => Promise.resolve(null));
    deps = {
      createBackup: createBackup as unknown as BackupScheduleDeps['createBackup'],
      listen: ((_name: string, h: (event: { payload: Done }) => void) => {
        handler = h;
        return Promise.resolve(unlisten);
      }) as unknown as BackupScheduleDeps['listen'],
      now: () => now,
    };
    scheduledBackupFailure.set(null);
    vi.spyOn(console, 'error').mockImplementation(() => {});
  });

  afterEach(() => {
    vi.useRealTimers();
    appConfig.set(null);
  });

  const schedule = () => new BackupSchedule(VAULT, () => current, deps);
  const done = (payload: Partial<Done>) =>
    handler?.({
      payload: { vault_path: VAULT, bookmark_id: null, success: true, ...payload } as Done,
    });
  const created = (at: string) => ({ entry: { created: at } }) as unknown as Partial<Done>;
  const last = () => get(appConfig)!.vaults[0]!.last_backup_time;

  it('waits until a 1h backup is due, then starts one at a later check', async () => {
    appConfig.set(config(new Date(NOW - 59 * 60_000).toISOString()));
    const s = schedule();
    s.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(createBackup).not.toHaveBeenCalled();
    now += BACKUP_CHECK_MS;
    await vi.advanceTimersByTimeAsync(BACKUP_CHECK_MS);
    expect(createBackup).toHaveBeenCalledWith(VAULT);
    s.stop();
  });

  it.each([
    ['backups off', config(null, { backup_enabled: false })],
    ['no saved entry', config(null, { active_vault: '/elsewhere' })],
  ])('does nothing with %s', async (_label, cfg) => {
    appConfig.set(cfg);
    await schedule().check();
    expect(createBackup).not.toHaveBeenCalled();
  });

  it('records the new time on success and runs one backup at a time', async () => {
    appConfig.set(config(null));
    const s = schedule();
    await s.check();
    await s.check();
    expect(createBackup).toHaveBeenCalledTimes(1);
    done({ ...created('2026-01-10T12:00:01+00:00') });
    expect(last()).toBe('2026-01-10T12:00:01+00:00');
    expect(unlisten).toHaveBeenCalled();
  });

  it.each([
    ['another vault', { vault_path: '/other' }],
    ['another bookmark', { bookmark_id: 'bm' }],
  ])('ignores the end of a backup of %s', async (_label, payload) => {
    appConfig.set(config(null));
    const s = schedule();
    await s.check();
    done({ ...payload, ...created('2026-01-10T12:00:01+00:00') });
    expect(last()).toBeNull();
    await s.check();
    expect(createBackup).toHaveBeenCalledTimes(1);
  });

  it('records a failed backup with its time, keeps the old time and retries next check', async () => {
    appConfig.set(config(null));
    const s = schedule();
    await s.check();
    done({ success: false, error: 'Disk full' });
    expect(last()).toBeNull();
    const failure = get(scheduledBackupFailure);
    expect(failure).toEqual({
      vaultPath: VAULT,
      bookmarkId: null,
      at: new Date(NOW).toISOString(),
      error: 'Disk full',
    });
    expect(failureForActiveVault(failure, get(appConfig))).toEqual(failure);
    expect(failureForActiveVault(failure, config(null, { active_vault: '/x' }))).toBeNull();
    await s.check();
    expect(createBackup).toHaveBeenCalledTimes(2);
    done({ ...created('2026-01-10T12:05:00+00:00') });
    expect(get(scheduledBackupFailure)).toBeNull();
  });

  it('records a backup that could not start and clears its flag', async () => {
    appConfig.set(config(null));
    createBackup.mockRejectedValueOnce('Unknown vault');
    const s = schedule();
    await s.check();
    expect(get(scheduledBackupFailure)?.error).toBe('Unknown vault');
    expect(unlisten).toHaveBeenCalled();
    await s.check();
    expect(createBackup).toHaveBeenCalledTimes(2);
  });

  it('starts nothing when the page stopped being current while it listened', async () => {
    appConfig.set(config(null));
    const s = new BackupSchedule(VAULT, () => current, {
      ...deps,
      listen: ((name: string, h: never) => {
        current = false;
        return deps.listen(name as 'backup-done', h);
      }) as unknown as BackupScheduleDeps['listen'],
    });
    await s.check();
    expect(createBackup).not.toHaveBeenCalled();
    expect(unlisten).toHaveBeenCalled();
  });

  it('stops checking once stopped', async () => {
    appConfig.set(config(null));
    const s = schedule();
    s.stop();
    s.start();
    await vi.advanceTimersByTimeAsync(BACKUP_CHECK_MS * 2);
    expect(createBackup).not.toHaveBeenCalled();
  });
});
