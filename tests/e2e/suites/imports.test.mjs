// The imports as a person uses them: converting a vault kept in another tool's conventions from
// the Import tab of Settings, and importing an external note with its image from its banner.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { freshHome, startApp, waitFor } from '../lib/app.mjs';
import { makeVault, noteTitles, screenshot, startOnVault, waitForStart, writeSettings } from '../lib/ui.mjs';

// A 1x1 PNG.
const PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==',
  'base64',
);

function darken(browser) {
  return browser.execute(() => {
    document.documentElement.setAttribute('data-theme', 'dark');
    document.documentElement.classList.add('dark');
  });
}

test('Convert a foreign vault from the Import tab and find the converted notes', async () => {
  const home = freshHome();
  const backups = path.join(home, 'backups');
  const broken = '---\ntitle: [unclosed\n---\n[[Home]] stays as it is\n';
  const vault = makeVault(path.join(home, 'Foreign'), {
    'Home.md': '# Home\n\nSee [[Plan|the plan]] and ![[pic.png|200]].\n==key== point %%draft%%\n```\n[[Plan]]\n```\n',
    'Projects/Plan.md': '---\ntags: "#work, idea"\nalias: P\n---\n# Plan\n\nBack to [[Home]].\n',
    'Broken.md': broken,
  });
  fs.mkdirSync(path.join(vault, 'pics'));
  fs.writeFileSync(path.join(vault, 'pics', 'pic.png'), PNG);
  writeSettings(home, { backup_location: backups });
  const app = await startOnVault(home, vault);
  try {
    const { browser } = app;
    await noteTitles(browser, 3);

    await (await browser.$('button[aria-label="Settings"]')).click();
    const dialog = await browser.$('[role="dialog"]');
    await dialog.waitForDisplayed({ timeout: 5_000 });
    await (await browser.$('button.settings-tab=Import')).click();
    await (await dialog.$('h3=Import from Obsidian')).waitForDisplayed({ timeout: 5_000 });
    await screenshot(browser, 'settings-import-light');
    await (await dialog.$('button*=Import Obsidian Vault')).click();
    const report = await dialog.$('[role="status"]');
    await report.waitForDisplayed({ timeout: 30_000 });
    const text = await report.getText();
    assert.match(text, /Import complete/);
    assert.match(text, /Normalized frontmatter in 2 notes/);
    assert.match(text, /Converted Obsidian syntax \(highlights, comments\) in 1 notes/);
    assert.match(text, /Moved 1 attachments to \.orvelle\/attachments\//);
    assert.match(text, /Left 1 notes unchanged: their frontmatter is not valid YAML/);
    assert.match(text, /Broken\.md/);
    assert.equal(await (await dialog.$('button*=Import Obsidian Vault')).isEnabled(), true);
    await screenshot(browser, 'settings-import-report-light');
    await darken(browser);
    await screenshot(browser, 'settings-import-report-dark');

    // On disk: the notes in our dialect, the picture moved, the broken note as it was, and the
    // backup taken before anything changed.
    const home_ = fs.readFileSync(path.join(vault, 'Home.md'), 'utf8');
    assert.match(home_, /^---\nid: [0-9a-f-]{36}\ntitle: Home\ntags: \[\]\npinned: false\n/);
    assert.match(home_, /See \[the plan\]\(Projects\/Plan\.md\) and !\[\]\(\.orvelle\/attachments\/pics\/pic\.png\)\./);
    assert.match(home_, /<mark>key<\/mark> point <!-- draft -->/);
    assert.match(home_, /```\n\[\[Plan\]\]\n```/, 'code keeps its wiki link');
    const plan = fs.readFileSync(path.join(vault, 'Projects', 'Plan.md'), 'utf8');
    assert.match(plan, /tags:\n- work\n- idea\n/);
    assert.match(plan, /aliases: P\n/);
    assert.doesNotMatch(plan, /\nalias:/);
    assert.match(plan, /Back to \[Home\]\(\.\.\/Home\.md\)\./);
    assert.equal(fs.readFileSync(path.join(vault, 'Broken.md'), 'utf8'), broken);
    assert.deepEqual(fs.readFileSync(path.join(vault, '.orvelle', 'attachments', 'pics', 'pic.png')), PNG);
    assert.equal(fs.existsSync(path.join(vault, 'pics')), false);
    assert.equal(fs.readdirSync(backups).filter((n) => n.endsWith('.zip')).length, 1);

    // The note list follows the converted files once the run is over.
    await browser.keys('Escape');
    await dialog.waitForDisplayed({ reverse: true, timeout: 5_000 });
    await browser.execute(() =>
      [...document.querySelectorAll('.note-row')].find((row) => row.querySelector('.note-title')?.textContent?.trim() === 'Plan')?.click(),
    );
    await waitFor(async () => {
      const shown = await browser.execute(() => document.querySelector('.editor-pane')?.textContent ?? '');
      return shown.includes('Back to');
    });
    await screenshot(browser, 'import-converted-note-dark');
  } finally {
    await app.stop();
  }
});

test('Open an external note with the executable and import it with its image from the banner', async () => {
  const home = freshHome();
  const vault = makeVault(path.join(home, 'Notes'), {
    'Projects/Existing.md': '---\nid: e\ntitle: Existing\ntags: []\npinned: false\ncreated: 2024-01-01T00:00:00+00:00\nmodified: 2024-01-01T00:00:00+00:00\n---\n# Existing\n',
  });
  const outside = path.join(home, 'Downloads');
  fs.mkdirSync(path.join(outside, 'img'), { recursive: true });
  fs.writeFileSync(path.join(outside, 'img', 'photo one.png'), PNG);
  const raw = '# Trip\n\nA photo: ![view](img/photo%20one.png)\n';
  const source = path.join(outside, 'Trip.md');
  fs.writeFileSync(source, raw);
  // The vault is opened once the usual way; the next launch passes the external note.
  const first = await startOnVault(home, vault);
  try {
    await noteTitles(first.browser, 1);
  } finally {
    await first.stop();
  }
  const app = await startApp({ home, args: [source] });
  try {
    const { browser } = app;
    await waitForStart(browser);
    const banner = await browser.$('.external-banner');
    await banner.waitForDisplayed({ timeout: 15_000 });
    await screenshot(browser, 'external-note-banner-light');
    const bannerText = await browser.execute(() => document.querySelector('.external-banner').textContent);
    assert.match(bannerText, /Read-only viewer/);
    assert.ok(bannerText.includes(source), bannerText);

    await (await banner.$('button=Import to vault…')).click();
    const dialog = await browser.$('[role="dialog"][aria-label="Import image to folder"]');
    await dialog.waitForDisplayed({ timeout: 5_000 });
    assert.deepEqual(
      await browser.execute(() => [...document.querySelectorAll('.import-dialog .choices button')].map((b) => b.textContent.trim())),
      ['Vault root', 'Projects'],
    );
    await screenshot(browser, 'external-note-import-dialog-light');
    await darken(browser);
    await screenshot(browser, 'external-note-import-dialog-dark');
    await (await dialog.$('button=Projects')).click();

    const imported = path.join(vault, 'Projects', 'Trip.md');
    await waitFor(() => fs.existsSync(imported));
    await banner.waitForDisplayed({ reverse: true, timeout: 10_000 });
    const text = fs.readFileSync(imported, 'utf8');
    const match = /^# Trip\n\nA photo: !\[view\]\(\.orvelle\/attachments\/([0-9a-f-]{36}_photo%20one\.png)\)\n$/.exec(text);
    assert.ok(match, text);
    assert.deepEqual(fs.readFileSync(path.join(vault, '.orvelle', 'attachments', decodeURIComponent(match[1]))), PNG);
    assert.equal(fs.readFileSync(source, 'utf8'), raw, 'the source is never changed');
    assert.ok(fs.existsSync(path.join(outside, 'img', 'photo one.png')));
    // The editor shows the copied image from the vault.
    await waitFor(() =>
      browser.execute(() =>
        [...document.querySelectorAll('.editor-pane img')].some((img) => img.complete && img.naturalWidth === 1),
      ),
    );
    // The imported note is an ordinary, editable note of the vault now.
    await waitFor(() =>
      browser.execute(() => [...document.querySelectorAll('.note-row .note-title')].some((t) => t.textContent.trim() === 'Trip')),
    );
    await screenshot(browser, 'external-note-imported-dark');
  } finally {
    await app.stop();
  }
});
