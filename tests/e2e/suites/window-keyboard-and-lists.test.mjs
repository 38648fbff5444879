// The main window driven from the keyboard and the disk: confirmations that take the focus and
// close on Escape, the graph's press and Escape, a notebook folder removed by another program,
// an attachment link inside a notebook note, a backup that outlives a tab switch, and a long
// list that keeps its last row in view.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { freshHome, startApp, waitFor } from '../lib/app.mjs';
import { clickButton, mainPage, makeVault, noteText, presetDialogAnswers, retryStale, rightClickElement, screenshot, waitForStart, writeSettings } from '../lib/ui.mjs';

const noteRow = (title) => `//div[contains(@class,"note-row")][.//span[contains(@class,"note-title") and normalize-space(.)="${title}"]]`;
const notebookButton = (name) =>
  `//div[contains(@class,"notebook-row")][.//span[contains(@class,"nb-name") and normalize-space(.)="${name}"]]//button[contains(@class,"notebook-item")]`;

async function openVault(home, vault, options = {}) {
  const app = await startApp({ home, ...options });
  await waitForStart(app.browser);
  presetDialogAnswers(home, vault);
  await clickButton(app.browser, 'Open Notes Folder');
  await (await mainPage(app.browser)).waitForExist({ timeout: 10_000 });
  return app;
}

async function click(browser, selector) {
  await retryStale(async () => {
    const el = await browser.$(selector);
    await el.waitForDisplayed({ timeout: 10_000 });
    await el.click();
  });
}

// WebKitWebDriver sends no context-menu event for a secondary click: raise it at the centre.
async function rightClick(browser, selector) {
  await retryStale(async () => {
    const el = await browser.$(selector);
    await el.waitForDisplayed({ timeout: 10_000 });
    await rightClickElement(browser, el);
  });
}

async function chooseMenuItem(browser, text) {
  await click(browser, `//*[contains(@class,"context-menu")]//button[normalize-space(.)="${text}"]`);
}

// Where the focus is, relative to the open alert dialog.
const focusState = (browser) =>
  browser.execute(() => {
    const dialog = document.querySelector('[role="alertdialog"]');
    const active = document.activeElement;
    return {
      open: !!dialog,
      inside: !!dialog && dialog.contains(active),
      body: active === document.body || active === null,
      label: active?.textContent?.trim() ?? '',
    };
  });

