// WebDAV sync as a person sets it up: the Sync tab against a real Apache server on loopback,
// Sync Now and its summary, then an edit that the interval sync carries to the server's folder.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { freshHome, waitFor } from '../lib/app.mjs';
import { makeVault, noteText, screenshot, startOnVault } from '../lib/ui.mjs';

const SERVERS = path.resolve(import.meta.dirname, '../../../scripts/webdav/servers');

function startApache() {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'orvelle-dav-'));
  execFileSync(SERVERS, ['start', folder, 'apache']);
  const [, url, user, pass, root] = fs.readFileSync(path.join(folder, 'servers.txt'), 'utf8').trim().split(/\s+/);
  return { folder, url, user, pass, root, stop: () => execFileSync(SERVERS, ['stop', folder]) };
}

async function statusSays(browser, text, timeout = 30_000) {
  await waitFor(
    async () => {
      for (const line of await browser.$$('[role="dialog"] [role="status"], [role="dialog"] [role="alert"]')) {
        if ((await line.getText()).includes(text)) return true;
      }
      return false;
    },
    { timeout },
  );
}

async function fill(browser, selector, text) {
  const input = await browser.$(selector);
  await input.click();
  await input.setValue(text);
  await browser.keys('Tab');
}

test('Set up WebDAV in the Sync tab, Sync Now, then an edit reaches the server on the interval', async () => {
  const server = startApache();
  const home = freshHome();
  const vault = makeVault(path.join(home, 'Notes'), { 'Alpha.md': noteText('Alpha', 'First words.') });
  const app = await startOnVault(home, vault);
  try {
    const { browser } = app;

    await (await browser.$('button[aria-label="Settings"]')).click();
    const dialog = await browser.$('[role="dialog"]');
    await dialog.waitForDisplayed({ timeout: 5_000 });
    await (await browser.$('button.settings-tab=Sync')).click();
    await (await dialog.$('button=WebDAV')).click();
    await fill(browser, '#sync-url', `${server.url}/`);
    await fill(browser, '#sync-user', server.user);
    await fill(browser, '#sync-password', 'wrong');
    await (await dialog.$('button=Test Connection')).click();
    await statusSays(browser, 'Authentication failed');
    await fill(browser, '#sync-password', server.pass);
    await (await dialog.$('button=Test Connection')).click();
    await statusSays(browser, 'Connection successful!');
    await (await dialog.$('button=5 min')).click();
    await (await dialog.$('button=Sync Now')).click();
    await statusSays(browser, 'Synced: 1 uploaded.');
    assert.match(fs.readFileSync(path.join(server.root, 'Alpha.md'), 'utf8'), /First words\./);
    await waitFor(async () => (await dialog.getText()).includes('Last sync:'));
    // The password is stored sealed, never in the clear.
    const settings = fs.readFileSync(path.join(home, 'config', 'orvelle', 'config.json'), 'utf8');
    assert.ok(!settings.includes(server.pass));
    await screenshot(browser, 'settings-sync-light');
    await browser.execute(() => {
      document.documentElement.setAttribute('data-theme', 'dark');
      document.documentElement.classList.add('dark');
    });
    await screenshot(browser, 'settings-sync-dark');
    await browser.execute(() => {
      document.documentElement.setAttribute('data-theme', 'light');
      document.documentElement.classList.remove('dark');
    });
    await browser.keys('Escape');
    await dialog.waitForDisplayed({ reverse: true, timeout: 5_000 });

    // Edit the note and let autosave write it.
    await (await browser.$('.note-row*=Alpha')).click();
    await (await browser.$('.rich-editor .ProseMirror')).waitForExist({ timeout: 10_000 });
    await (await browser.$('.ProseMirror')).click();
    await browser.keys(['Control', 'End']);
    await browser.keys(['Control']);
    for (const ch of ' Later') await browser.keys(ch);
    const note = path.join(vault, 'Alpha.md');
    await waitFor(() => fs.readFileSync(note, 'utf8').includes('Later'), { timeout: 20_000 });

    // Six minutes pass for the page; the next minute's check finds the interval due.
    await browser.execute(() => {
      const real = Date.now.bind(Date);
      Date.now = () => real() + 6 * 60_000;
    });
    await waitFor(
      () => fs.readFileSync(path.join(server.root, 'Alpha.md'), 'utf8').includes('Later'),
      { timeout: 90_000, interval: 500 },
    );
  } finally {
    await app.stop();
    server.stop();
  }
});
