// A note's versions and the backup schedule as a person meets them: open the version history,
// read the changes and the inert snapshot, restore a version and find it on disk; an automatic
// backup that is due runs when the vault opens, and one that fails is shown in Settings.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { freshHome, waitFor } from '../lib/app.mjs';
import { clickButton, makeVault, noteText, readSettings, screenshot, startOnVault, writeSettings } from '../lib/ui.mjs';

const OLD_STAMP = '2025-03-04T05-06-07.089';
const OLDER_STAMP = '2025-03-03T05-06-07.089';

// The stored versions: the newer one differs in one line, the older one holds active content.
function versionFiles(vault) {
  const folder = path.join(vault, '.orvelle', 'history', 'alpha');
  fs.mkdirSync(folder, { recursive: true });
  fs.writeFileSync(
    path.join(folder, `${OLD_STAMP}.md`),
    noteText('Alpha', 'Line one.\n\nThe old middle line.\n\nLine three.', { tags: ['old-tag'] }),
  );
  fs.writeFileSync(
    path.join(folder, `${OLDER_STAMP}.md`),
    noteText(
      'Alpha',
      [
        '- [x] Done task',
        '- [ ] Open task',
        '',
        '> [!warning]- Careful',
        '> Inside the callout.',
        '',
        '[A web page](https://example.com/page)',
        '',
        '![Remote picture](https://example.com/picture.png)',
        '',
        '<script>window.__ran = true</script>',
        '',
        '$a^2 + b^2$',
      ].join('\n'),
    ),
  );
}

async function openVault(notes, { theme, settings = {}, before } = {}) {
  const home = freshHome();
  const vault = makeVault(path.join(home, 'Notes'), notes);
  before?.(vault, home);
  writeSettings(home, { theme, ...settings });
  const app = await startOnVault(home, vault);
  await (await app.browser.$('.note-row')).waitForExist({ timeout: 10_000 });
  return { app, vault, home };
}

async function openNote(browser, title) {
  await (await browser.$(`.note-row*=${title}`)).click();
  await browser.waitUntil(async () => (await (await browser.$('.editor-title')).getValue()) === title, {
    timeout: 10_000,
    timeoutMsg: `${title} did not open`,
  });
  await (await browser.$('.rich-editor .ProseMirror')).waitForExist();
}

const panel = (browser) => browser.$('.version-history');
const text = (browser, selector) => browser.execute((s) => document.querySelector(s)?.textContent ?? null, selector);

