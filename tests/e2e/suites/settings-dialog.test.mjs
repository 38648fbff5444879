// The Settings dialog as a person reaches it from the main page: the sidebar's Settings button,
// a General switch whose change reaches the settings file, and Escape closing the dialog.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { APP, freshHome, startApp, waitFor } from '../lib/app.mjs';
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

// Opens the dialog on General from a started main page.
async function openGeneral(browser) {
  await (await browser.$('button[aria-label="Settings"]')).click();
  await (await browser.$('[role="dialog"]')).waitForDisplayed({ timeout: 5_000 });
  await (await browser.$('button.settings-tab=General')).click();
}

async function startOnVault(home, vault) {
  const app = await startApp({ home });
  await waitForStart(app.browser);
  if (!(await (await mainPage(app.browser)).isExisting())) {
    presetDialogAnswers(home, vault);
    await clickButton(app.browser, 'Open Notes Folder');
  }
  await (await mainPage(app.browser)).waitForExist({ timeout: 10_000 });
  return app;
}

test('Start at system startup writes the autostart entry and removes it again', async () => {
  const home = freshHome();
  const vault = makeVault(path.join(home, 'Notes'), { 'Alpha.md': noteText('Alpha') });
  const entry = path.join(home, 'config', 'autostart', 'com.orvelle.app.desktop');
  const app = await startOnVault(home, vault);
  try {
    const { browser } = app;
    await openGeneral(browser);
    const toggle = await browser.$('[role="dialog"] button[role="switch"][aria-label="Start at system startup"]');
    await toggle.scrollIntoView();
    assert.equal(await toggle.getAttribute('aria-checked'), 'false');
    await toggle.click();
    await waitFor(() => fs.existsSync(entry));
    const text = fs.readFileSync(entry, 'utf8');
    assert.match(text, /^\[Desktop Entry\]\n/);
    assert.ok(text.includes(`\nExec="${fs.realpathSync(APP)}"\n`), text);
    assert.equal(readSettings(home).autostart, true);

    await toggle.click();
    await waitFor(() => !fs.existsSync(entry));
    assert.equal(readSettings(home).autostart, false);
    assert.deepEqual(fs.readdirSync(path.dirname(entry)), [], 'no temporary file is left behind');
  } finally {
    await app.stop();
  }
});

test('GPU acceleration takes effect at the next start', async () => {
  const home = freshHome();
  const vault = makeVault(path.join(home, 'Notes'), { 'Alpha.md': noteText('Alpha') });
  // Accelerated compositing is what the web view's 3D-transform media feature reports.
  const accelerated = (browser) => browser.execute(() => matchMedia('(-webkit-transform-3d)').matches);
  let app = await startOnVault(home, vault);
  try {
    assert.equal(await accelerated(app.browser), true);
    await openGeneral(app.browser);
    const toggle = await app.browser.$('[role="dialog"] button[role="switch"][aria-label="GPU acceleration"]');
    await toggle.scrollIntoView();
    await toggle.click();
    await waitFor(() => readSettings(home).gpu_acceleration === false);
    assert.equal(await accelerated(app.browser), true, 'the running views keep their policy');
  } finally {
    await app.stop();
  }
  app = await startOnVault(home, vault);
  try {
    assert.equal(await accelerated(app.browser), false);
  } finally {
    await app.stop();
  }
});
