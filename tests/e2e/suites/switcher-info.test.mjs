// The title bar's note switcher and the Info dialog in the real window: picking a recent note
// with the keyboard, rebinding a shortcut and using it, a refused binding, and About.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { freshHome, waitFor } from '../lib/app.mjs';
import { clickButton, makeVault, noteText, screenshot, startOnVault, writeSettings } from '../lib/ui.mjs';

let app;
let b;
let vault;

const listRow = (title) =>
  `//div[contains(@class,"note-row") and not(ancestor::div[contains(@class,"switcher-popover")])][.//span[contains(@class,"note-title") and normalize-space(.)="${title}"]]`;
const editorTitle = async () => (await b.$('.editor-title')).getValue();
const switcherTitles = () =>
  b.execute(() => [...document.querySelectorAll('.switcher-popover .note-title')].map((e) => e.textContent.trim()));
const focusedTitle = () =>
  b.execute(() => document.activeElement?.closest('.note-row')?.querySelector('.note-title')?.textContent.trim() ?? null);

async function openFromList(title) {
  await (await b.$(listRow(title))).click();
  await waitFor(async () => (await editorTitle()) === title);
}

before(async () => {
  const home = freshHome();
  vault = makeVault(path.join(home, 'Notes'), {
    'Alpha.md': noteText('Alpha', 'First.'),
    'Work/Beta.md': noteText('Beta', 'Second.'),
    'Work/Trips/Gamma.md': noteText('Gamma', 'Third.'),
    'Delta.md': noteText('Delta', 'Never opened.'),
  });
  writeSettings(home, { theme: 'light', show_note_switcher: true });
  app = await startOnVault(home, vault);
  b = app.browser;
  await (await b.$(listRow('Alpha'))).waitForExist({ timeout: 10_000 });
});

after(async () => {
  await app?.stop();
});

test('the note switcher lists the recent notes and opens one picked with the keys', async () => {
  await openFromList('Alpha');
  await openFromList('Beta');
  await openFromList('Gamma');

  const trigger = await b.$('button[aria-label="Switch note"]');
  await trigger.click();
  await (await b.$('.switcher-popover')).waitForDisplayed({ timeout: 5_000 });
  await waitFor(async () => (await switcherTitles()).length === 3);
  assert.deepEqual(await switcherTitles(), ['Gamma', 'Beta', 'Alpha']);
  const folders = await b.execute(() => [...document.querySelectorAll('.switcher-popover .note-folder')].map((e) => e.textContent.trim()));
  assert.deepEqual(folders, ['Work/Trips', 'Work', 'Unfiled']);
  // The focus starts on the current note; the arrows move it and wrap around.
  await waitFor(async () => (await focusedTitle()) === 'Gamma');
  await screenshot(b, 'note-switcher-light');
  await b.keys(['ArrowUp']);
  assert.equal(await focusedTitle(), 'Alpha');
  await b.keys(['ArrowDown']);
  await b.keys(['ArrowDown']);
  assert.equal(await focusedTitle(), 'Beta');
  await b.keys(['Enter']);
  await waitFor(() => b.execute(() => !document.querySelector('.switcher-popover')));
  await waitFor(async () => (await editorTitle()) === 'Beta');
  assert.equal(path.relative(vault, await b.execute(() => document.querySelector('.editor-slot')?.dataset.openNote)), 'Work/Beta.md');

  // Escape closes it and gives the focus back to the trigger.
  await trigger.click();
  await (await b.$('.switcher-popover')).waitForDisplayed({ timeout: 5_000 });
  await waitFor(async () => (await focusedTitle()) === 'Beta');
  await b.keys(['Escape']);
  await waitFor(() => b.execute(() => !document.querySelector('.switcher-popover')));
  assert.ok(await b.execute(() => document.activeElement?.getAttribute('aria-label') === 'Switch note'));
});

const bindingText = (id) =>
  b.execute((action) => document.querySelector(`[data-action="${action}"] .binding`)?.textContent.replace(/\s+/g, '') ?? null, id);

test('the Info dialog rebinds a shortcut that then works, refuses one in use, and shows About', async () => {
  await clickButton(b, 'Info');
  await (await b.$('.info-panel')).waitForDisplayed({ timeout: 5_000 });
  await screenshot(b, 'info-shortcuts-light');
  assert.equal(await bindingText('toggle-sidebar'), 'Ctrl+\\');

  // Ctrl+S belongs to Save: refused, nothing changes.
  await (await b.$('[data-action="toggle-sidebar"] .binding')).click();
  assert.equal(await bindingText('toggle-sidebar'), 'Presskeys…');
  await b.keys(['Control', 's']);
  await b.keys(['Control']);
  assert.equal(await bindingText('toggle-sidebar'), 'Alreadyinuse');
  await screenshot(b, 'info-conflict-light');
  await waitFor(async () => (await bindingText('toggle-sidebar')) === 'Ctrl+\\', { timeout: 4_000 });

  // Ctrl+J is free: stored, kept for later windows, and it folds the sidebar.
  await (await b.$('[data-action="toggle-sidebar"] .binding')).click();
  await b.keys(['Control', 'j']);
  await b.keys(['Control']);
  assert.equal(await bindingText('toggle-sidebar'), 'Ctrl+J');
  const stored = await b.execute(() => JSON.parse(localStorage.getItem('orvelle-keybindings'))['toggle-sidebar']);
  assert.deepEqual(stored, { mod: true, shift: false, alt: false, code: 'KeyJ' });

  await (await b.$('[role="tab"]=About')).click();
  const version = await b.execute(() => document.querySelector('.about-version')?.textContent);
  assert.match(version, /^v\d+\.\d+\.\d+/);
  assert.ok(await b.execute(() => document.querySelector('.licences')?.textContent.includes('KaTeX')));
  await screenshot(b, 'info-about-light');
  await b.keys(['Escape']);
  await waitFor(() => b.execute(() => !document.querySelector('.info-panel')));

  const width = () => b.execute(() => document.querySelector('.sidebar-panel')?.getBoundingClientRect().width);
  const wide = await width();
  await b.keys(['Control', 'j']);
  await b.keys(['Control']);
  await waitFor(async () => (await width()) < wide);
  await b.keys(['Control', 'j']);
  await b.keys(['Control']);
  await waitFor(async () => (await width()) === wide);
});

test('the switcher and the Info dialog in the dark theme', async () => {
  await b.keys(['Control', 'Shift', 'n']);
  await b.keys(['Control', 'Shift']);
  await waitFor(() => b.execute(() => document.documentElement.classList.contains('dark')));
  await (await b.$('button[aria-label="Switch note"]')).click();
  await waitFor(async () => (await switcherTitles()).length === 3);
  await screenshot(b, 'note-switcher-dark');
  await b.keys(['Escape']);
  await clickButton(b, 'Info');
  await (await b.$('.info-panel')).waitForDisplayed({ timeout: 5_000 });
  await screenshot(b, 'info-shortcuts-dark');
  await (await b.$('[role="tab"]=About')).click();
  await screenshot(b, 'info-about-dark');
  await clickButton(b, 'Close info');
  await waitFor(() => b.execute(() => !document.querySelector('.info-panel')));
});
