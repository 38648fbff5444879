// Backups as a person uses them from Settings: Backup now, then restore that backup after a
// change and a deletion, and undo the restore through the archive the restore wrote first.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { freshHome, waitFor } from '../lib/app.mjs';
import { makeVault, noteText, screenshot, startOnVault, writeSettings } from '../lib/ui.mjs';

const rows = (browser) => browser.$$('[role="dialog"] .backup-list li');

// Waits until the dialog's status line says `text`.
async function statusSays(browser, text) {
  await waitFor(
    async () => {
      const line = await browser.$('[role="dialog"] [role="status"]');
      return (await line.isExisting()) && (await line.getText()).includes(text);
    },
    { timeout: 30_000 },
  );
}

async function restoreRow(browser, index) {
  const list = await rows(browser);
  await list[index].$('button[aria-label="Restore"]').click();
  const confirm = await browser.$('[role="alertdialog"]');
  await confirm.waitForDisplayed({ timeout: 5_000 });
  await (await confirm.$('button=Restore')).click();
  await statusSays(browser, 'Backup restored successfully');
}

test('Backup now, restore it after edits, then undo the restore', async () => {
  const home = freshHome();
  const backups = path.join(home, 'backups');
  const vault = makeVault(path.join(home, 'Notes'), {
    'Alpha.md': noteText('Alpha', 'First version.'),
    'Beta.md': noteText('Beta', 'Kept safe.'),
  });
  writeSettings(home, { backup_location: backups });
  const app = await startOnVault(home, vault);
  try {
    const { browser } = app;

    await (await browser.$('button[aria-label="Settings"]')).click();
    await (await browser.$('[role="dialog"]')).waitForDisplayed({ timeout: 5_000 });
    await (await browser.$('button.settings-tab=Backup')).click();
    await (await (await browser.$('[role="dialog"]')).$('button=Backup now')).click();
    await statusSays(browser, 'Backup created successfully');
    await waitFor(async () => (await rows(browser)).length === 1);
    const made = fs.readdirSync(backups).filter((n) => n.endsWith('.zip'));
    assert.equal(made.length, 1);
    await screenshot(browser, 'settings-backup-light');
    // Archive names carry whole seconds and equal ones are listed by name, so the archive the
    // restore writes first must fall in a later second to be listed above this one.
    const [, day, hour, minute, second] = made[0].match(/^orvelle-backup-(\d{4}-\d{2}-\d{2})T(\d{2})-(\d{2})-(\d{2})/);
    const madeAt = Date.parse(`${day}T${hour}:${minute}:${second}Z`);
    await waitFor(() => Date.now() >= madeAt + 1000, { timeout: 5_000 });

    // Changed and deleted from outside after the backup.
    fs.writeFileSync(path.join(vault, 'Alpha.md'), noteText('Alpha', 'Second version.'));
    fs.rmSync(path.join(vault, 'Beta.md'));

    await restoreRow(browser, 0);
    assert.match(fs.readFileSync(path.join(vault, 'Alpha.md'), 'utf8'), /First version\./);
    assert.match(fs.readFileSync(path.join(vault, 'Beta.md'), 'utf8'), /Kept safe\./);
    // The vault as it was before the restore is listed like any other backup, newest first.
    await waitFor(async () => (await rows(browser)).length === 2);

    await restoreRow(browser, 0);
    assert.match(fs.readFileSync(path.join(vault, 'Alpha.md'), 'utf8'), /Second version\./);
    assert.equal(fs.existsSync(path.join(vault, 'Beta.md')), false);

    await browser.execute(() => {
      document.documentElement.setAttribute('data-theme', 'dark');
      document.documentElement.classList.add('dark');
    });
    await screenshot(browser, 'settings-backup-dark');
    await (await browser.$('button.settings-tab=Maintenance')).click();
    await (await (await browser.$('[role="dialog"]')).$('dt=Total vault size')).waitForDisplayed({
      timeout: 10_000,
    });
    await screenshot(browser, 'settings-maintenance-dark');
  } finally {
    await app.stop();
  }
});
