// The Settings dialog as a person reaches it from the main page: the sidebar's Settings button,
// a General switch whose change reaches the settings file, and Escape closing the dialog.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { freshHome, startApp, waitFor } from '../lib/app.mjs';
import {
  clickButton,
  mainPage,
  makeVault,
  noteText,
  presetDialogAnswers,
  readSettings,
  screenshot,
  waitForStart,
} from '../lib/ui.mjs';

test('Settings opens from the sidebar, saves a General switch and closes on Escape', async () => {
  const home = freshHome();
  const vault = makeVault(path.join(home, 'Notes'), { 'Alpha.md': noteText('Alpha', 'First note.') });
  const app = await startApp({ home });
  try {
    const { browser } = app;
    await waitForStart(browser);
    presetDialogAnswers(home, vault);
    await clickButton(browser, 'Open Notes Folder');
    await (await mainPage(browser)).waitForExist({ timeout: 10_000 });

    await (await browser.$('.sidebar button[aria-label="Settings"], button[aria-label="Settings"]')).click();
    const dialog = await browser.$('[role="dialog"]');
    await dialog.waitForDisplayed({ timeout: 5_000 });
    await (await browser.$('button.settings-tab=General')).click();

    const toggle = await browser.$('[role="dialog"] button[role="switch"][aria-label*="session" i]');
    await toggle.waitForDisplayed({ timeout: 5_000 });
    const before = (await toggle.getAttribute('aria-checked')) === 'true';
    await toggle.click();
    await waitFor(() => readSettings(home).restore_last_session === !before);
    assert.equal(await toggle.getAttribute('aria-checked'), String(!before));
    await screenshot(browser, 'settings-general-light');

    await browser.keys('Escape');
    await dialog.waitForDisplayed({ reverse: true, timeout: 5_000 });
  } finally {
    await app.stop();
  }
});