test('each confirmation takes the focus, keeps Tab inside, closes on Escape and gives the focus back', async () => {
  const home = freshHome();
  const vault = makeVault(path.join(home, 'Notes'), {
    'Alpha.md': noteText('Alpha', 'Stays.'),
    'Projects/Plan.md': noteText('Plan', 'Inside a notebook.'),
  });
  const trashed = makeVault(path.join(vault, '.orvelle', 'trash'), {});
  const app = await openVault(home, vault);
  try {
    const { browser } = app;
    await (await browser.$(noteRow('Alpha'))).waitForDisplayed({ timeout: 10_000 });
    await rightClick(browser, noteRow('Alpha'));
    await chooseMenuItem(browser, 'Move to Trash');
    await waitFor(() => !fs.existsSync(path.join(vault, 'Alpha.md')));
    const inTrash = () => fs.readdirSync(trashed, { recursive: true }).filter((f) => String(f).endsWith('.md')).length;

    const openers = [
      {
        name: 'delete notebook',
        open: async () => {
          await rightClick(browser, notebookButton('Projects'));
          await chooseMenuItem(browser, 'Delete');
        },
        kept: () => fs.existsSync(path.join(vault, 'Projects', 'Plan.md')),
      },
      {
        name: 'empty trash',
        open: async () => {
          await rightClick(browser, '.sidebar-nav [data-view="trash"]');
          await chooseMenuItem(browser, 'Empty Trash');
        },
        kept: () => inTrash() === 1,
      },
      {
        name: 'delete permanently',
        open: async () => {
          await click(browser, '.sidebar-nav [data-view="trash"]');
          await rightClick(browser, noteRow('Alpha'));
          await chooseMenuItem(browser, 'Delete Permanently');
        },
        kept: () => inTrash() === 1,
      },
    ];
    const failures = [];
    for (const opener of openers) {
      await opener.open();
      await (await browser.$('[role="alertdialog"]')).waitForDisplayed({ timeout: 5_000 });
      let state = await waitFor(async () => {
        const s = await focusState(browser);
        return s.inside ? s : null;
      }, { timeout: 2_000 }).catch(() => focusState(browser));
      if (!state.inside) failures.push(`${opener.name}: the dialog did not take the focus`);
      else if (state.label !== 'Cancel') failures.push(`${opener.name}: focus starts on "${state.label}", not Cancel`);
      for (let i = 0; i < 3; i++) await browser.keys('Tab');
      state = await focusState(browser);
      if (!state.inside) failures.push(`${opener.name}: Tab left the dialog`);
      await browser.keys(['Shift', 'Tab']);
      await browser.keys(['Shift']);
      if (!(await focusState(browser)).inside) failures.push(`${opener.name}: Shift+Tab left the dialog`);
      await browser.keys('Escape');
      const closed = await waitFor(async () => !(await focusState(browser)).open, { timeout: 2_000 }).catch(() => false);
      if (!closed) {
        failures.push(`${opener.name}: Escape did not close it`);
        await click(browser, '[role="alertdialog"] .cancel');
      } else if ((await focusState(browser)).body) {
        failures.push(`${opener.name}: the focus was not given back`);
      }
      if (!opener.kept()) failures.push(`${opener.name}: something was deleted`);
      await screenshot(browser, `confirm-after-escape-${opener.name.replace(/ /g, '-')}`);
    }
    assert.deepEqual(failures, []);
  } finally {
    await app.stop();
  }
});

test('the graph: a drag released outside the canvas ends there, and Escape closes it after the button opened it', async () => {
  const home = freshHome();
  const vault = makeVault(path.join(home, 'Notes'), {
    'Alpha.md': noteText('Alpha', 'Links to [[Beta]] and [[Gamma]].'),
    'Beta.md': noteText('Beta', 'Back to [[Alpha]].'),
    'Gamma.md': noteText('Gamma', 'Back to [[Alpha]].'),
  });
  const app = await openVault(home, vault);
  try {
    const { browser } = app;
    await click(browser, noteRow('Alpha'));
    await waitFor(async () => (await (await browser.$('.editor-title')).getValue()) === 'Alpha');
    const openGraph = async () => {
      await click(browser, 'button.graph-button[aria-label="Graph View"]');
      await (await browser.$('.graph-panel')).waitForDisplayed({ timeout: 5_000 });
      await waitFor(() => browser.execute(() => document.querySelector('.graph-canvas')?.dataset.ready === 'true'), { timeout: 30_000 });
    };

    await openGraph();
    await browser.keys('Escape');
    const closed = await waitFor(() => browser.execute(() => !document.querySelector('.graph-panel')), { timeout: 2_000 }).catch(() => false);
    assert.ok(closed, 'Escape closes the graph opened from its button');

    await openGraph();
    const point = await waitFor(() => browser.execute(() => window.__orvelleGraphPoint('Beta')), { timeout: 10_000 });
    const header = await browser.execute(() => {
      const box = document.querySelector('.graph-header').getBoundingClientRect();
      return { x: Math.round(box.left + 20), y: Math.round(box.top + box.height / 2) };
    });
    // Press on Beta, drag it up out of the canvas and let go over the header.
    await browser
      .action('pointer')
      .move({ x: Math.round(point.x), y: Math.round(point.y), origin: 'viewport' })
      .down()
      .move({ x: Math.round(point.x), y: Math.round(point.y) - 30, origin: 'viewport' })
      .move({ x: header.x, y: header.y, origin: 'viewport' })
      .up()
      .perform();
    assert.equal(await browser.execute(() => !!document.querySelector('.graph-panel')), true, 'the release over the header does not close the graph');
    // Then a plain click on an empty corner of the canvas.
    const empty = await browser.execute(() => {
      const box = document.querySelector('.graph-canvas').getBoundingClientRect();
      return { x: Math.round(box.left + 6), y: Math.round(box.bottom - 6) };
    });
    await browser.action('pointer').move({ x: empty.x, y: empty.y, origin: 'viewport' }).down().up().perform();
    await browser.pause(500);
    assert.equal(await (await browser.$('.editor-title')).getValue(), 'Alpha', 'the empty click opened no note');
    assert.equal(await browser.execute(() => !!document.querySelector('.graph-panel')), true);
  } finally {
    await app.stop();
  }
});

