// The hosted schedules of a main page: the backup check every 300 s and the sync hooks
// (on open, the interval check every 60 s, 15 s after a save, and on request). Their commands
// may not exist on every build; a failure is logged or ignored and the page goes on.
import { get } from 'svelte/store';
import { createBackup, syncNow } from '$lib/commands';
import { listen } from '$lib/events';
import type { VaultConfig } from '$lib/records';
import { errorText, type UnlistenFn } from '$lib/shell';
import { activeVaultEntry, appConfig, syncState } from '$lib/stores';

export const BACKUP_CHECK_MS = 300_000;
export const SYNC_CHECK_MS = 60_000;
export const SYNC_AFTER_SAVE_MS = 15_000;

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

export class HostedSchedules {
  private timers: Array<ReturnType<typeof setInterval>> = [];
  private afterSave: ReturnType<typeof setTimeout> | null = null;
  private backupListener: UnlistenFn | null = null;
  private backupOutstanding = false;
  private stopped = false;

  constructor(
    private readonly vaultPath: string,
    private readonly isCurrent: () => boolean,
  ) {}

  private entry(): VaultConfig | null {
    return activeVaultEntry(get(appConfig));
  }

  private webdav(): VaultConfig | null {
    const entry = this.entry();
    return entry?.sync_provider === 'webdav' ? entry : null;
  }

  private sync(): void {
    if (!this.isCurrent() || get(syncState).running) return;
    syncNow().catch(() => {});
  }

  /** Starts the backup check: now and every 300 s. */
  startBackups(): void {
    void this.checkBackup();
    this.timers.push(setInterval(() => void this.checkBackup(), BACKUP_CHECK_MS));
  }

  /** Syncs on open when asked, then runs the interval check now and every 60 s. */
  async startSync(): Promise<void> {
    const entry = this.webdav();
    if (entry?.sync_on_open) await syncNow().catch(() => {});
    if (this.stopped || !this.isCurrent()) return;
    this.checkSyncInterval();
    this.timers.push(setInterval(() => this.checkSyncInterval(), SYNC_CHECK_MS));
  }

  /** A save finished: with sync on change, sync 15 s after the last one. */
  saveFinished(): void {
    if (!this.webdav()?.sync_on_change || this.stopped) return;
    if (this.afterSave !== null) clearTimeout(this.afterSave);
    this.afterSave = setTimeout(() => {
      this.afterSave = null;
      this.sync();
    }, SYNC_AFTER_SAVE_MS);
  }

  /** The sync action of the phone header. */
  syncNow(): void {
    if (this.webdav()) this.sync();
  }

  private checkSyncInterval(): void {
    const entry = this.webdav();
    if (!entry || !entry.sync_interval_minutes) return;
    if (isDue(entry.last_sync_time, entry.sync_interval_minutes * 60_000, Date.now())) this.sync();
  }

  private async checkBackup(): Promise<void> {
    if (!this.isCurrent() || this.backupOutstanding || this.stopped) return;
    const config = get(appConfig);
    const entry = this.entry();
    if (!config?.backup_enabled || !entry) return;
    if (!isDue(entry.last_backup_time, backupInterval(config.backup_frequency), Date.now())) return;
    this.backupOutstanding = true;
    const bookmark = entry.bookmark_id ?? null;
    try {
      this.backupListener = await listen('backup-done', (event) => {
        const payload = event.payload;
        if (payload.vault_path !== this.vaultPath || (payload.bookmark_id ?? null) !== bookmark) {
          return;
        }
        if (this.isCurrent() && payload.success && payload.entry?.created) {
          const created = payload.entry.created;
          appConfig.update((c) => {
            const active = activeVaultEntry(c);
            if (active) active.last_backup_time = created;
            return c;
          });
        }
        this.endBackup();
      });
      if (this.stopped) return this.endBackup();
      await createBackup(this.vaultPath);
    } catch (error) {
      console.error('Failed to start scheduled backup:', errorText(error));
      this.endBackup();
    }
  }

  private endBackup(): void {
    this.backupListener?.();
    this.backupListener = null;
    this.backupOutstanding = false;
  }

  /** Ends every timer and listener. */
  stop(): void {
    this.stopped = true;
    for (const timer of this.timers.splice(0)) clearInterval(timer);
    if (this.afterSave !== null) clearTimeout(this.afterSave);
    this.afterSave = null;
    this.endBackup();
  }
}
