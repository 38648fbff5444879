// What the Sync tab derives from the settings and the sync state, kept apart from the markup.
import type { VaultConfig } from '$lib/records';

export const INTERVALS = [
  { value: 0, label: 'Off' },
  { value: 5, label: '5 min' },
  { value: 15, label: '15 min' },
  { value: 30, label: '30 min' },
  { value: 60, label: '60 min' },
] as const;

/** One status line of the tab. */
export interface SyncStatus {
  type: 'success' | 'error' | 'info';
  text: string;
}

const FOLDER_REQUESTS = [1, 3, 6, 12];

/** The eight values the tab edits, read from the active vault's entry. */
export interface SyncValues {
  provider: string | null;
  url: string;
  username: string;
  password: string;
  syncOnOpen: boolean;
  syncOnChange: boolean;
  intervalMinutes: number;
  folderRequests: number;
}

export function readSyncValues(entry: VaultConfig | null): SyncValues {
  return {
    provider: entry?.sync_provider ?? null,
    url: entry?.webdav_url ?? '',
    username: entry?.webdav_username ?? '',
    password: entry?.webdav_password ?? '',
    syncOnOpen: entry?.sync_on_open ?? false,
    syncOnChange: entry?.sync_on_change ?? false,
    intervalMinutes: entry?.sync_interval_minutes ?? 0,
    folderRequests: entry?.sync_folder_requests ?? 0,
  };
}

/** "bookmark:<id>", "path:<vault>", or null without an active vault. */
export function vaultIdentity(
  activeVault: string | null | undefined,
  bookmarkId: string | null | undefined,
): string | null {
  if (bookmarkId) return `bookmark:${bookmarkId}`;
  if (activeVault) return `path:${activeVault}`;
  return null;
}

/** The folder-request buttons: 1, 3, 6, 12 and a stored other value, ascending. */
export function folderRequestOptions(stored: number): number[] {
  const values = new Set(FOLDER_REQUESTS);
  if (stored > 0) values.add(stored);
  return [...values].sort((a, b) => a - b);
}

/** The marked folder-request button: the stored value, or 6 for 0. */
export function markedFolderRequests(stored: number): number {
  return stored > 0 ? stored : 6;
}

/** True for a plain http:// address of another machine: the password would travel in clear. */
export function isInsecureUrl(url: string): boolean {
  let parsed: URL;
  try {
    parsed = new URL(url.trim());
  } catch {
    return false;
  }
  if (parsed.protocol !== 'http:') return false;
  const host = parsed.hostname.replace(/^\[|\]$/g, '').toLowerCase();
  return !(host === 'localhost' || host === '::1' || /^127\.\d+\.\d+\.\d+$/.test(host));
}

type Translate = (key: string, values?: Record<string, unknown>) => string;

/** The success line of a finished sync. */
export function summaryText(summary: Record<string, unknown>, t: Translate): string {
  const count = (key: string): number => {
    const value = summary[key];
    return typeof value === 'number' ? value : 0;
  };
  const parts: string[] = [];
  if (count('uploaded')) parts.push(t('sync.uploaded', { count: count('uploaded') }));
  if (count('downloaded')) parts.push(t('sync.downloaded', { count: count('downloaded') }));
  const deleted = count('deleted_local') + count('deleted_remote');
  if (deleted) parts.push(t('sync.deleted', { count: deleted }));
  if (count('conflicts')) parts.push(t('sync.conflicts', { count: count('conflicts') }));
  let text = parts.length ? t('sync.summary', { summary: parts.join(', ') }) : t('sync.upToDate');
  const skipped = summary['skipped'];
  if (Array.isArray(skipped) && skipped.length) {
    text += ' ' + t('sync.skipped', { names: skipped.join(', ') });
  }
  return text;
}