test('a notebook folder removed outside the app empties its list and leaves the sidebar', async () => {
  const home = freshHome();
  const vault = makeVault(path.join(home, 'Notes'), {
    'Alpha.md': noteText('Alpha', 'Stays.'),
    'Projects/Plan.md': noteText('Plan', 'Goes with the folder.'),
    'Projects/Budget.md': noteText('Budget', 'Goes too.'),
  });
  const app = await openVault(home, vault);
  try {
    const { browser } = app;
    await click(browser, notebookButton('Projects'));
    await (await browser.$(noteRow('Plan'))).waitForDisplayed({ timeout: 10_000 });
    fs.rmSync(path.join(vault, 'Projects'), { recursive: true });
    const rows = () => browser.execute(() => [...document.querySelectorAll('.note-row .note-title')].map((e) => e.textContent.trim()));
    const emptied = await waitFor(async () => (await rows()).length === 0, { timeout: 8_000 }).catch(() => false);
    assert.ok(emptied, `rows left: ${JSON.stringify(await rows())}`);
    await waitFor(async () => !(await browser.$(notebookButton('Projects')).isExisting()), { timeout: 8_000 });
    await click(browser, '.sidebar-nav [data-view="all"]');
    await (await browser.$(noteRow('Alpha'))).waitForDisplayed({ timeout: 10_000 });
    assert.deepEqual(await rows(), ['Alpha']);
  } finally {
    await app.stop();
  }
});

