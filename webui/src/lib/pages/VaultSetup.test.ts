import { fireEvent, render, screen, waitFor } from '@testing-library/svelte';
import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { AppConfig, VaultConfig } from '$lib/records';
import { appConfig, vaultReady } from '$lib/stores';
import { installFakeHost, type PostedMessage } from '$lib/testing/fakeHost';
import VaultSetup from './VaultSetup.svelte';

const DESKTOP = { mobile: false, android: false, ios: false };
const ANDROID = { mobile: true, android: true, ios: false };
const IOS = { mobile: true, android: false, ios: true };

const vault = (path: string, bookmark_id: string | null = null) =>
  ({ path, name: path.split('/').pop(), bookmark_id }) as VaultConfig;
const settings = (active: string | null, vaults: VaultConfig[]) =>
  ({ active_vault: active, active_bookmark_id: null, vaults }) as AppConfig;

describe('VaultSetup', () => {
  let host: ReturnType<typeof installFakeHost>;
  let reply: (m: PostedMessage) => unknown;

  beforeEach(() => {
    reply = () => null;
    host = installFakeHost((m) => reply(m));
    appConfig.set(null);
    vaultReady.set(false);
  });
  afterEach(() => host.uninstall());

  it('opens the folder the dialog answers as a new vault', async () => {
    reply = (m) => {
      if (m.cmd === 'plugin:dialog|open') return '/home/me/Notes';
      if (m.cmd === 'open_vault') return settings('/home/me/Notes', [vault('/home/me/Notes')]);
    };
    render(VaultSetup, { platform: DESKTOP });
    await fireEvent.click(screen.getByRole('button', { name: 'Open Notes Folder' }));
    await waitFor(() => expect(get(vaultReady)).toBe(true));
    expect(host.posted.map((m) => m.cmd)).toEqual(['plugin:dialog|open', 'open_vault']);
    expect(host.posted[0]!.args).toEqual({
      options: { directory: true, multiple: false, title: 'Choose Notes Folder' },
    });
    expect(host.posted[1]!.args).toEqual({
      path: '/home/me/Notes',
      requireExisting: false,
      expected: null,
    });
    expect(get(appConfig)?.active_vault).toBe('/home/me/Notes');
  });

  it('does nothing when the dialog is cancelled', async () => {
    render(VaultSetup, { platform: DESKTOP });
    await fireEvent.click(screen.getByRole('button', { name: 'Open Notes Folder' }));
    await waitFor(() => expect(host.posted).toHaveLength(1));
    expect(screen.queryByRole('alert')).toBeNull();
    expect(get(vaultReady)).toBe(false);
  });

  it('shows the start-up error and hides Back after a failed start', () => {
    appConfig.set(settings('/gone', [vault('/gone')]));
    render(VaultSetup, { platform: DESKTOP, initialError: 'Could not open the last vault: x' });
    expect(screen.getByRole('alert')).toHaveTextContent('Could not open the last vault: x');
    expect(screen.queryByRole('button', { name: 'Back' })).toBeNull();
  });

  it('reopens a saved vault, and shows a refusal in words', async () => {
    appConfig.set(settings(null, [vault('/a')]));
    reply = (m) => {
      if (m.cmd === 'open_vault') throw 'The folder does not exist.';
    };
    render(VaultSetup, { platform: DESKTOP });
    await fireEvent.click(screen.getByRole('button', { name: /^a/ }));
    expect(await screen.findByRole('alert')).toHaveTextContent('The folder does not exist.');
    expect(host.posted[0]).toEqual({
      cmd: 'open_vault',
      args: { path: '/a', requireExisting: true, expected: null },
    });
  });

  it('forgets the current vault and leaves the main page', async () => {
    appConfig.set(settings('/a', [vault('/a'), vault('/b')]));
    vaultReady.set(true);
    reply = (m) => (m.cmd === 'get_app_config' ? settings(null, [vault('/b')]) : null);
    render(VaultSetup, { platform: DESKTOP });
    expect(screen.getByText('Current')).toBeInTheDocument();
    const removes = screen.getAllByRole('button', { name: 'Remove from list' });
    await fireEvent.click(removes[0]!);
    await waitFor(() => expect(get(vaultReady)).toBe(false));
    expect(host.posted[0]).toEqual({ cmd: 'remove_vault', args: { path: '/a', bookmarkId: null } });
    expect(screen.getAllByRole('button', { name: 'Remove from list' })).toHaveLength(1);
  });

  it('goes back to the active vault without the core', async () => {
    appConfig.set(settings('/a', [vault('/a')]));
    render(VaultSetup, { platform: DESKTOP });
    await fireEvent.click(screen.getByRole('button', { name: 'Back' }));
    expect(get(vaultReady)).toBe(true);
    expect(host.posted).toHaveLength(0);
  });

  it('creates the Android vault in the chosen location', async () => {
    reply = (m) => (m.cmd === 'open_vault' ? settings('/x', [vault('/x')]) : null);
    render(VaultSetup, { platform: ANDROID });
    expect(screen.queryByRole('button', { name: 'Close' })).toBeNull();
    await fireEvent.click(screen.getByRole('button', { name: 'Downloads' }));
    expect(screen.getByRole('button', { name: 'Downloads' })).toHaveAttribute(
      'aria-pressed',
      'true',
    );
    await fireEvent.input(screen.getByPlaceholderText('Orvelle'), { target: { value: 'Work' } });
    expect(screen.getByText('/storage/emulated/0/Download/Work')).toBeInTheDocument();
    await fireEvent.click(screen.getByRole('button', { name: 'Get Started' }));
    await waitFor(() => expect(host.posted).toHaveLength(1));
    expect(host.posted[0]!.args).toMatchObject({ path: '/storage/emulated/0/Download/Work' });
  });

  it('names a denied Android folder as a missing permission', async () => {
    reply = () => {
      throw 'Permission denied (os error 13)';
    };
    render(VaultSetup, { platform: ANDROID });
    await fireEvent.click(screen.getByRole('button', { name: 'Get Started' }));
    expect(await screen.findByRole('alert')).toHaveTextContent('Storage permission is required');
  });

  it('offers the Files picker on iOS and stays quiet when it is cancelled', async () => {
    render(VaultSetup, { platform: IOS });
    expect(screen.getByRole('button', { name: 'Use Local Folder' })).toBeInTheDocument();
    await fireEvent.click(screen.getByRole('button', { name: 'Choose Folder in Files' }));
    await waitFor(() => expect(host.posted.map((m) => m.cmd)).toEqual(['choose_external_vault']));
    expect(screen.queryByRole('alert')).toBeNull();
    expect(get(vaultReady)).toBe(false);
  });

  it('takes over the close request and closes through the core', async () => {
    render(VaultSetup, { platform: DESKTOP });
    await Promise.resolve();
    expect(host.requestClose()).toBe(true);
    await waitFor(() => expect(host.posted.map((m) => m.cmd)).toEqual(['complete_window_close']));
  });
});
