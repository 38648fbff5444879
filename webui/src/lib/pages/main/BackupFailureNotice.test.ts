// The main page's word about a failed scheduled backup: shown for the active vault, closable.
import { fireEvent, render, screen } from '@testing-library/svelte';
import { afterEach, expect, it } from 'vitest';
import type { AppConfig } from '$lib/records';
import { appConfig } from '$lib/stores';
import BackupFailureNotice from './BackupFailureNotice.svelte';
import { scheduledBackupFailure } from './backupSchedule';

const VAULT = '/home/me/Notes';

afterEach(() => {
  scheduledBackupFailure.set(null);
  appConfig.set(null);
});

it('shows the failure of the active vault until closed, and a newer one again', async () => {
  appConfig.set({
    active_vault: VAULT,
    active_bookmark_id: null,
    vaults: [{ path: VAULT, bookmark_id: null }],
  } as unknown as AppConfig);
  const failure = { vaultPath: VAULT, bookmarkId: null, at: '2026-01-02T03:04:05Z', error: 'x' };
  scheduledBackupFailure.set({ ...failure, vaultPath: '/other' });
  render(BackupFailureNotice);
  expect(screen.queryByRole('alert')).toBeNull();
  scheduledBackupFailure.set(failure);
  expect((await screen.findByRole('alert')).textContent).toMatch(/failed: x/);
  await fireEvent.click(screen.getByRole('button', { name: 'Close' }));
  expect(screen.queryByRole('alert')).toBeNull();
  scheduledBackupFailure.set({ ...failure, error: 'again' });
  expect((await screen.findByRole('alert')).textContent).toMatch(/failed: again/);
});
