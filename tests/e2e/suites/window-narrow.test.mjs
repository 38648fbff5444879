// Narrow windows and long lines: the editor header keeps every button at its size and on screen
// at 820 px, and a long diff line stays inside the version review instead of pushing the version
// list and its Close button past the window edge.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { freshHome, waitFor } from '../lib/app.mjs';
import { clickButton, makeVault, noteText, openNoteInEditor, screenshot, startOnVault, writeSettings } from '../lib/ui.mjs';

async function openVault(theme, notes, before) {
  const home = freshHome();
  const vault = makeVault(path.join(home, 'Notes'), notes);
  before?.(vault);
  writeSettings(home, { theme });
  const app = await startOnVault(home, vault);
  await (await app.browser.$('.note-row')).waitForExist({ timeout: 10_000 });
  return app;
}

// Every header button with its box and whether the window paints it at its centre.
const headerButtons = (browser) =>
  browser.execute(() =>
    [...document.querySelectorAll('.editor-header button')].map((button) => {
      const box = button.getBoundingClientRect();
      const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
      return {
        name: button.getAttribute('aria-label') ?? button.textContent.trim(),
        width: Math.round(box.width),
        height: Math.round(box.height),
        left: Math.round(box.left),
        right: Math.round(box.right),
        shown: !!hit && button.contains(hit),
        innerWidth,
      };
    }),
  );

for (const theme of ['light', 'dark']) {
  test(`at 820 px every editor header button keeps its size and is on screen (${theme})`, async () => {
    const app = await openVault(theme, {
      'Alpha.md': noteText('Alpha', 'Body text.', { tags: ['one'] }),
      'Beta.md': noteText('Beta', 'Other text.'),
    });
    const { browser } = app;
    try {
      await browser.setWindowSize(820, 700);
      await waitFor(() => browser.execute(() => innerWidth <= 820));
      // The fullest header: Back and Forward after a second note, and the View Mode label.
      await openNoteInEditor(browser, 'Beta');
      await openNoteInEditor(browser, 'Alpha');
      await (await browser.$('.editor-header .nav-back')).waitForExist({ timeout: 5_000 });
      await clickButton(browser, 'Switch to View Mode');
      await (await browser.$('.editor-header .view-mode')).waitForDisplayed({ timeout: 5_000 });
      let buttons = [];
      await waitFor(async () => (buttons = await headerButtons(browser)).length >= 6);
      await screenshot(browser, `window-narrow-header-${theme}`);
      const wrong = buttons.filter(
        (b) => b.width < 24 || b.height < 20 || b.left < 0 || b.right > b.innerWidth || !b.shown,
      );
      assert.deepEqual(wrong, [], JSON.stringify(buttons));
    } finally {
      await app.stop();
    }
  });

  test(`a long diff line keeps the version list and its Close button inside the window (${theme})`, async () => {
    const long = `Start-${'x'.repeat(900)}-end`;
    const app = await openVault(theme, { 'Alpha.md': noteText('Alpha', `Line one.\n\n${long}\n\nLine three.`) }, (vault) => {
      const folder = path.join(vault, '.orvelle', 'history', 'alpha');
      fs.mkdirSync(folder, { recursive: true });
      fs.writeFileSync(path.join(folder, '2025-03-04T05-06-07.089.md'), noteText('Alpha', 'Line one.\n\nShort.\n\nLine three.'));
    });
    const { browser } = app;
    try {
      await browser.setWindowSize(1200, 760);
      await openNoteInEditor(browser, 'Alpha');
      await clickButton(browser, 'Version history');
      await (await browser.$('.version-history .diff')).waitForDisplayed({ timeout: 10_000 });
      await waitFor(() => browser.execute(() => (document.querySelector('.version-history .diff')?.textContent ?? '').includes('-end')));
      await screenshot(browser, `window-narrow-version-diff-${theme}`);
      const box = await browser.execute(() => {
        const list = document.querySelector('.version-list').getBoundingClientRect();
        const close = document.querySelector('.version-list button[aria-label="Close version history"]').getBoundingClientRect();
        const page = document.documentElement;
        return { list: list.right, close: close.right, width: innerWidth, scroll: page.scrollWidth };
      });
      assert.ok(box.list <= box.width, `the version list ends at ${box.list} in a window of ${box.width}`);
      assert.ok(box.close <= box.width, `the Close button ends at ${box.close} in a window of ${box.width}`);
      assert.ok(box.scroll <= box.width, `the page scrolls to ${box.scroll} in a window of ${box.width}`);
      await clickButton(browser, 'Close version history');
      await (await browser.$('.version-history')).waitForExist({ reverse: true, timeout: 5_000 });
    } finally {
      await app.stop();
    }
  });
}
