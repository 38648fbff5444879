// Which vault is which: a folder plus the bookmark of an external vault. Shared by the main
// page, the title bar and the switcher.
import type { AppConfig, VaultConfig, VaultIdentity } from '$lib/records';

export type { VaultIdentity };

/** The identity of a saved vault. */
export function vaultIdentityOf(vault: Pick<VaultConfig, 'path' | 'bookmark_id'>): VaultIdentity {
  return { path: vault.path, bookmarkId: vault.bookmark_id ?? null };
}

/** The identity of the active vault, or null without one. */
export function activeVaultIdentity(
  config: Pick<AppConfig, 'active_vault' | 'active_bookmark_id'> | null | undefined,
): VaultIdentity | null {
  if (!config?.active_vault) return null;
  return { path: config.active_vault, bookmarkId: config.active_bookmark_id ?? null };
}

/** A text that is equal exactly for equal identities. */
export function vaultIdentityKey(identity: VaultIdentity | null | undefined): string {
  if (!identity) return 'null';
  return JSON.stringify([identity.path, identity.bookmarkId ?? null]);
}

/** Whether two identities name the same vault; a bookmark decides when either has one. */
export function sameVault(
  a: VaultIdentity | null | undefined,
  b: VaultIdentity | null | undefined,
): boolean {
  if (!a || !b) return !a && !b;
  if (a.bookmarkId || b.bookmarkId) return !!a.bookmarkId && a.bookmarkId === b.bookmarkId;
  return a.path === b.path;
}

/** The last segment of a folder path, with either separator. */
export function lastPathSegment(path: string): string {
  const trimmed = path.replace(/\\/g, '/').replace(/\/+$/, '');
  return trimmed.slice(trimmed.lastIndexOf('/') + 1);
}

/** The name a vault is shown by: its name, else its folder's name, else its path. */
export function vaultDisplayName(vault: VaultConfig): string {
  const name = (vault.name ?? '').trim();
  if (name !== '') return name;
  return lastPathSegment(vault.path) || vault.path;
}

// The later of two stored instants: the current one wins only when it is set and the other
// is empty or earlier.
function later(current: string | null, answered: string | null): string | null {
  if (current && (!answered || Date.parse(current) > Date.parse(answered))) return current;
  return answered;
}

/**
 * The interface's settings after an activation: the active vault and the vault list come from
 * the core's answer; each vault keeps the later sync and backup times; the rest stays.
 */
export function mergeActivatedConfig(current: AppConfig | null, answer: AppConfig): AppConfig {
  if (current === null) return answer;
  const vaults = answer.vaults.map((vault) => {
    const mine = current.vaults.find((v) => sameVault(vaultIdentityOf(v), vaultIdentityOf(vault)));
    if (!mine) return vault;
    return {
      ...vault,
      last_sync_time: later(mine.last_sync_time, vault.last_sync_time),
      last_backup_time: later(mine.last_backup_time, vault.last_backup_time),
    };
  });
  return {
    ...current,
    active_vault: answer.active_vault,
    active_bookmark_id: answer.active_bookmark_id,
    vaults,
  };
}
