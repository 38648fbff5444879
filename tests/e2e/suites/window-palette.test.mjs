// The command palette from the keyboard: the shortcut hint names this platform's modifier, and a
// selection left past the end of a shorter filtered list comes back with one ArrowUp.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { freshHome, waitFor } from '../lib/app.mjs';
import { makeVault, noteText, readSettings, screenshot, startOnVault, typeKeys, writeSettings } from '../lib/ui.mjs';

for (const theme of ['light', 'dark']) {
  test(`palette: Ctrl hint, and one ArrowUp after the selection fell off the filtered list (${theme})`, async () => {
    const home = freshHome();
    const vault = makeVault(path.join(home, 'Notes'), { 'Alpha.md': noteText('Alpha', 'Text.') });
    writeSettings(home, { theme });
    const app = await startOnVault(home, vault);
    const { browser } = app;
    try {
      await (await browser.$('.note-row')).waitForExist({ timeout: 10_000 });
      await browser.keys(['Control', 'p']);
      const field = await browser.$('.palette-input');
      await field.waitForDisplayed({ timeout: 5_000 });
      await waitFor(() => browser.execute(() => document.activeElement?.classList.contains('palette-input')));
      const hint = await browser.execute(() => document.querySelector('[data-command="search"] .cmd-shortcut')?.textContent);
      assert.equal(hint, process.platform === 'darwin' ? '⌘+F' : 'Ctrl+F');
      const glyph = await browser.execute(() => document.querySelector('.palette-input-row svg')?.getAttribute('class') ?? '');
      assert.ok(glyph.includes('lucide-tag') && !glyph.includes('lucide-command'), glyph);
      await screenshot(browser, `palette-open-${theme}`);
      for (let i = 0; i < 8; i++) await browser.keys('ArrowDown');
      const selected = () => browser.execute(() => document.querySelector('.cmd-item.selected')?.dataset.command ?? null);
      await waitFor(async () => (await selected()) === 'theme-system');
      await typeKeys(browser, 'nord');
      await waitFor(() => browser.execute(() => document.querySelectorAll('.cmd-item').length === 1));
      assert.equal(await selected(), null, 'nothing is highlighted past the end');
      await browser.keys('ArrowUp');
      await waitFor(async () => (await selected()) === 'theme-nord', { timeout: 5_000 });
      await browser.keys('Enter');
      await waitFor(() => browser.execute(() => document.documentElement.dataset.theme === 'nord'));
      await waitFor(() => readSettings(home).theme === 'nord');
      assert.equal(await (await browser.$('.palette-input')).isExisting(), false, 'the palette closed');
    } finally {
      await app.stop();
    }
  });
}
