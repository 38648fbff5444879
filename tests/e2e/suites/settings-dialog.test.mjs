// The Settings dialog as a person reaches it from the main page: the sidebar's Settings button,
// a General switch whose change reaches the settings file, and Escape closing the dialog.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { APP, freshHome, waitFor } from '../lib/app.mjs';
import {
  clickButton,
  makeVault,
  noteText,
  presetDialogAnswers,
  readSettings,
  screenshot,
  startOnVault,
} from '../lib/ui.mjs';

test('Settings opens from the sidebar, saves a General switch and closes on Escape', async () => {
  const home = freshHome();
  const vault = makeVault(path.join(home, 'Notes'), { 'Alpha.md': noteText('Alpha', 'First note.') });
  const app = await startOnVault(home, vault);
  try {
    const { browser } = app;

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

test('Styling: a dark theme, the language, and a custom theme exported, deleted and imported', async () => {
  const home = freshHome();
  const vault = makeVault(path.join(home, 'Notes'), { 'Alpha.md': noteText('Alpha', 'First note.') });
  const app = await startOnVault(home, vault);
  try {
    const { browser } = app;
    const background = () => browser.execute(() => getComputedStyle(document.body).backgroundColor);
    // From the keyboard: the sidebar's Settings button takes the focus and Enter opens it.
    await browser.execute(() => document.querySelector('button[aria-label="Settings"]').focus());
    await browser.keys('Enter');
    const dialog = await browser.$('[role="dialog"]');
    await dialog.waitForDisplayed({ timeout: 5_000 });
    await (await browser.$('button.settings-tab=Styling')).click();
    await screenshot(browser, 'settings-styling-light');
    const before = await background();

    await (await browser.$('button[aria-label="Theme"]')).click();
    await (await browser.$('[role="option"]*=Tokyo Night')).click();
    await waitFor(() => readSettings(home).theme === 'tokyo-night');
    assert.equal(await browser.execute(() => document.documentElement.dataset.theme), 'tokyo-night');
    assert.ok(await browser.execute(() => document.documentElement.classList.contains('dark')));
    assert.notEqual(await background(), before);
    assert.equal(readSettings(home).accent_color, '#7aa2f7');
    await screenshot(browser, 'settings-styling-dark');
    await (await browser.$('button.settings-tab=General')).click();
    await screenshot(browser, 'settings-general-dark');
    await (await browser.$('button.settings-tab=Editor')).click();
    await screenshot(browser, 'settings-editor-dark');
    await (await browser.$('button.settings-tab=Styling')).click();

    // A custom theme: made in the editor, exported through the save dialog, deleted, imported.
    await clickButton(browser, 'New Theme');
    const editor = await browser.$('[role="dialog"][aria-labelledby="theme-editor-title"]');
    await editor.waitForDisplayed({ timeout: 5_000 });
    await (await editor.$('input[type="text"]')).setValue('Harbour Night');
    await browser.execute(() => {
      const well = document.querySelectorAll('.theme-editor input[type="color"]')[0];
      well.value = '#203040';
      well.dispatchEvent(new Event('input', { bubbles: true }));
    });
    assert.equal(
      await browser.execute(() => document.documentElement.style.getPropertyValue('--bg-primary')),
      '#203040',
    );
    await screenshot(browser, 'settings-theme-editor-dark');
    await (await editor.$('button=Save Theme')).click();
    await editor.waitForExist({ reverse: true, timeout: 5_000 });
    await waitFor(() => (readSettings(home).custom_themes ?? []).length === 1);
    const saved = readSettings(home).custom_themes[0];
    assert.equal(saved.name, 'Harbour Night');
    assert.equal(saved.colors.bg_primary, '#203040');

    const exported = path.join(home, 'harbour-night.json');
    presetDialogAnswers(home, exported);
    await (await browser.$('button[aria-label="Export"]')).click();
    await (await browser.$('.import-result.success')).waitForDisplayed({ timeout: 5_000 });
    assert.equal(await (await browser.$('.import-result')).getText(), '"Harbour Night" exported.');
    const file = JSON.parse(fs.readFileSync(exported, 'utf8'));
    assert.equal(file.version, 1);
    assert.equal(file.themes[0].id, saved.id);

    await (await browser.$('button[aria-label="Delete"]')).click();
    await waitFor(() => (readSettings(home).custom_themes ?? []).length === 0);
    await (await browser.$('button[title="Apply Harbour Night"]')).waitForExist({ reverse: true });

    presetDialogAnswers(home, exported);
    await clickButton(browser, 'Import theme');
    await waitFor(async () => (await (await browser.$('.import-result')).getText()) === 'Imported 1 theme.');
    await waitFor(() => (readSettings(home).custom_themes ?? []).length === 1);
    assert.deepEqual(readSettings(home).custom_themes[0], saved);
    await (await browser.$('button[title="Apply Harbour Night"]')).click();
    await waitFor(() => readSettings(home).theme === saved.id);
    await waitFor(() =>
      browser.execute(() => document.documentElement.style.getPropertyValue('--bg-primary') === '#203040'),
    );

    // The language: the dialog's own labels follow once the core took it.
    await (await browser.$('button.settings-tab=General')).click();
    await (await browser.$('#interface-language')).click();
    await (await browser.$('[role="option"]=Deutsch')).click();
    await (await browser.$('button.settings-tab=Allgemein')).waitForExist({ timeout: 5_000 });
    assert.ok(await (await browser.$('h2=Einstellungen')).isExisting());
    assert.equal(readSettings(home).language, 'de');
    await (await browser.$('button.settings-tab=Gestaltung')).click();
  } finally {
    await app.stop();
  }
});

test('Styling in the light theme, with the theme editor', async () => {
  const home = freshHome();
  const vault = makeVault(path.join(home, 'Notes'), { 'Alpha.md': noteText('Alpha') });
  const app = await startOnVault(home, vault);
  try {
    const { browser } = app;
    await (await browser.$('button[aria-label="Settings"]')).click();
    await (await browser.$('button.settings-tab=Editor')).click();
    await screenshot(browser, 'settings-editor-light');
    await (await browser.$('button.settings-tab=Styling')).click();
    await clickButton(browser, 'New Theme');
    await (await browser.$('.theme-editor')).waitForDisplayed({ timeout: 5_000 });
    await screenshot(browser, 'settings-theme-editor-light');
    await browser.keys('Escape');
    await (await browser.$('.theme-editor')).waitForExist({ reverse: true, timeout: 5_000 });
    assert.ok(await (await browser.$('[role="dialog"]')).isDisplayed(), 'Escape closed only the editor');
  } finally {
    await app.stop();
  }
});
