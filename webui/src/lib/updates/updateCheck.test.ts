import { get } from 'svelte/store';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { globalUpdateObj, updateAvailable } from '$lib/stores';
import {
  checkForDesktopUpdate,
  checkForMobileUpdate,
  isNewerVersion,
  startupUpdateCheck,
  updatesDisabledFor,
} from './updateCheck';

describe('isNewerVersion', () => {
  it.each([
    ['1.4', '1.3.8', true],
    ['1.3.8', '1.3.8', false],
    ['1.3.10', '1.3.9', true],
    ['2', '2.0.0', false],
    ['1.3.9', '1.3.10', false],
    ['2.0.0', '10.0.0', false],
    ['1.x.5', '1.2.4', true], // the part that is no number never decides
    ['1.x.3', '1.2.4', false],
  ])('%s against %s is %s', (candidate, current, newer) => {
    expect(isNewerVersion(candidate, current)).toBe(newer);
  });
});

describe('updatesDisabledFor', () => {
  it.each([
    ['native', false],
    ['deb', false],
    ['android', false],
    ['rpm', true],
    ['flatpak', true],
    ['', true],
  ])('%s → %s', (type, disabled) => expect(updatesDisabledFor(type)).toBe(disabled));
});

describe('update checks', () => {
  beforeEach(() => {
    updateAvailable.set(null);
    globalUpdateObj.set(null);
  });

  it('announces the version the updater found and keeps the handle', async () => {
    const handle = { version: '1.4.0', currentVersion: '1.3.8', body: 'Notes' };
    await checkForDesktopUpdate(() => Promise.resolve(handle));
    expect(get(updateAvailable)).toEqual({ version: '1.4.0', body: 'Notes' });
    expect(get(globalUpdateObj)).toBe(handle);
  });

  it('keeps an earlier announcement when a later check finds nothing or fails', async () => {
    await checkForDesktopUpdate(() => Promise.resolve({ version: '1.4.0' }));
    await checkForDesktopUpdate(() => Promise.resolve(null));
    await checkForDesktopUpdate(() => Promise.reject('This build has no update channel.'));
    expect(get(updateAvailable)).toEqual({ version: '1.4.0', body: '' });
  });

  it('runs no check at start for an install type the package manager updates', () => {
    const check = vi.fn(() => Promise.resolve());
    startupUpdateCheck('rpm', check);
    expect(check).not.toHaveBeenCalled();
    startupUpdateCheck('native', check);
    expect(check).toHaveBeenCalledTimes(1);
  });

  it('reads the mobile manifest and announces only a newer version', async () => {
    const manifest =
      (body: unknown, ok = true) =>
      () =>
        Promise.resolve(new Response(JSON.stringify(body), { status: ok ? 200 : 404 }));
    const running = () => Promise.resolve('1.3.8');
    await checkForMobileUpdate(manifest({ version: '1.3.8', notes: 'same' }), running);
    expect(get(updateAvailable)).toBeNull();
    await checkForMobileUpdate(manifest({ version: '1.5.0', notes: 'new' }, false), running);
    expect(get(updateAvailable)).toBeNull();
    await checkForMobileUpdate(manifest({ version: '1.5.0', notes: 'new' }), running);
    expect(get(updateAvailable)).toEqual({ version: '1.5.0', body: 'new' });
  });
});