test('an attachment link in a notebook note opens the stored file', async () => {
  const home = freshHome();
  const stored = '0a1b2c3d-0000-4000-8000-000000000001_minutes.txt';
  const vault = makeVault(path.join(home, 'Notes'), {
    'Projects/Plan.md': noteText('Plan', `See [the minutes](.orvelle/attachments/${stored}) of the meeting.`),
    [`.orvelle/attachments/${stored}`]: 'Minutes of the meeting.\n',
  });
  // The desktop's default application for text files writes down what it was asked to open.
  const opened = path.join(home, 'opened.txt');
  const apps = path.join(home, 'data', 'applications');
  fs.mkdirSync(apps, { recursive: true });
  const recorder = path.join(home, 'record.sh');
  fs.writeFileSync(recorder, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`, { mode: 0o755 });
  fs.writeFileSync(
    path.join(apps, 'orvelle-e2e-record.desktop'),
    `[Desktop Entry]\nType=Application\nName=Record\nExec=${recorder} %f\nMimeType=text/plain;\nNoDisplay=true\n`,
  );
  fs.writeFileSync(path.join(home, 'config', 'mimeapps.list'), '[Default Applications]\ntext/plain=orvelle-e2e-record.desktop\n');
  const app = await openVault(home, vault);
  try {
    const { browser } = app;
    await click(browser, notebookButton('Projects'));
    await click(browser, noteRow('Plan'));
    const link = await browser.$('//div[contains(@class,"rich-editor")]//a[normalize-space(.)="the minutes"]');
    await link.waitForDisplayed({ timeout: 10_000 });
    await link.click();
    const target = path.join(vault, '.orvelle', 'attachments', stored);
    const seen = await waitFor(() => fs.existsSync(opened) && fs.readFileSync(opened, 'utf8').trim(), { timeout: 8_000 }).catch(() => '');
    assert.equal(seen, target);
  } finally {
    await app.stop();
  }
});

test('a backup started, the tab switched and back: still running, then its result shown', async () => {
  const home = freshHome();
  const backups = path.join(home, 'backups');
  // Enough incompressible attachment bytes that the archive takes a moment to write.
  const vault = makeVault(path.join(home, 'Notes'), { 'Alpha.md': noteText('Alpha', 'Backed up.') });
  const attachments = path.join(vault, '.orvelle', 'attachments');
  fs.mkdirSync(attachments, { recursive: true });
  for (let i = 0; i < 6; i++) {
    const bytes = Buffer.alloc(32 * 1024 * 1024);
    for (let j = 0; j < bytes.length; j += 4) bytes.writeUInt32LE((Math.random() * 0xffffffff) >>> 0, j);
    fs.writeFileSync(path.join(attachments, `big-${i}.bin`), bytes);
  }
  writeSettings(home, { backup_location: backups, backup_include_attachments: true });
  const app = await openVault(home, vault);
  try {
    const { browser } = app;
    await click(browser, 'button[aria-label="Settings"]');
    await (await browser.$('[role="dialog"]')).waitForDisplayed({ timeout: 5_000 });
    await click(browser, 'button.settings-tab=Backup');
    await click(browser, '//*[@role="dialog"]//button[normalize-space(.)="Backup now"]');
    await click(browser, 'button.settings-tab=General');
    await click(browser, 'button.settings-tab=Backup');
    const button = () =>
      browser.execute(() => {
        const b = [...document.querySelectorAll('[role="dialog"] button')].find((e) => /Backup now|Backing up/.test(e.textContent));
        return { text: b?.textContent.trim() ?? '', disabled: !!b?.disabled };
      });
    const during = await button();
    const finished = fs.existsSync(backups) && fs.readdirSync(backups).some((n) => n.endsWith('.zip'));
    if (!finished) assert.deepEqual(during, { text: 'Backing up...', disabled: true }, 'the run is still shown after the tab switch');
    await waitFor(() => browser.execute(() => /Backup created successfully/.test(document.querySelector('[role="dialog"] .import-result')?.textContent ?? '')), {
      timeout: 60_000,
    });
    assert.equal(fs.readdirSync(backups).filter((n) => n.endsWith('.zip')).length, 1);
    await screenshot(browser, 'settings-backup-after-tab-switch-light');
  } finally {
    await app.stop();
  }
});

test('after a failed start, a vault opened and Manage Vaults: no old error, and a Back button', async () => {
  const home = freshHome();
  const gone = path.join(home, 'Gone');
  const vault = makeVault(path.join(home, 'Notes'), { 'Alpha.md': noteText('Alpha', 'Here.') });
  writeSettings(home, { active_vault: gone, vaults: [{ path: gone }] });
  const app = await startApp({ home });
  try {
    const { browser } = app;
    await waitForStart(browser);
    const error = () => browser.execute(() => document.querySelector('.vault-setup [role="alert"]')?.textContent?.trim() ?? '');
    assert.match(await error(), /Could not open the last vault/);
    presetDialogAnswers(home, vault);
    await clickButton(browser, 'Open Notes Folder');
    await (await mainPage(browser)).waitForExist({ timeout: 10_000 });
    await click(browser, 'button.vault-trigger');
    await click(browser, '//button[contains(@class,"vault-item") and contains(normalize-space(.),"Manage Vaults")]');
    await (await browser.$('.vault-setup')).waitForDisplayed({ timeout: 5_000 });
    assert.equal(await error(), '', 'the start-up failure is not shown again');
    await click(browser, '//div[contains(@class,"vault-setup")]//button[normalize-space(.)="Back"]');
    await (await mainPage(browser)).waitForExist({ timeout: 5_000 });
    await (await browser.$(noteRow('Alpha'))).waitForDisplayed({ timeout: 10_000 });
  } finally {
    await app.stop();
  }
});

test('"Move to..." with 40 notebooks scrolls inside the window and reaches the last one', async () => {
  const home = freshHome();
  const notes = { 'Alpha.md': noteText('Alpha', 'Moves far.') };
  for (let i = 1; i <= 40; i++) notes[`Area ${String(i).padStart(2, '0')}/Keep.md`] = noteText(`Keep ${i}`, '');
  const vault = makeVault(path.join(home, 'Notes'), notes);
  const app = await openVault(home, vault);
  try {
    const { browser } = app;
    await browser.setWindowSize(1200, 700);
    await rightClick(browser, noteRow('Alpha'));
    await chooseMenuItem(browser, 'Move to...');
    const last = '//*[contains(@class,"context-menu")]//button[contains(normalize-space(.),"Area 40")]';
    await (await browser.$(last)).waitForExist({ timeout: 5_000 });
    const box = await browser.execute(() => {
      const menu = document.querySelector('.context-menu').getBoundingClientRect();
      return { bottom: menu.bottom, height: innerHeight };
    });
    assert.ok(box.bottom <= box.height, `the menu ends at ${box.bottom} in a window of ${box.height}`);
    await screenshot(browser, 'notelist-move-to-40-light');
    await (await browser.$(last)).scrollIntoView({ block: 'nearest' });
    await click(browser, last);
    await waitFor(() => fs.existsSync(path.join(vault, 'Area 40', 'Alpha.md')));
  } finally {
    await app.stop();
  }
});

for (const theme of ['light', 'dark']) {
  test(`a long list scrolled to its end shows the last row whole, and keeps it there while rows grow (${theme})`, async () => {
    const home = freshHome();
    writeSettings(home, { theme });
    const notes = {};
    const names = [];
    for (let i = 1; i <= 300; i++) {
      const name = `Note ${String(i).padStart(3, '0')}`;
      names.push(name);
      notes[`${name}.md`] = noteText(name, 'Body.');
    }
    const vault = makeVault(path.join(home, 'Notes'), notes);
    const app = await openVault(home, vault);
    try {
      const { browser } = app;
      await browser.setWindowSize(1200, 700);
      await waitFor(() => browser.execute(() => document.querySelectorAll('.note-list .note-row').length > 0), { timeout: 20_000 });
      await click(browser, '.note-list .sort-button');
      await click(browser, '//*[contains(@class,"sort-menu")]//button[normalize-space(.)="Title"]');
      // As the scroll bar dragged to its end does. The list's top comes first and the whole list
      // seconds later on a busy machine: a person who finds more rows below drags it again.
      const toEnd = () =>
        browser.execute(() => {
          const box = document.querySelector('.notelist-content');
          box.scrollTop = box.scrollHeight;
        });
      const bottom = () =>
        browser.execute(() => {
          const box = document.querySelector('.notelist-content');
          const rows = [...box.querySelectorAll('.row-wrap')];
          const last = rows[rows.length - 1];
          const spacer = last?.nextElementSibling;
          return {
            title: last?.querySelector('.note-title')?.textContent ?? '',
            tags: last?.querySelectorAll('.tag-label').length ?? 0,
            lastDrawn: !!last && !!spacer && spacer.getBoundingClientRect().height === 0,
            rowBottom: last ? last.getBoundingClientRect().bottom : null,
            boxBottom: box.getBoundingClientRect().bottom,
            gap: box.scrollHeight - box.scrollTop - box.clientHeight,
          };
        });
      const atEnd = async (tags) => {
        const state = await bottom();
        return state.title === 'Note 300' && state.tags === tags && state.lastDrawn && state.gap <= 1 && state.rowBottom <= state.boxBottom + 1;
      };
      const settle = (tags) =>
        waitFor(() => atEnd(tags), { timeout: 20_000 }).catch(async (error) => {
          throw new Error(`${error.message}: ${JSON.stringify(await bottom())}`);
        });
      await waitFor(async () => (await toEnd(), atEnd(0)), { timeout: 20_000 }).catch(() => {});
      await settle(0);
      // Another program tags the last notes: their rows gain a line of tags and grow.
      for (const name of names.slice(-6)) {
        fs.writeFileSync(path.join(vault, `${name}.md`), noteText(name, 'Body.', { tags: ['alpha', 'beta', 'gamma'] }));
      }
      await settle(3);
      await screenshot(browser, `notelist-long-list-end-${theme}`);
    } finally {
      await app.stop();
    }
  });
}
