import { describe, expect, it } from 'vitest';
import type { AppConfig, VaultConfig } from '$lib/records';
import {
  mergeActivatedConfig,
  sameVault,
  vaultDisplayName,
  vaultIdentityKey,
} from './vaultIdentity';

const id = (path: string, bookmarkId: string | null = null) => ({ path, bookmarkId });

describe('vault identity', () => {
  it.each([
    [id('/a'), id('/a'), true],
    [id('/a'), id('/A'), false],
    [id('/a'), id('/a/'), false],
    [id('/a', 'x'), id('/a'), false],
    [id('/a', 'x'), id('/b', 'x'), true],
    [id('/a', 'x'), id('/a', 'y'), false],
    [null, null, true],
    [null, id('/a'), false],
  ])('sameVault(%j, %j) is %s', (a, b, expected) => {
    expect(sameVault(a, b)).toBe(expected);
    expect(sameVault(b, a)).toBe(expected);
  });

  it.each([
    [{ name: ' Work ', path: '/x/y' }, 'Work'],
    [{ name: '  ', path: 'C:\\Users\\me\\Notes\\' }, 'Notes'],
    [{ name: '', path: '/' }, '/'],
  ])('shows %j as %s', (vault, expected) => {
    expect(vaultDisplayName(vault as VaultConfig)).toBe(expected);
  });

  it('keys identities by path and bookmark', () => {
    expect(vaultIdentityKey(null)).toBe('null');
    expect(vaultIdentityKey(id('/a'))).toBe('["/a",null]');
    expect(vaultIdentityKey(id('/a', 'b'))).not.toBe(vaultIdentityKey(id('/a')));
  });

  it('keeps the later sync and backup times and the interface settings', () => {
    const mine = {
      theme: 'dark',
      active_vault: '/a',
      active_bookmark_id: null,
      vaults: [
        {
          path: '/a',
          bookmark_id: null,
          last_sync_time: '2026-01-02T00:00:00Z',
          last_backup_time: null,
        },
        {
          path: '/b',
          bookmark_id: null,
          last_sync_time: '2026-01-01T00:00:00Z',
          last_backup_time: '2026-03-01T00:00:00Z',
        },
      ],
    } as unknown as AppConfig;
    const answer = {
      theme: 'light',
      active_vault: '/b',
      active_bookmark_id: null,
      vaults: [
        {
          path: '/b',
          bookmark_id: null,
          last_sync_time: '2026-02-01T00:00:00Z',
          last_backup_time: '2026-01-01T00:00:00Z',
        },
        {
          path: '/a',
          bookmark_id: null,
          last_sync_time: null,
          last_backup_time: '2026-01-05T00:00:00Z',
        },
        { path: '/c', bookmark_id: null, last_sync_time: null, last_backup_time: null },
      ],
    } as unknown as AppConfig;
    const merged = mergeActivatedConfig(mine, answer);
    expect(merged.theme).toBe('dark');
    expect(merged.active_vault).toBe('/b');
    expect(merged.vaults.map((v) => [v.path, v.last_sync_time, v.last_backup_time])).toEqual([
      ['/b', '2026-02-01T00:00:00Z', '2026-03-01T00:00:00Z'],
      ['/a', '2026-01-02T00:00:00Z', '2026-01-05T00:00:00Z'],
      ['/c', null, null],
    ]);
    expect(mergeActivatedConfig(null, answer)).toBe(answer);
  });
});