for (const theme of ['light', 'dark']) {
  test(`versions of a note: list, changes, snapshot and restore (${theme})`, async () => {
    const { app, vault } = await openVault(
      { 'Alpha.md': noteText('Alpha', 'Line one.\n\nThe new middle line.\n\nLine three.', { tags: ['kept'] }) },
      { theme, before: versionFiles },
    );
    const { browser } = app;
    try {
      await openNote(browser, 'Alpha');
      await clickButton(browser, 'Version history');
      await (await panel(browser)).waitForDisplayed({ timeout: 5_000 });

      // The list, newest first, with the newest selected.
      await waitFor(async () => (await browser.$$('.version-list button.version')).length === 2);
      const titles = await browser.execute(() =>
        [...document.querySelectorAll('.version-list button.version')].map((b) => [b.title, b.getAttribute('aria-pressed')]),
      );
      assert.deepEqual(titles, [
        ['2025-03-04T05:06:07.089Z', 'true'],
        ['2025-03-03T05:06:07.089Z', 'false'],
      ]);
      assert.equal(await (await browser.$(".rich-editor")).isDisplayed(), false);

      // The changes against the current note.
      await waitFor(async () => (await text(browser, '.review .totals')) === '+1 −1 lines');
      const rows = await browser.execute(() =>
        [...document.querySelectorAll('.review .row:not(.unchanged) .line')].map((e) => e.textContent),
      );
      assert.deepEqual(rows, ['The new middle line.', 'The old middle line.']);
      await screenshot(browser, `versions-changes-${theme}`);

      // The older version's snapshot: inert and stripped of active content.
      await (await browser.$('button.version[title="2025-03-03T05:06:07.089Z"]')).click();
      await (await browser.$('[role="tab"]=Snapshot')).click();
      const preview = await browser.$('.snapshot-document');
      await preview.waitForDisplayed({ timeout: 5_000 });
      await waitFor(async () => (await browser.$$('.snapshot-task input[type="checkbox"]')).length === 2);
      const seen = await browser.execute(() => ({
        ran: window.__ran === true,
        scripts: document.querySelectorAll('.snapshot-document script').length,
        links: document.querySelectorAll('.snapshot-document a[href]').length,
        linkTitle: document.querySelector('.snapshot-document a')?.title,
        images: document.querySelectorAll('.snapshot-document img').length,
        messages: [...document.querySelectorAll('.snapshot-document .snapshot-message')].map((m) => m.textContent),
        boxes: [...document.querySelectorAll('.snapshot-task input')].map((b) => [b.checked, b.disabled]),
        callout: document.querySelector('details.snapshot-callout')?.open,
        blocked: [...document.querySelectorAll('.snapshot-document details > summary')].map((s) => s.textContent),
        math: document.querySelectorAll('.snapshot-math-inline .katex').length,
      }));
      assert.equal(seen.ran, false);
      assert.equal(seen.scripts, 0);
      assert.equal(seen.links, 0);
      assert.equal(seen.linkTitle, 'https://example.com/page (inactive in snapshot preview)');
      assert.equal(seen.images, 0);
      assert.ok(seen.messages.includes('Image unavailable or blocked: Remote picture'), seen.messages.join('|'));
      assert.deepEqual(seen.boxes, [
        [true, true],
        [false, true],
      ]);
      assert.equal(seen.callout, false);
      assert.ok(seen.blocked.some((s) => s.startsWith('Active or unsupported embedded content was blocked')));
      assert.equal(seen.math, 1);
      // A click on a disabled box changes nothing.
      await (await browser.$('.snapshot-task input')).click().catch(() => {});
      assert.equal(await browser.execute(() => document.querySelector('.snapshot-task input').checked), true);
      await screenshot(browser, `versions-snapshot-${theme}`);

      // Back to the newer version and restore it: only the body changes on disk.
      await (await browser.$('button.version[title="2025-03-04T05:06:07.089Z"]')).click();
      await waitFor(async () => (await text(browser, '.review h3'))?.includes('2025') ?? false);
      const restore = await browser.$('button=Restore this version');
      await restore.waitForEnabled({ timeout: 5_000 });
      await restore.click();
      await (await panel(browser)).waitForExist({ reverse: true, timeout: 5_000 });
      const file = path.join(vault, 'Alpha.md');
      await waitFor(() => fs.readFileSync(file, 'utf8').includes('The old middle line.'), { timeout: 15_000 });
      const saved = fs.readFileSync(file, 'utf8');
      assert.doesNotMatch(saved, /The new middle line\./);
      assert.match(saved, /^id: alpha$/m);
      assert.match(saved, /kept/);
      assert.doesNotMatch(saved, /old-tag/);
      // The save took a version of the text it replaced (kept just after the note is written).
      const history = () => fs.readdirSync(path.join(vault, '.orvelle', 'history', 'alpha'));
      await waitFor(() => history().length === 3, { timeout: 10_000 }).catch(() => {
        throw new Error(`history holds ${JSON.stringify(history())}`);
      });
    } finally {
      await app.stop();
    }
  });
}

test('a due automatic backup runs when the vault opens', async () => {
  const backups = path.join(freshHome(), 'backups');
  const { app, home } = await openVault(
    { 'Alpha.md': noteText('Alpha', 'Body.') },
    { theme: 'light', settings: { backup_enabled: true, backup_frequency: '24h', backup_location: backups } },
  );
  try {
    const zips = () => (fs.existsSync(backups) ? fs.readdirSync(backups).filter((n) => n.endsWith('.zip')) : []);
    await waitFor(() => zips().length === 1, { timeout: 20_000 });
    await waitFor(() => readSettings(home).vaults?.some((v) => v.last_backup_time), { timeout: 10_000 });
    assert.equal(zips().length, 1);
  } finally {
    await app.stop();
  }
});

test('a failed automatic backup is shown with its time in Settings', async () => {
  const { app } = await openVault(
    { 'Alpha.md': noteText('Alpha', 'Body.') },
    {
      theme: 'dark',
      settings: { backup_enabled: true, backup_location: '/proc/orvelle-no-such-folder' },
    },
  );
  const { browser } = app;
  try {
    // The main page says so without being asked.
    const notice = await browser.$('.backup-failure[role="alert"]');
    await notice.waitForDisplayed({ timeout: 20_000 });
    assert.match(await notice.getText(), /^The automatic backup of .+ failed: .+/);
    await screenshot(browser, 'main-backup-failed-dark');
    await (await notice.$('button[aria-label="Close"]')).click();
    await notice.waitForExist({ reverse: true, timeout: 5_000 });
    await (await browser.$('button[aria-label="Settings"]')).click();
    await (await browser.$('[role="dialog"]')).waitForDisplayed({ timeout: 5_000 });
    await (await browser.$('button.settings-tab=Backup')).click();
    const failure = await browser.$('.scheduled-failure');
    await failure.waitForDisplayed({ timeout: 20_000 });
    assert.match(await failure.getText(), /^The automatic backup of .+ failed: .+/);
    await screenshot(browser, 'settings-backup-failed-dark');
  } finally {
    await app.stop();
  }
});
