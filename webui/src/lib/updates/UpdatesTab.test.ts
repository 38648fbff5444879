import { fireEvent, render, screen, waitFor } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { globalUpdateObj, installType, updateAvailable } from '$lib/stores';
import { installFakeHost, type PostedMessage } from '$lib/testing/fakeHost';
import { RELEASE_PAGE_URL } from './updateCheck';
import UpdatesTab from './UpdatesTab.svelte';

describe('UpdatesTab', () => {
  let host: ReturnType<typeof installFakeHost>;
  let check: () => unknown;
  const sent = (cmd: string) => host.posted.filter((m) => m.cmd === cmd);

  beforeEach(() => {
    check = () => {
      throw 'This build has no update channel. New releases are on the release page.';
    };
    host = installFakeHost((m: PostedMessage) => {
      if (m.cmd === 'plugin:app|version') return '1.3.8';
      if (m.cmd === 'plugin:updater|check') return check();
      return null;
    });
    installType.set('native');
    updateAvailable.set(null);
    globalUpdateObj.set(null);
  });
  afterEach(() => host.uninstall());

  it('shows the running version and, for a source build, links to the release page', async () => {
    render(UpdatesTab);
    await screen.findByText('v1.3.8');
    expect(screen.getByRole('heading', { name: 'Current Version' })).toBeInTheDocument();
    await fireEvent.click(screen.getByRole('button', { name: 'Download' }));
    expect(sent('open_url')[0]?.args).toEqual({ url: RELEASE_PAGE_URL });
    expect(screen.queryByRole('button', { name: /Download & Install/ })).toBeNull();
  });

  it('reports a check that fails in words and takes no update from it', async () => {
    render(UpdatesTab);
    await fireEvent.click(screen.getByRole('button', { name: 'Check for Updates' }));
    expect((await screen.findByRole('alert')).textContent).toContain(
      'Failed to check: This build has no update channel.',
    );
    expect(screen.queryByText('Update Available')).toBeNull();
    expect(screen.getByRole('button', { name: 'Check for Updates' })).not.toBeDisabled();
  });

  it('shows an update found at start and clears it when a new check finds none', async () => {
    updateAvailable.set({ version: '1.4.0', body: 'Faster lists.\nFewer bugs.' });
    check = () => null;
    render(UpdatesTab);
    expect(screen.getByText('Update Available')).toBeInTheDocument();
    expect(screen.getByText('1.4.0').tagName).toBe('STRONG');
    expect(screen.getByText(/Faster lists\./).textContent).toBe('Faster lists.\nFewer bugs.');
    await fireEvent.click(screen.getByRole('button', { name: 'Check for Updates' }));
    await screen.findByText('You are on the latest version.');
    expect(screen.queryByText('Update Available')).toBeNull();
  });

  it('takes over an update the start-up check finds while the tab is open', async () => {
    render(UpdatesTab);
    await screen.findByText('v1.3.8');
    expect(screen.queryByText('Update Available')).toBeNull();
    updateAvailable.set({ version: '1.4.1', body: 'Late news.' });
    globalUpdateObj.set({ version: '1.4.1', body: 'Late news.', date: '2027-02-03T00:00:00Z' });
    await screen.findByText('Update Available');
    expect(screen.getByText('1.4.1').tagName).toBe('STRONG');
    expect(screen.getByText('Late news.')).toBeInTheDocument();
  });

  it('announces what a check finds', async () => {
    check = () => ({ version: '1.5.0', body: '', date: '2027-01-02T00:00:00Z' });
    render(UpdatesTab);
    await fireEvent.click(screen.getByRole('button', { name: 'Check for Updates' }));
    await screen.findByText('Version 1.5.0 is available!');
    expect(screen.getByText('1.5.0').tagName).toBe('STRONG');
  });

  it.each([
    ['deb', 'sudo apt update && sudo apt upgrade orvelle-notes'],
    ['aur', 'yay -Syu orvelle'],
  ])('gives the %s command for a known update and no download', (type, command) => {
    installType.set(type);
    updateAvailable.set({ version: '1.4.0', body: '' });
    render(UpdatesTab);
    expect(screen.getByText(command).tagName).toBe('CODE');
    expect(screen.queryByRole('button', { name: /Download/ })).toBeNull();
  });

  it('leaves an install of the package manager to it: no check at all', async () => {
    installType.set('flatpak');
    render(UpdatesTab);
    await screen.findByText('v1.3.8');
    expect(screen.getByText(/installed through your system package manager/)).toBeInTheDocument();
    expect(screen.queryByRole('button')).toBeNull();
    await waitFor(() => expect(sent('plugin:updater|check')).toEqual([]));
  });
});
