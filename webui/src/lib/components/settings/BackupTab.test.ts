import { fireEvent, render, screen, waitFor } from '@testing-library/svelte';
import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { AppConfig, BackupEntry } from '$lib/records';
import { appConfig } from '$lib/stores';
import { installFakeHost, type PostedMessage } from '$lib/testing/fakeHost';
import { scheduledBackupFailure } from '$lib/pages/main/backupSchedule';
import BackupTab from './BackupTab.svelte';
import { backupDate } from './vaultTabsModel';

const VAULT = '/home/me/Notes';
const entry = (name: string, created: string): BackupEntry => ({
  filename: name,
  path: `/backups/${name}`,
  size: 2048,
  created,
  other_vault: false,
});

const config = (overrides: Partial<AppConfig> = {}) =>
  ({
    active_vault: VAULT,
    active_bookmark_id: null,
    vaults: [{ path: VAULT, bookmark_id: null, last_backup_time: null }],
    backup_enabled: false,
    backup_frequency: '24h',
    backup_max_count: 10,
    backup_location: null,
    backup_include_attachments: false,
    ...overrides,
  }) as unknown as AppConfig;

describe('BackupTab', () => {
  let host: ReturnType<typeof installFakeHost>;
  let backups: BackupEntry[];
  const sent = (cmd: string) => host.posted.filter((m) => m.cmd === cmd);

  beforeEach(() => {
    backups = [];
    host = installFakeHost((m: PostedMessage) => {
      if (m.cmd === 'list_backups') return backups;
      if (m.cmd === 'plugin:event|listen') return 1;
      return null;
    });
    appConfig.set(config());
  });
  afterEach(() => host.uninstall());

  const show = () =>
    render(BackupTab, { onBeforeVaultSwitch: () => Promise.resolve(true), mobile: false });

  it('reports a finished backup, keeps its time and reloads the list', async () => {
    show();
    await waitFor(() => expect(sent('list_backups')).toHaveLength(1));
    await fireEvent.click(screen.getByRole('button', { name: 'Backup now' }));
    await waitFor(() => expect(sent('create_backup')).toHaveLength(1));
    expect(sent('create_backup')[0]?.args).toEqual({ vaultPath: VAULT });
    backups = [entry('orvelle-backup-a.zip', '2026-01-02T03:04:05+00:00')];
    // Another vault's event changes nothing.
    host.emit('backup-done', { vault_path: '/elsewhere', success: false, error: 'x' });
    expect(screen.getByRole('button', { name: /Backing up/ })).toBeDisabled();
    host.emit('backup-done', { vault_path: VAULT, success: true, entry: backups[0] });
    await screen.findByText('Backup created successfully');
    expect(get(appConfig)?.vaults[0]?.last_backup_time).toBe('2026-01-02T03:04:05+00:00');
    await waitFor(() => expect(screen.getAllByRole('listitem')).toHaveLength(1));
    expect(screen.getByRole('button', { name: 'Backup now' })).not.toBeDisabled();
  });

  it('shows the failure of a backup in words', async () => {
    show();
    await fireEvent.click(screen.getByRole('button', { name: 'Backup now' }));
    await waitFor(() => expect(sent('create_backup')).toHaveLength(1));
    host.emit('backup-done', { vault_path: VAULT, success: false, error: 'Disk full' });
    expect((await screen.findByRole('alert')).textContent).toContain('Backup failed: Disk full');
  });

  it('shows the last failed automatic backup of the active vault with its time', async () => {
    const failure = {
      vaultPath: VAULT,
      bookmarkId: null,
      at: '2026-01-02T03:04:05.000Z',
      error: 'Backup directory is not writable',
    };
    scheduledBackupFailure.set({ ...failure, vaultPath: '/elsewhere' });
    show();
    await waitFor(() => expect(sent('list_backups')).toHaveLength(1));
    expect(screen.queryByText(/automatic backup of/)).toBeNull();
    scheduledBackupFailure.set(failure);
    const shown = await screen.findByText(/The automatic backup of .* failed:/);
    expect(shown.textContent).toContain(backupDate(failure.at, 'en'));
    expect(shown.textContent).toContain('Backup directory is not writable');
    scheduledBackupFailure.set(null);
  });

  it('restores only after the confirmation and shows the outcome', async () => {
    backups = [entry('orvelle-backup-a.zip', '2026-01-02T03:04:05+00:00')];
    show();
    await fireEvent.click(await screen.findByRole('button', { name: 'Restore' }));
    const confirm = screen.getByRole('alertdialog');
    expect(sent('restore_backup')).toHaveLength(0);
    await fireEvent.click(confirm.querySelector('button.danger')!);
    await waitFor(() => expect(sent('restore_backup')).toHaveLength(1));
    expect(sent('restore_backup')[0]?.args).toEqual({
      vaultPath: VAULT,
      backupPath: '/backups/orvelle-backup-a.zip',
    });
    host.emit('restore-done', {
      vault_path: VAULT,
      success: false,
      error:
        'Restore failed: x; rollback incomplete (originals retained in /home/me/.orvelle-restore-Ab12Cd): y',
    });
    const alert = await screen.findByRole('alert');
    expect(alert.textContent).toContain('/home/me/.orvelle-restore-Ab12Cd');
  });

  it('cancels a restore with the Cancel button and sends nothing', async () => {
    backups = [entry('orvelle-backup-a.zip', '2026-01-02T03:04:05+00:00')];
    show();
    await fireEvent.click(await screen.findByRole('button', { name: 'Restore' }));
    await fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(screen.queryByRole('alertdialog')).toBeNull();
    expect(sent('restore_backup')).toHaveLength(0);
  });

  it('does not reach the core when the open note cannot be saved', async () => {
    render(BackupTab, { onBeforeVaultSwitch: () => Promise.resolve(false), mobile: false });
    await fireEvent.click(screen.getByRole('button', { name: 'Backup now' }));
    expect((await screen.findByRole('alert')).textContent).toContain(
      'Save the current note before creating a backup.',
    );
    expect(sent('create_backup')).toHaveLength(0);
  });

  it('sends every automatic setting with one change, and marks no unknown frequency', async () => {
    appConfig.set(config({ backup_frequency: '7d' }));
    show();
    const group = screen.getByRole('group', { name: 'Backup frequency' });
    expect(group.querySelectorAll('[aria-pressed="true"]')).toHaveLength(0);
    await fireEvent.click(screen.getByRole('button', { name: '20' }));
    await waitFor(() => expect(sent('set_backup_settings')).toHaveLength(1));
    expect(sent('set_backup_settings')[0]?.args).toEqual({
      enabled: false,
      frequency: '7d',
      maxCount: 20,
      location: null,
      includeAttachments: false,
    });
  });

  it('a switch of vault while a backup runs ends it; the old vault event changes nothing', async () => {
    show();
    await fireEvent.click(screen.getByRole('button', { name: 'Backup now' }));
    await waitFor(() => expect(sent('create_backup')).toHaveLength(1));
    appConfig.set(config({ active_vault: '/home/me/Other' }));
    await waitFor(() =>
      expect(screen.getByRole('button', { name: 'Backup now' })).not.toBeDisabled(),
    );
    host.emit('backup-done', { vault_path: VAULT, success: true, entry: entry('a', 'b') });
    await new Promise((r) => setTimeout(r, 20));
    expect(screen.queryByText('Backup created successfully')).toBeNull();
  });
});
