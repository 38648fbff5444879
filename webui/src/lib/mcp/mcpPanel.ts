// What the Integrations panel derives from the saved settings: vault references, the key that
// names a vault in the menu, the menu's options and the vault the panel speaks about.
import type { VaultRef } from '$lib/records';

/** The members of a saved vault the panel reads. */
export interface PanelVault {
  name: string;
  path: string;
  bookmark_id: string | null;
}

/** The members of the settings the panel reads. */
export interface PanelConfig {
  vaults: PanelVault[];
  active_vault: string | null;
  active_bookmark_id: string | null;
}

export function vaultRefOf(vault: PanelVault): VaultRef {
  return { path: vault.path, bookmarkId: vault.bookmark_id ?? null };
}

/** The active vault's reference, or null when none is active. */
export function activeVaultRef(config: PanelConfig | null): VaultRef | null {
  if (!config?.active_vault) return null;
  return { path: config.active_vault, bookmarkId: config.active_bookmark_id ?? null };
}

/** A reference as one text: the JSON of [path, bookmarkId], or "null" for none. */
export function vaultKey(ref: VaultRef | null): string {
  return ref ? JSON.stringify([ref.path, ref.bookmarkId]) : 'null';
}

/** One option per saved vault, in the saved order: "<name> — <path>". */
export function vaultMenuOptions(vaults: PanelVault[]): { value: string; label: string }[] {
  return vaults.map((vault) => ({
    value: vaultKey(vaultRefOf(vault)),
    label: `${vault.name} — ${vault.path}`,
  }));
}

/** The saved vault the panel is about: the chosen one, else the active one, if it is saved. */
export function currentVault(config: PanelConfig | null, chosenKey: string): PanelVault | null {
  const key = chosenKey !== '' ? chosenKey : vaultKey(activeVaultRef(config));
  return config?.vaults.find((vault) => vaultKey(vaultRefOf(vault)) === key) ?? null;
}
