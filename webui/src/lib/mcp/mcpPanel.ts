// What the Integrations panel derives from the saved settings: the menu's options, each keyed by
// the vault's identity, and the vault the panel speaks about.
import {
  activeVaultIdentity,
  vaultIdentityKey,
  vaultIdentityOf,
} from '$lib/components/vault/vaultIdentity';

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

/** One option per saved vault, in the saved order: "<name> — <path>". */
export function vaultMenuOptions(vaults: PanelVault[]): { value: string; label: string }[] {
  return vaults.map((vault) => ({
    value: vaultIdentityKey(vaultIdentityOf(vault)),
    label: `${vault.name} — ${vault.path}`,
  }));
}

/** The saved vault the panel is about: the chosen one, else the active one, if it is saved. */
export function currentVault(config: PanelConfig | null, chosenKey: string): PanelVault | null {
  const key = chosenKey !== '' ? chosenKey : vaultIdentityKey(activeVaultIdentity(config));
  return config?.vaults.find((vault) => vaultIdentityKey(vaultIdentityOf(vault)) === key) ?? null;
}
