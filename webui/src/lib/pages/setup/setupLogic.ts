// The parts of the vault setup screen that do not draw: which saved vault is current, and
// where a mobile vault is created.
import type { AppConfig, VaultConfig } from '$lib/records';

/** Android's storage locations, in the order the selector offers them. */
export const ANDROID_LOCATIONS: ReadonlyArray<{ label: string; folder: string }> = [
  { label: 'Documents', folder: '/storage/emulated/0/Documents' },
  { label: 'Downloads', folder: '/storage/emulated/0/Download' },
  { label: 'Internal Storage', folder: '/storage/emulated/0' },
];
const DEFAULT_ANDROID_FOLDER = '/storage/emulated/0/Documents';

/** The folder an Android location names; "Custom" takes the typed path. */
export function locationFolder(label: string, customPath: string): string {
  if (label === 'Custom') return customPath.trim() || DEFAULT_ANDROID_FOLDER;
  return ANDROID_LOCATIONS.find((l) => l.label === label)?.folder ?? DEFAULT_ANDROID_FOLDER;
}

/** The folder a mobile vault is created at. */
export function targetPath(base: string, vaultName: string): string {
  return `${base.replace(/\/+$/, '')}/${vaultName.trim() || 'Orvelle'}`;
}

/** Whether a saved vault is the active one, by bookmark or else by exact path. */
export function isCurrentVault(vault: VaultConfig, config: AppConfig | null): boolean {
  if (!config) return false;
  if (vault.bookmark_id) return vault.bookmark_id === config.active_bookmark_id;
  return !config.active_bookmark_id && vault.path === config.active_vault;
}
