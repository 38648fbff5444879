// The hosted schedules of a main page: the backup check every 300 s and the sync hooks
// (on open, the interval check every 60 s, 15 s after a save, and on request). Their commands
// may not exist on every build; a failure is logged or ignored and the page goes on.
import { get } from 'svelte/store';
import { syncNow } from '$lib/commands';
import type { VaultConfig } from '$lib/records';
import { activeVaultEntry, appConfig, syncState } from '$lib/stores';
import { BackupSchedule, isDue } from './backupSchedule';

export { BACKUP_CHECK_MS, backupInterval, isDue } from './backupSchedule';
export const SYNC_CHECK_MS = 60_000;
export const SYNC_AFTER_SAVE_MS = 15_000;

export class HostedSchedules {
  private timers: Array<ReturnType<typeof setInterval>> = [];
  private afterSave: ReturnType<typeof setTimeout> | null = null;
  private stopped = false;
  private readonly backups: BackupSchedule;

  constructor(
    vaultPath: string,
    private readonly isCurrent: () => boolean,
  ) {
    this.backups = new BackupSchedule(vaultPath, isCurrent);
  }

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
    if (!this.stopped) this.backups.start();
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

  /** Ends every timer and listener. */
  stop(): void {
    this.stopped = true;
    for (const timer of this.timers.splice(0)) clearInterval(timer);
    if (this.afterSave !== null) clearTimeout(this.afterSave);
    this.afterSave = null;
    this.backups.stop();
  }
}
