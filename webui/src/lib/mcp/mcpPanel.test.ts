import { describe, expect, it } from 'vitest';
import { activeVaultIdentity, vaultIdentityKey } from '$lib/components/vault/vaultIdentity';
import { currentVault, vaultMenuOptions, type PanelConfig } from './mcpPanel';

const config = (overrides: Partial<PanelConfig> = {}): PanelConfig => ({
  vaults: [
    { name: 'Notes', path: '/home/me/Notes', bookmark_id: null },
    { name: 'Work', path: '/srv/work', bookmark_id: 'bm-1' },
  ],
  active_vault: '/home/me/Notes',
  active_bookmark_id: null,
  ...overrides,
});

describe('the Integrations panel model', () => {
  it('keys a vault by its path and bookmark, and none as "null"', () => {
    expect(vaultIdentityKey({ path: '/a', bookmarkId: null })).toBe('["/a",null]');
    expect(vaultIdentityKey({ path: '/a', bookmarkId: 'b' })).toBe('["/a","b"]');
    expect(vaultIdentityKey(null)).toBe('null');
    expect(activeVaultIdentity(config({ active_vault: '' }))).toBeNull();
  });

  it('lists every saved vault as its name, an em dash and its path', () => {
    expect(vaultMenuOptions(config().vaults)).toEqual([
      { value: '["/home/me/Notes",null]', label: 'Notes — /home/me/Notes' },
      { value: '["/srv/work","bm-1"]', label: 'Work — /srv/work' },
    ]);
  });

  it.each([
    ['the active vault when nothing is chosen', config(), '', 'Notes'],
    ['the chosen vault over the active one', config(), '["/srv/work","bm-1"]', 'Work'],
    // The bookmark is part of the identity: the same folder without it is another vault.
    ['no vault when the bookmark differs', config({ active_vault: '/srv/work' }), '', null],
    ['no vault when the active one is not saved', config({ active_vault: '/elsewhere' }), '', null],
    ['no vault without settings', null, '', null],
  ])('finds %s', (_name, settings, chosen, expected) => {
    expect(currentVault(settings, chosen)?.name ?? null).toBe(expected);
  });
});
