// The main window as a new user meets it: the setup screen, opening a folder through the
// (preset) folder dialog, the main page of that vault, and the start-up error of a vault whose
// folder is gone.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { freshHome, startApp } from '../lib/app.mjs';
import {
  clickButton,
  mainPage,
  makeVault,
  noteText,
  presetDialogAnswers,
  readSettings,
  screenshot,
  setupScreen,
  waitForStart,
  writeSettings,
} from '../lib/ui.mjs';

test('a first start shows the setup screen; the chosen folder opens and reopens', async () => {
  const home = freshHome();
  const vault = makeVault(path.join(home, 'My Notes'), {
    'Alpha.md': noteText('Alpha', 'First note.'),
    'Projects/Plan.md': noteText('Plan', 'Steps.'),
  });
  let app = await startApp({ home });
  try {
    await waitForStart(app.browser);
    assert.ok(await (await setupScreen(app.browser)).isDisplayed());
    await screenshot(app.browser, 'setup-light');
    presetDialogAnswers(home, vault);
    await clickButton(app.browser, 'Open Notes Folder');
    await (await mainPage(app.browser)).waitForExist({ timeout: 10_000 });
    assert.equal(await (await setupScreen(app.browser)).isExisting(), false);
    assert.ok(fs.existsSync(path.join(vault, '.orvelle')), 'the vault got its hidden folder');
    assert.equal(readSettings(home).active_vault, vault);
  } finally {
    await app.stop();
  }

  app = await startApp({ home });
  try {
    await waitForStart(app.browser);
    await (await mainPage(app.browser)).waitForExist({ timeout: 10_000 });
    assert.equal(await (await setupScreen(app.browser)).isExisting(), false);
  } finally {
    await app.stop();
  }
});

test('a cancelled folder dialog leaves the setup screen as it was', async () => {
  const home = freshHome();
  const app = await startApp({ home });
  try {
    await waitForStart(app.browser);
    presetDialogAnswers(home, '');
    await clickButton(app.browser, 'Open Notes Folder');
    await app.browser.pause(300);
    assert.ok(await (await setupScreen(app.browser)).isDisplayed());
    assert.equal(await (await app.browser.$('.vault-setup .error')).isExisting(), false);
  } finally {
    await app.stop();
  }
});

test('a saved vault whose folder is gone shows the start-up error; removing it keeps the files', async () => {
  const home = freshHome();
  const gone = path.join(home, 'Gone');
  const kept = makeVault(path.join(home, 'Kept'), { 'Note.md': noteText('Note') });
  writeSettings(home, {
    theme: 'dark',
    active_vault: gone,
    vaults: [
      { path: gone, name: 'Gone' },
      { path: kept, name: 'Kept' },
    ],
  });
  const app = await startApp({ home });
  try {
    await waitForStart(app.browser);
    const error = await app.browser.$('.vault-setup .error');
    await error.waitForDisplayed({ timeout: 10_000 });
    assert.match(await error.getText(), /^Could not open the last vault: /);
    await screenshot(app.browser, 'setup-dark');
    assert.equal(await (await app.browser.$('button=Back')).isExisting(), false);

    const rows = await app.browser.$$('.vault-row');
    assert.equal(rows.length, 2);
    await rows[0].moveTo();
    await (await rows[0].$('button[aria-label="Remove from list"]')).click();
    await app.browser.waitUntil(async () => (await app.browser.$$('.vault-row')).length === 1, {
      timeout: 5000,
    });
    assert.match(await (await app.browser.$('.vault-row')).getText(), /Kept/);
    assert.deepEqual(
      readSettings(home).vaults.map((v) => v.path),
      [kept],
    );
    assert.ok(fs.existsSync(path.join(kept, 'Note.md')), 'the files of a vault stay');
  } finally {
    await app.stop();
  }
});
