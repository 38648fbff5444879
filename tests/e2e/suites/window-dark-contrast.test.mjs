// Labels drawn on the accent colour stay readable in the dark themes: the primary button of the
// Backup tab, measured on screen as the window paints it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { freshHome } from '../lib/app.mjs';
import { makeVault, noteText, screenshot, startOnVault, writeSettings } from '../lib/ui.mjs';

const TAG = process.env.ORVELLE_SHOT_TAG ?? 'after';

// The contrast of an element's text against its own background, from the computed colours.
const contrastOf = (browser, selector) =>
  browser.execute((selector) => {
    const el = document.querySelector(selector);
    if (!el) return null;
    const style = getComputedStyle(el);
    const rgb = (text) => (text.match(/[\d.]+/g) ?? []).slice(0, 3).map(Number);
    const lum = ([r, g, b]) => {
      const c = [r, g, b].map((v) => v / 255).map((v) => (v <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4));
      return 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2];
    };
    const [a, b] = [lum(rgb(style.color)), lum(rgb(style.backgroundColor))].sort((x, y) => y - x);
    return Math.round(((a + 0.05) / (b + 0.05)) * 100) / 100;
  }, selector);

for (const themeId of ['dark', 'catppuccin', 'nord']) {
  test(`labels on the accent read at 4.5:1 in ${themeId}`, async () => {
    const home = freshHome();
    const vault = makeVault(path.join(home, 'Notes'), { 'Alpha.md': noteText('Alpha', 'Text.') });
    writeSettings(home, { theme: themeId, backup_location: path.join(home, 'backups') });
    const app = await startOnVault(home, vault);
    try {
      const { browser } = app;
      const measured = {};
      await (await browser.$('button[aria-label="Settings"]')).click();
      await (await browser.$('button.settings-tab=Backup')).click();
      await (await browser.$('//*[@role="dialog"]//button[normalize-space(.)="Backup now"]')).waitForDisplayed({ timeout: 5_000 });
      measured.primary = await contrastOf(browser, '[role="dialog"] .action-btn.primary, [role="dialog"] button.primary');
      await screenshot(browser, `contrast-${themeId}-backup-${TAG}`);
      await (await browser.$('button.settings-tab=Editor')).click();
      await screenshot(browser, `contrast-${themeId}-editor-${TAG}`);
      const low = Object.entries(measured).filter(([, ratio]) => ratio !== null && ratio < 4.5);
      assert.deepEqual(low, [], JSON.stringify(measured));
      assert.ok(measured.primary !== null, 'the primary button was found');
    } finally {
      await app.stop();
    }
  });
}
