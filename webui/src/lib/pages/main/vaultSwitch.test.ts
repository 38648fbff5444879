// The main page's vault switch: the open note is saved and held first, a newer navigation or
// an unsaved note without an editor blocks it, and the page goes back to work when it ends.
import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { nextNavigationToken } from '$lib/navigationToken';
import type { AppConfig } from '$lib/records';
import { activeNotePath, appConfig, editorDirty, showSettings, vaultReady } from '$lib/stores';
import type { EditorApi } from './editorApi';
import { createVaultSwitch, type VaultSwitchHost } from './vaultSwitch';

const VAULT = '/home/me/Notes';

function fixture(editor: Partial<EditorApi> | null, overrides: Partial<VaultSwitchHost> = {}) {
  const calls: string[] = [];
  const host: VaultSwitchHost = {
    phoneOrTablet: false,
    tornDown: () => false,
    isCurrent: () => true,
    setSwitching: (flag) => calls.push(`switching:${flag}`),
    takeToken: () => nextNavigationToken(),
    editor: () => editor as EditorApi | null,
    saveState: () => {
      calls.push('save');
      return Promise.resolve();
    },
    voidOpenNoteRefresh: () => calls.push('void-refresh'),
    runPendingFiles: () => calls.push('pending'),
    refreshOpenNote: (path) => calls.push(`refresh:${path}`),
    ...overrides,
  };
  return { calls, actions: createVaultSwitch(host) };
}

describe('createVaultSwitch', () => {
  beforeEach(() => {
    appConfig.set({
      active_vault: VAULT,
      active_bookmark_id: null,
      vaults: [{ path: VAULT, bookmark_id: null }],
    } as unknown as AppConfig);
    vaultReady.set(true);
    showSettings.set(true);
    editorDirty.set(false);
    activeNotePath.set(`${VAULT}/a.md`);
  });
  afterEach(() => {
    appConfig.set(null);
    activeNotePath.set(null);
  });

  it('holds the editor, saves, leaves, releases, then resumes the page', async () => {
    const order: string[] = [];
    const editor = {
      beginPathMutation: vi.fn(() => {
        order.push('hold');
        return Promise.resolve(() => void order.push('release'));
      }),
    };
    const { calls, actions } = fixture(editor);
    expect(await actions.manage()).toBe('done');
    await Promise.resolve();
    expect(order).toEqual(['hold', 'release']);
    expect(get(vaultReady)).toBe(false);
    expect(get(showSettings)).toBe(false);
    expect(calls).toEqual([
      'switching:true',
      'void-refresh',
      'save',
      'switching:false',
      `refresh:${VAULT}/a.md`,
      'pending',
    ]);
  });

  it('is blocked by an unsaved note without an editor', async () => {
    editorDirty.set(true);
    const { calls, actions } = fixture(null);
    expect(await actions.manage()).toBe('blocked');
    expect(calls).not.toContain('save');
    expect(get(vaultReady)).toBe(true);
  });

  it('releases the hold and stops when a newer navigation takes over', async () => {
    const release = vi.fn();
    const editor = {
      beginPathMutation: vi.fn(() => {
        nextNavigationToken();
        return Promise.resolve(release);
      }),
    };
    const { calls, actions } = fixture(editor);
    expect(await actions.manage()).toBe('blocked');
    expect(release).toHaveBeenCalledTimes(1);
    expect(calls).not.toContain('save');
    expect(get(vaultReady)).toBe(true);
  });

  it('does nothing to a page already torn down', async () => {
    const { calls, actions } = fixture(
      { beginPathMutation: () => Promise.resolve(() => {}) },
      {
        tornDown: () => true,
      },
    );
    expect(await actions.manage()).toBe('done');
    expect(calls).toEqual(['save']);
    expect(get(vaultReady)).toBe(true);
  });
});
