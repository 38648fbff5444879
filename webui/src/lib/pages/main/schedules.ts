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
export const SYNC_BACKOFF_MAX_MS = 3_600_000;

/** How long the automatic sync waits after `failures` failed runs in a row. */
export function syncBackoff(failures: number): number {
  if (failures <= 0) return 0;
  return Math.min(SYNC_CHECK_MS * 2 ** (failures - 1), SYNC_BACKOFF_MAX_MS);
}

/** The settings a login depends on; a refused login is not retried until they change. */
function credentialsKey(entry: VaultConfig): string {
  return JSON.stringify([entry.webdav_url, entry.webdav_username, entry.webdav_password]);
}

export class HostedSchedules {
  private timers: Array<ReturnType<typeof setInterval>> = [];
  private afterSave: ReturnType<typeof setTimeout> | null = null;
  private stopped = false;
  private readonly backups: BackupSchedule;
  // Failed runs in a row, when the last one ended, and the login the server refused.
  private failures = 0;
  private lastFailure = 0;
  private refusedLogin: string | null = null;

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

  /** Whether the schedule may start a sync on its own now; a user's request always may. */
  private automaticAllowed(entry: VaultConfig, now: number): boolean {
    if (this.refusedLogin !== null) {
      if (this.refusedLogin === credentialsKey(entry)) return false;
      this.refusedLogin = null;
      this.failures = 0;
    }
    return now - this.lastFailure >= syncBackoff(this.failures);
  }

  /** A sync of this page's vault failed: back off, and after a refused login wait for new settings. */
  syncFailed(error: string): void {
    this.failures += 1;
    this.lastFailure = Date.now();
    const entry = this.webdav();
    if (entry && error.startsWith('Authentication failed'))
      this.refusedLogin = credentialsKey(entry);
  }

  /** A sync of this page's vault finished. */
  syncSucceeded(): void {
    this.failures = 0;
    this.refusedLogin = null;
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
      const entry = this.webdav();
      if (entry && this.refusedLogin !== credentialsKey(entry)) this.sync();
    }, SYNC_AFTER_SAVE_MS);
  }

  /** The sync action of the phone header. */
  syncNow(): void {
    if (this.webdav()) this.sync();
  }

  private checkSyncInterval(): void {
    const entry = this.webdav();
    if (!entry || !entry.sync_interval_minutes) return;
    const now = Date.now();
    if (!this.automaticAllowed(entry, now)) return;
    if (isDue(entry.last_sync_time, entry.sync_interval_minutes * 60_000, now)) this.sync();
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
