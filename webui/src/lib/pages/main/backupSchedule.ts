// Scheduled backups of the page's vault: a check right after start-up and every 300 s, one
// scheduled backup at a time. A failed scheduled backup is remembered with its time, so the
// Backup tab and the main page can tell it; the next check tries again.
import { get, writable } from 'svelte/store';
import { createBackup } from '$lib/commands';
import { listen } from '$lib/events';
import type { AppConfig, VaultConfig } from '$lib/records';
import { errorText, type UnlistenFn } from '$lib/shell';
import { activeVaultEntry, appConfig } from '$lib/stores';

export const BACKUP_CHECK_MS = 300_000;

const BACKUP_INTERVALS: Record<string, number> = {
  '1h': 3_600_000,
  '6h': 21_600_000,
  '12h': 43_200_000,
  '7d': 604_800_000,
};

/** The time between scheduled backups for a frequency setting. */
export function backupInterval(frequency: string | null | undefined): number {
  return BACKUP_INTERVALS[frequency ?? ''] ?? 86_400_000;
}

/** Whether a stored instant is at least `interval` ago (never stored counts as long ago). */
export function isDue(last: string | null | undefined, interval: number, now: number): boolean {
  const at = last ? Date.parse(last) : 0;
  return now - (Number.isFinite(at) ? at : 0) >= interval;
}

/** The last scheduled backup that failed, for the vault it was for. */
export interface ScheduledBackupFailure {
  vaultPath: string;
  bookmarkId: string | null;
  /** When it failed (RFC 3339). */
  at: string;
  error: string;
}

export const scheduledBackupFailure = writable<ScheduledBackupFailure | null>(null);

/** The failure recorded for the active vault, if any. */
export function failureForActiveVault(
  failure: ScheduledBackupFailure | null,
  config: AppConfig | null,
): ScheduledBackupFailure | null {
  const entry = activeVaultEntry(config);
  if (!failure || !entry) return null;
  const same =
    failure.vaultPath === entry.path && failure.bookmarkId === (entry.bookmark_id ?? null);
  return same ? failure : null;
}

/** What the schedule uses from the rest of the interface; tests replace it. */
export interface BackupScheduleDeps {
  createBackup: (vaultPath: string) => Promise<unknown>;
  listen: typeof listen;
  now: () => number;
}

const defaultDeps: BackupScheduleDeps = { createBackup, listen, now: () => Date.now() };

export class BackupSchedule {
  private timer: ReturnType<typeof setInterval> | null = null;
  private listener: UnlistenFn | null = null;
  private inProgress = false;
  private stopped = false;

  constructor(
    private readonly vaultPath: string,
    private readonly isCurrent: () => boolean,
    private readonly deps: BackupScheduleDeps = defaultDeps,
  ) {}

  /** Checks now and every 300 s until stopped. */
  start(): void {
    if (this.stopped) return;
    void this.check();
    this.timer ??= setInterval(() => void this.check(), BACKUP_CHECK_MS);
  }

  private live(): boolean {
    return !this.stopped && this.isCurrent();
  }

  private fail(entry: VaultConfig, error: string): void {
    console.error('Scheduled backup failed:', error);
    scheduledBackupFailure.set({
      vaultPath: this.vaultPath,
      bookmarkId: entry.bookmark_id ?? null,
      at: new Date(this.deps.now()).toISOString(),
      error,
    });
  }

  /** One check: starts a backup when one is due and none of ours is running. */
  async check(): Promise<void> {
    if (!this.live() || this.inProgress) return;
    const config = get(appConfig);
    const entry = activeVaultEntry(config);
    if (!config?.backup_enabled || !entry) return;
    if (!isDue(entry.last_backup_time, backupInterval(config.backup_frequency), this.deps.now())) {
      return;
    }
    this.inProgress = true;
    const bookmark = entry.bookmark_id ?? null;
    try {
      this.listener = await this.deps.listen('backup-done', (event) => {
        const payload = event.payload;
        if (payload.vault_path !== this.vaultPath || (payload.bookmark_id ?? null) !== bookmark) {
          return;
        }
        if (this.live()) {
          const created = payload.success ? payload.entry?.created : undefined;
          if (created) {
            appConfig.update((c) => {
              const active = activeVaultEntry(c);
              if (active) active.last_backup_time = created;
              return c;
            });
            scheduledBackupFailure.update((f) =>
              f?.vaultPath === this.vaultPath && f.bookmarkId === bookmark ? null : f,
            );
          } else if (!payload.success) {
            this.fail(entry, payload.error ?? '');
          }
        }
        this.end();
      });
      if (!this.live()) {
        this.end();
        return;
      }
      await this.deps.createBackup(this.vaultPath);
    } catch (error) {
      console.error('Failed to start scheduled backup:', errorText(error));
      if (this.live()) this.fail(entry, errorText(error));
      this.end();
    }
  }

  private end(): void {
    this.listener?.();
    this.listener = null;
    this.inProgress = false;
  }

  /** Ends the timer and any listener. */
  stop(): void {
    this.stopped = true;
    if (this.timer !== null) clearInterval(this.timer);
    this.timer = null;
    this.end();
  }
}
