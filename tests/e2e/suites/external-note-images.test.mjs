// A note opened from outside the vault shows the images its text names beside it, and the page
// still cannot load any other file of that folder.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { freshHome, startApp, waitFor } from '../lib/app.mjs';
import { png } from '../lib/png.mjs';
import { makeVault, noteTitles, screenshot, startOnVault, waitForStart } from '../lib/ui.mjs';

test('An external note shows the images beside it and nothing else of its folder', async () => {
  const home = freshHome();
  const vault = makeVault(path.join(home, 'Notes'), {
    'Inside.md': '---\nid: inside\ntitle: Inside\ntags: []\npinned: false\n---\n# Inside\n',
  });
  const outside = path.join(home, 'Downloads');
  fs.mkdirSync(path.join(outside, 'shots'), { recursive: true });
  fs.writeFileSync(path.join(outside, 'beside.png'), png(7, 5));
  fs.writeFileSync(path.join(outside, 'shots', 'day two.png'), png(9, 4));
  fs.writeFileSync(path.join(outside, 'unnamed.png'), png(3, 3));
  const source = path.join(outside, 'Trip.md');
  const raw = '# Trip\n\n![first](beside.png)\n\n![second](shots/day%20two.png)\n';
  fs.writeFileSync(source, raw);

  const first = await startOnVault(home, vault, { startTimeout: 60_000, openTimeout: 30_000 });
  try {
    await noteTitles(first.browser, 1, 30_000);
  } finally {
    await first.stop();
  }
  const app = await startApp({ home, args: [source] });
  try {
    const { browser } = app;
    await waitForStart(browser, 60_000);
    await (await browser.$('.external-banner')).waitForDisplayed({ timeout: 30_000 });
    const sizes = () =>
      browser.execute(() =>
        [...document.querySelectorAll('.editor-pane img[alt="first"], .editor-pane img[alt="second"]')].map((img) => [
          img.getAttribute('alt'),
          img.complete ? img.naturalWidth : -1,
          img.complete ? img.naturalHeight : -1,
        ]),
      );
    await waitFor(async () => (await sizes()).every(([, w]) => w > 0) && (await sizes()).length === 2, {
      timeout: 30_000,
    }).catch(async () => assert.fail(`images not shown: ${JSON.stringify(await sizes())}`));
    assert.deepEqual(await sizes(), [
      ['first', 7, 5],
      ['second', 9, 4],
    ]);
    await screenshot(browser, 'external-note-images-light');

    // A file of the same folder that the note does not name stays out of the page's reach.
    const loads = (file) =>
      browser.executeAsync((url, done) => {
        const img = new Image();
        img.onload = () => done(img.naturalWidth);
        img.onerror = () => done(0);
        img.src = url;
      }, `asset://localhost/${encodeURIComponent(file)}`);
    assert.equal(await loads(path.join(outside, 'beside.png')), 7);
    assert.equal(await loads(path.join(outside, 'unnamed.png')), 0);
    assert.equal(await loads(source.replace('Trip.md', 'shots/day two.png')), 9);
    assert.equal(fs.readFileSync(source, 'utf8'), raw, 'the outside note is never written');
  } finally {
    await app.stop();
  }
});
