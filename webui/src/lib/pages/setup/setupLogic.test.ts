import { describe, expect, it } from 'vitest';
import type { AppConfig, VaultConfig } from '$lib/records';
import { isCurrentVault, locationFolder, targetPath } from './setupLogic';

describe('vault setup helpers', () => {
  it.each([
    ['Documents', '', '/storage/emulated/0/Documents'],
    ['Downloads', '', '/storage/emulated/0/Download'],
    ['Internal Storage', '', '/storage/emulated/0'],
    ['Custom', '  /sdcard/notes ', '/sdcard/notes'],
    ['Custom', '   ', '/storage/emulated/0/Documents'],
    ['Elsewhere', '', '/storage/emulated/0/Documents'],
  ])('%s with %j is %s', (label, custom, folder) => {
    expect(locationFolder(label, custom)).toBe(folder);
  });

  it.each([
    ['/docs/', ' Work ', '/docs/Work'],
    ['/docs', '  ', '/docs/Orvelle'],
  ])('creates in %s named %j at %s', (base, name, path) => {
    expect(targetPath(base, name)).toBe(path);
  });

  it.each([
    [{ path: '/a', bookmark_id: null }, { active_vault: '/a', active_bookmark_id: null }, true],
    [{ path: '/a', bookmark_id: null }, { active_vault: '/a/', active_bookmark_id: null }, false],
    [{ path: '/a', bookmark_id: null }, { active_vault: '/a', active_bookmark_id: 'b' }, false],
    [{ path: '/x', bookmark_id: 'b' }, { active_vault: '/a', active_bookmark_id: 'b' }, true],
    [{ path: '/a', bookmark_id: 'c' }, { active_vault: '/a', active_bookmark_id: null }, false],
  ])('%j is current under %j: %s', (vault, config, current) => {
    expect(isCurrentVault(vault as VaultConfig, config as AppConfig)).toBe(current);
  });
});
