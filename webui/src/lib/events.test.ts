import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  EVENT_NAMES,
  ListenerChain,
  eventMatchesVault,
  eventMatchesVaultRef,
  lifetimeListener,
  oneShotResult,
  isStoragePermissionError,
  vaultOpenFailureText,
} from './events';
import { listenerCount } from './shell';
import { installFakeHost } from './testing/fakeHost';

let host: ReturnType<typeof installFakeHost> | null = null;

afterEach(() => {
  host?.uninstall();
  host = null;
});

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('eventMatchesVault', () => {
  it.each([
    [{ vault_path: 'C:\\Vault' }, 'C:\\Vault', true],
    [{ vault_path: 'C:\\Vault\\' }, 'C:/Vault', true],
    [{ vault_path: '/home/u/notes/' }, '/home/u/notes', true],
    [{ vault_path: '/home/u/notes//' }, '/home/u/notes', true],
    [{ vault_path: '/home/u/Notes' }, '/home/u/notes', false],
    [{ vault_path: '/home/u/notes2' }, '/home/u/notes', false],
    [{ vault_path: 42 }, '/home/u/notes', false],
    [{}, '/home/u/notes', false],
    [null, '/home/u/notes', false],
    [{ vault_path: '/v' }, '', false],
    [{ vault_path: '/v' }, null, false],
  ])('%o against %o is %s', (payload, vault, expected) => {
    expect(eventMatchesVault(payload, vault)).toBe(expected);
  });
});

describe('eventMatchesVaultRef', () => {
  it.each([
    [{ vault_path: '/v', bookmark_id: null }, { path: '/v', bookmarkId: null }, true],
    [{ vault_path: '/v' }, { path: '/v/', bookmarkId: null }, true],
    [{ vault_path: '/v', bookmark_id: 'b1' }, { path: '/v', bookmarkId: 'b1' }, true],
    [{ vault_path: '/v', bookmark_id: 'b2' }, { path: '/v', bookmarkId: 'b1' }, false],
    [{ vault_path: '/v', bookmark_id: 'b1' }, { path: '/v', bookmarkId: null }, false],
    [{ vault_path: '/v' }, { path: '/v', bookmarkId: 'b1' }, false],
    [{ vault_path: '/w', bookmark_id: null }, { path: '/v', bookmarkId: null }, false],
    [{ vault_path: '/v' }, null, false],
  ])('%o against %o is %s', (payload, ref, expected) => {
    expect(eventMatchesVaultRef(payload, ref)).toBe(expected);
  });
});

describe('listener patterns', () => {
  it('lists the 21 events', () => {
    expect(new Set(EVENT_NAMES).size).toBe(21);
  });

  it('a component destroyed before its subscription resolves leaves no registration', async () => {
    host = installFakeHost();
    const handler = vi.fn();
    const listener = lifetimeListener('file-changed', handler);
    listener.dispose();
    await flush();
    expect(listenerCount('file-changed')).toBe(0);
    host.emit('file-changed', { vault_path: '/v' });
    expect(handler).not.toHaveBeenCalled();
  });

  it('a lifetime listener hears events until disposed', async () => {
    host = installFakeHost();
    const handler = vi.fn();
    const listener = lifetimeListener('vault-restored', handler);
    await flush();
    host.emit('vault-restored', { vault_path: '/v' });
    listener.dispose();
    host.emit('vault-restored', { vault_path: '/v' });
    expect(handler).toHaveBeenCalledTimes(1);
    expect(listenerCount('vault-restored')).toBe(0);
  });

  it('an awaited chain stops and removes the last registration once not current', async () => {
    host = installFakeHost();
    let current = true;
    const chain = new ListenerChain(() => current);
    await expect(chain.add('sync-done', () => {})).resolves.toBe(true);
    current = false;
    await expect(chain.add('sync-error', () => {})).resolves.toBe(false);
    expect(listenerCount('sync-done')).toBe(1);
    expect(listenerCount('sync-error')).toBe(0);
    chain.dispose();
    expect(listenerCount('sync-done')).toBe(0);
  });

  it('a one-shot listener skips other vaults and takes the first match only', async () => {
    host = installFakeHost();
    const shot = oneShotResult(
      'backup-done',
      (payload) => payload.vault_path === '/v',
      () => Promise.resolve(null),
    );
    await flush();
    host.emit('backup-done', { vault_path: '/other', success: false, error: 'x' });
    host.emit('backup-done', { vault_path: '/v', success: false, error: 'disk full' });
    host.emit('backup-done', { vault_path: '/v', success: true, entry: {} });
    await expect(shot.result).resolves.toEqual({
      status: 'done',
      payload: { vault_path: '/v', success: false, error: 'disk full' },
    });
    expect(listenerCount('backup-done')).toBe(0);
  });

  it('a one-shot listener whose command fails unlistens and rejects with the text', async () => {
    host = installFakeHost();
    const shot = oneShotResult(
      'restore-done',
      () => true,
      () => Promise.reject(new Error('Cannot find config directory')),
    );
    await expect(shot.result).rejects.toBe('Cannot find config directory');
    expect(listenerCount('restore-done')).toBe(0);
  });

  it('a one-shot listener cancelled by its component removes the registration', async () => {
    host = installFakeHost();
    const shot = oneShotResult(
      'sync-test-result',
      () => true,
      () => Promise.resolve(null),
    );
    await flush();
    shot.cancel();
    await expect(shot.result).resolves.toEqual({ status: 'cancelled' });
    expect(listenerCount('sync-test-result')).toBe(0);
  });

  it('subscribes before starting the work, so an instant outcome is not missed', async () => {
    host = installFakeHost();
    const emitter = host;
    const shot = oneShotResult(
      'ai-test-result',
      () => true,
      () => {
        emitter.emit('ai-test-result', { success: true, message: 'Connection successful' });
        return Promise.resolve(null);
      },
    );
    await expect(shot.result).resolves.toEqual({
      status: 'done',
      payload: { success: true, message: 'Connection successful' },
    });
  });
});

describe('isStoragePermissionError', () => {
  it.each([
    ['Permission denied (os error 13)', true],
    ['PERMISSION DENIED', true],
    ['os error 13', true],
    ['No such file or directory (os error 2)', false],
  ])('%s -> %s', (text, expected) => {
    expect(isStoragePermissionError(text)).toBe(expected);
  });
});

describe('vaultOpenFailureText', () => {
  const translate = (key: string) => `<${key}>`;
  it.each([
    [
      'Permission denied (os error 13)',
      true,
      '<ui.storage_permission_is_required_enable_file_access_for_orvelle__c2f181>',
    ],
    ['Permission denied (os error 13)', false, 'Permission denied (os error 13)'],
    ['Unknown vault', true, 'Unknown vault'],
  ])('%s on android %s -> %s', (error, android, expected) => {
    expect(vaultOpenFailureText(error, android, translate)).toBe(expected);
  });
});
