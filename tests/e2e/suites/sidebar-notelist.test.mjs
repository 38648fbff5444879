// The sidebar and the note list in the real window, driven by clicks and keys on a small vault:
// notebooks made, renamed and filled, a note renamed from its row and one dragged to another
// notebook, tags with a colour and an icon, pins, the trash and its confirmations. Every step
// checks the screen and the disk.
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startApp, invoke, waitFor, freshHome } from '../lib/app.mjs';
import { retryStale, rightClickElement } from '../lib/ui.mjs';

const SHOTS = path.resolve(import.meta.dirname, '../../../build/screenshots');

function note(id, title, body, day = 1) {
  const date = `2024-01-0${day}T00:00:00+00:00`;
  return `---\nid: ${id}\ntitle: ${title}\ntags: []\npinned: false\ncreated: ${date}\nmodified: ${date}\n---\n${body}\n`;
}

let app;
let vault;
let b;

// The paths of the listed notes, top to bottom.
const rowPaths = () => b.execute(() => [...document.querySelectorAll('.note-list .note-row')].map((r) => r.dataset.path));

const listTitle = () => b.execute(() => document.querySelector('.notelist-title')?.textContent?.trim() ?? '');

async function clickCss(selector) {
  await retryStale(async () => {
    const el = await b.$(selector);
    await el.waitForDisplayed({ timeout: 10_000 });
    await el.click();
  });
}

// WebKitWebDriver sends no context-menu event for a secondary-button click, so the event a
// right click produces is raised at the element's centre.
async function rightClick(selector) {
  await retryStale(async () => {
    const el = await b.$(selector);
    await el.waitForDisplayed({ timeout: 10_000 });
    await rightClickElement(b, el);
  });
}

// A menu item of the open context menu, found by its visible text.
async function chooseMenuItem(text) {
  const item = await b.$(`//*[contains(@class,"context-menu")]//button[normalize-space(.)="${text}"]`);
  await item.waitForDisplayed({ timeout: 5_000 });
  await item.click();
}

const notebookRow = (name) => `//div[contains(@class,"notebook-row")][.//span[contains(@class,"nb-name") and normalize-space(.)="${name}"]]`;
const notebookButton = (name) => `${notebookRow(name)}//button[contains(@class,"notebook-item")]`;
const noteRowByTitle = (title) => `//div[contains(@class,"note-row")][.//span[contains(@class,"note-title") and normalize-space(.)="${title}"]]`;

async function typeInto(selector, text) {
  const el = await b.$(selector);
  await el.waitForDisplayed({ timeout: 5_000 });
  await el.click();
  await b.keys(text.split(''));
}

async function screenshot(name) {
  fs.mkdirSync(SHOTS, { recursive: true });
  await b.saveScreenshot(path.join(SHOTS, name));
}

before(async () => {
  const home = freshHome();
  vault = path.join(home, 'Notes');
  fs.mkdirSync(path.join(vault, 'Projects'), { recursive: true });
  fs.mkdirSync(path.join(vault, 'Archive'), { recursive: true });
  fs.writeFileSync(path.join(vault, 'Alpha.md'), note('alpha-1', 'Alpha', 'First note.', 5));
  fs.writeFileSync(path.join(vault, 'Projects', 'Plan.md'), note('plan-1', 'Plan', 'Steps.', 4));
  fs.writeFileSync(path.join(vault, 'Projects', 'Budget.md'), note('budget-1', 'Budget', 'Numbers.', 1));
  fs.writeFileSync(path.join(vault, 'Archive', 'Old.md'), note('old-1', 'Old', 'Done long ago.', 2));
  // A vault opened before: its hidden folder exists, so start-up reopens it.
  fs.mkdirSync(path.join(vault, '.orvelle'), { recursive: true });
  fs.writeFileSync(path.join(vault, '.orvelle', 'config.json'), '{}');
  const settings = path.join(home, 'config', 'orvelle');
  fs.mkdirSync(settings, { recursive: true, mode: 0o700 });
  fs.writeFileSync(
    path.join(settings, 'config.json'),
    JSON.stringify({ vaults: [{ path: vault, name: 'Notes' }], active_vault: vault, theme: 'light' }),
  );
  app = await startApp({ home });
  b = app.browser;
  await waitFor(() => b.execute(() => document.readyState === 'complete'));
  await b.execute(() => {
    window.__errors = [];
    const log = console.error;
    console.error = (...parts) => {
      window.__errors.push(parts.map(String).join(' '));
      log(...parts);
    };
  });
  await waitFor(() => b.execute(() => !!document.querySelector('.sidebar .notebook-row') && !!document.querySelector('.note-list .note-row')), {
    timeout: 20_000,
  });
});

function paneTest(name, body) {
  test(name, async (t) => {
    await body(t);
  });
}

let shot = 0;
afterEach(async () => {
  if (process.env.E2E_DEBUG_SHOTS) await b.saveScreenshot(`/tmp/ui-list-dbg/step-${++shot}.png`);
});

after(async () => {
  const errors = await b?.execute(() => window.__errors).catch(() => null);
  if (errors?.length) console.log('page errors:', errors);
  await app?.stop();
});

paneTest('the sidebar shows the fixed views, the notebooks and the notes of the vault', async () => {
  const views = await b.execute(() => [...document.querySelectorAll('.sidebar-nav .nav-item')].map((e) => e.dataset.view));
  assert.deepEqual(views, ['all', 'quickaccess', 'tasks', 'daily', 'trash']);
  const names = await b.execute(() => [...document.querySelectorAll('.notebook-row .nb-name')].map((e) => e.textContent.trim()));
  assert.deepEqual(names, ['Unfiled Notes', 'Archive', 'Projects']);
  assert.equal((await rowPaths()).length, 4);
  await screenshot('sidebar-list-light.png');
});

paneTest('a notebook and a nested one are created from the "+" input', async () => {
  await clickCss('.new-notebook-button');
  await typeInto('.new-notebook-input input', 'Clients');
  await b.keys(['Enter']);
  await waitFor(() => fs.existsSync(path.join(vault, 'Clients')));
  await b.$(notebookButton('Clients')).waitForDisplayed({ timeout: 5_000 });
  // Top level with a slash makes the nested path in one go.
  await clickCss('.new-notebook-button');
  await typeInto('.new-notebook-input input', 'Clients / Acme');
  await b.keys(['Enter']);
  await waitFor(() => fs.existsSync(path.join(vault, 'Clients', 'Acme')));
  await b.$(notebookButton('Acme')).waitForDisplayed({ timeout: 5_000 });
});

paneTest('a note is created inside the chosen notebook', async () => {
  await clickCss(notebookButton('Acme'));
  await waitFor(async () => (await listTitle()) === 'Acme');
  await clickCss('.new-note-button');
  const file = path.join(vault, 'Clients', 'Acme', 'Untitled.md');
  await waitFor(() => fs.existsSync(file));
  await waitFor(async () => (await rowPaths()).includes(file));
});

paneTest('renaming a notebook moves its folder and the listed and open note follow', async () => {
  const before = path.join(vault, 'Clients', 'Acme', 'Untitled.md');
  await waitFor(() => b.execute((p) => document.querySelector('.note-row.active')?.dataset.path === p, before));
  await rightClick(notebookButton('Clients'));
  await chooseMenuItem('Rename');
  const field = await b.$('.rename-input');
  await field.waitForDisplayed({ timeout: 5_000 });
  await b.keys(['Control', 'a']);
  await b.keys(['Control']);
  await b.keys('Customers'.split(''));
  await b.keys(['Enter']);
  const after = path.join(vault, 'Customers', 'Acme', 'Untitled.md');
  await waitFor(() => fs.existsSync(after));
  assert.equal(fs.existsSync(path.join(vault, 'Clients')), false);
  await waitFor(async () => (await rowPaths()).includes(after));
  assert.equal(await listTitle(), 'Acme');
  await waitFor(() => b.execute((p) => document.querySelector('.note-row.active')?.dataset.path === p, after));
});

paneTest('a note dropped onto another notebook moves on disk', async () => {
  await clickCss('.sidebar-nav [data-view="all"]');
  await b.$(noteRowByTitle('Plan')).waitForDisplayed({ timeout: 5_000 });
  const source = path.join(vault, 'Projects', 'Plan.md');
  // The drag carries the note paths as text; the notebook row reads them on drop.
  await b.execute(
    (sourcePath, targetName) => {
      const row = document.querySelector(`.note-row[data-path="${CSS.escape(sourcePath)}"]`);
      const target = [...document.querySelectorAll('.notebook-row')].find((r) => r.querySelector('.nb-name')?.textContent.trim() === targetName);
      const data = new DataTransfer();
      row.dispatchEvent(new DragEvent('dragstart', { bubbles: true, dataTransfer: data }));
      target.dispatchEvent(new DragEvent('dragover', { bubbles: true, cancelable: true, dataTransfer: data }));
      target.dispatchEvent(new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: data }));
      row.dispatchEvent(new DragEvent('dragend', { bubbles: true, dataTransfer: data }));
    },
    source,
    'Archive',
  );
  const moved = path.join(vault, 'Archive', 'Plan.md');
  await waitFor(() => fs.existsSync(moved) && !fs.existsSync(source));
  await waitFor(async () => (await rowPaths()).includes(moved));
});

paneTest('a dropped text naming a file outside the vault moves nothing', async () => {
  const outside = path.join(path.dirname(vault), 'outside.md');
  fs.writeFileSync(outside, note('out-1', 'Outside', 'Not in the vault.'));
  await b.execute(
    (text, targetName) => {
      const target = [...document.querySelectorAll('.notebook-row')].find((r) => r.querySelector('.nb-name')?.textContent.trim() === targetName);
      const data = new DataTransfer();
      data.setData('text/plain', text);
      target.dispatchEvent(new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: data }));
    },
    `${outside}\n${vault}/../outside.md`,
    'Archive',
  );
  await new Promise((r) => setTimeout(r, 500));
  assert.equal(fs.existsSync(outside), true);
  assert.equal(fs.existsSync(path.join(vault, 'Archive', 'outside.md')), false);
});

paneTest('a tag is added, given a colour and an icon, and filters the list', async () => {
  await rightClick(noteRowByTitle('Alpha'));
  await chooseMenuItem('Tags...');
  await typeInto('.context-menu .tag-input input', 'Urgent');
  await b.keys(['Enter']);
  await waitFor(() => /tags:\s*\n?\s*-\s*urgent|tags: \[urgent\]/.test(fs.readFileSync(path.join(vault, 'Alpha.md'), 'utf8')));
  // The first Escape leaves the tag field for the menu, the second closes the menu.
  await b.keys(['Escape']);
  await b.keys(['Escape']);
  await waitFor(async () => !(await b.$('.context-menu').isExisting()));
  // The tag shows in the sidebar once the tag list reloads.
  const tagRow = '.tag-item[data-tag="urgent"]';
  await waitFor(async () => {
    const header = await b.$('.tags-header');
    if (!(await header.isExisting())) return false;
    if (!(await b.$(tagRow).isExisting())) await header.click();
    return b.$(tagRow).isExisting();
  });
  await rightClick(tagRow);
  await chooseMenuItem('Customize...');
  await clickCss('.picker [aria-label="Use #e11d48"]');
  await clickCss('.picker [data-icon-id="star"]');
  await waitFor(() => {
    const file = path.join(vault, '.orvelle', 'tag_styles.json');
    if (!fs.existsSync(file)) return false;
    const styles = JSON.parse(fs.readFileSync(file, 'utf8'));
    const style = Object.entries(styles).find(([k]) => k.toLowerCase() === 'urgent')?.[1];
    return style?.color === '#e11d48' && style?.icon === 'builtin:star';
  });
  await screenshot('tag-appearance-picker.png');
  await clickCss('.picker-close');
  const look = await b.execute((sel) => {
    const label = document.querySelector(`${sel} .tag-label`);
    return { colored: label.classList.contains('has-color'), icon: label.querySelector('[data-icon]')?.dataset.icon };
  }, tagRow);
  assert.deepEqual(look, { colored: true, icon: 'star' });
  await clickCss(tagRow);
  await waitFor(async () => {
    const rows = await rowPaths();
    return rows.length === 1 && rows[0] === path.join(vault, 'Alpha.md');
  });
  assert.equal(await b.execute(() => document.querySelector('.notelist-title .tag-label .tag-name')?.textContent), 'urgent');
});

paneTest('a pinned note comes first', async () => {
  await clickCss('.sidebar-nav [data-view="all"]');
  await b.$(noteRowByTitle('Budget')).waitForDisplayed({ timeout: 5_000 });
  const budget = path.join(vault, 'Projects', 'Budget.md');
  assert.notEqual((await rowPaths())[0], budget);
  await rightClick(noteRowByTitle('Budget'));
  await chooseMenuItem('Pin Note');
  await waitFor(() => /pinned: true/.test(fs.readFileSync(budget, 'utf8')));
  await waitFor(async () => (await rowPaths())[0] === budget);
});

paneTest('a note goes to the trash, comes back, and is deleted for good after confirming', async () => {
  const file = path.join(vault, 'Archive', 'Old.md');
  const trash = path.join(vault, '.orvelle', 'trash');
  const inTrash = () => (fs.existsSync(trash) ? fs.readdirSync(trash, { recursive: true }).filter((f) => String(f).endsWith('Old.md')) : []);
  await rightClick(noteRowByTitle('Old'));
  await chooseMenuItem('Move to Trash');
  await waitFor(() => !fs.existsSync(file) && inTrash().length === 1);
  await waitFor(async () => !(await b.$(noteRowByTitle('Old')).isExisting()));

  await clickCss('.sidebar-nav [data-view="trash"]');
  await retryStale(async () => {
    await b.$(noteRowByTitle('Old')).waitForDisplayed({ timeout: 5_000 });
    await b.$(noteRowByTitle('Old')).moveTo();
  });
  await clickCss(`${noteRowByTitle('Old')}//span[contains(@class,"trash-action") and not(contains(@class,"danger"))]`);
  // The core restores into the vault folder.
  const restored = path.join(vault, 'Old.md');
  await waitFor(() => fs.existsSync(restored) && inTrash().length === 0);
  await waitFor(async () => !(await b.$(noteRowByTitle('Old')).isExisting()));

  await clickCss('.sidebar-nav [data-view="all"]');
  await rightClick(noteRowByTitle('Old'));
  await chooseMenuItem('Move to Trash');
  await waitFor(() => inTrash().length === 1);
  await clickCss('.sidebar-nav [data-view="trash"]');
  await rightClick(noteRowByTitle('Old'));
  await chooseMenuItem('Delete Permanently');
  const dialog = await b.$('[role="alertdialog"]');
  await dialog.waitForDisplayed({ timeout: 5_000 });
  assert.match(await dialog.getText(), /Old/);
  assert.equal(inTrash().length, 1, 'nothing is deleted before the confirmation');
  await clickCss('.confirm-action');
  await waitFor(() => inTrash().length === 0);
  await waitFor(async () => !(await b.$(noteRowByTitle('Old')).isExisting()));
});

paneTest('Empty Trash asks first', async () => {
  await clickCss('.sidebar-nav [data-view="all"]');
  const file = path.join(vault, 'Alpha.md');
  await rightClick(noteRowByTitle('Alpha'));
  await chooseMenuItem('Move to Trash');
  const trash = path.join(vault, '.orvelle', 'trash');
  // The trash folder may not exist yet (or again) while the move is under way.
  const count = () =>
    fs.existsSync(trash)
      ? fs.readdirSync(trash, { recursive: true }).filter((f) => String(f).endsWith('.md')).length
      : 0;
  await waitFor(() => !fs.existsSync(file) && count() === 1);
  await rightClick('.sidebar-nav [data-view="trash"]');
  await chooseMenuItem('Empty Trash');
  await b.$('.empty-trash-confirm').waitForDisplayed({ timeout: 5_000 });
  await clickCss('.empty-trash-confirm .cancel');
  await new Promise((r) => setTimeout(r, 300));
  assert.equal(count(), 1);
  await rightClick('.sidebar-nav [data-view="trash"]');
  await chooseMenuItem('Empty Trash');
  await clickCss('.confirm-empty-trash');
  await waitFor(() => count() === 0);
});

paneTest('screenshots in the dark and a named theme', async () => {
  for (const [themeId, name] of [
    ['dark', 'sidebar-list-dark.png'],
    ['nord', 'sidebar-list-nord.png'],
  ]) {
    const r = await invoke(b, 'set_theme', { theme: themeId });
    assert.equal(r.ok, true, JSON.stringify(r));
    await b.refresh();
    await waitFor(() => b.execute(() => !!document.querySelector('.sidebar .notebook-row') && !!document.querySelector('.note-list .note-row')), {
      timeout: 20_000,
    });
    await new Promise((r) => setTimeout(r, 300));
    await screenshot(name);
  }
});

paneTest('a notebook icon and colour chosen in the picker show on its row and stay in the vault', async () => {
  const file = path.join(vault, '.orvelle', 'notebook_icons.json');
  const stored = () => (fs.existsSync(file) ? JSON.parse(fs.readFileSync(file, 'utf8')).Archive : undefined);
  const openPicker = async (item) => {
    await rightClick(notebookButton('Archive'));
    await chooseMenuItem(item);
    await b.$('.picker').waitForDisplayed({ timeout: 5_000 });
  };
  await openPicker('Set Icon...');
  const swatch = await b.$('.picker .swatch[title^="#"]');
  const color = (await swatch.getAttribute('title')).toLowerCase();
  await swatch.click();
  await waitFor(() => stored() === `builtin:${color}`);
  // A colour keeps the picker open for the icon; an icon chosen closes it.
  await clickCss('.picker .icon-choice[data-icon-id="star"]');
  await waitFor(() => stored() === `builtin:star${color}`);
  await b.$('.picker').waitForExist({ reverse: true, timeout: 5_000 });
  await waitFor(() =>
    b.execute(
      (row) => !!document.evaluate(`${row}//span[contains(@class,"nb-icon")]/span[@style]`, document, null, 9, null).singleNodeValue,
      notebookRow('Archive'),
    ),
  );
  await openPicker('Change Icon...');
  await clickCss('//div[contains(@class,"picker-actions")]//button[normalize-space(.)="Use default"]');
  await waitFor(() => stored() === undefined);
  await b.$('.picker').waitForExist({ reverse: true, timeout: 5_000 });
});

paneTest("a note renamed from its row keeps the list and the notebook counts the core gives", async () => {
  await b.execute(() => {
    window.__fileEvents = [];
    const pageHandler = window.__ORVELLE_EVENT__;
    window.__ORVELLE_EVENT__ = (name, payload) => {
      if (name === 'file-changed') window.__fileEvents.push(JSON.parse(payload));
      return pageHandler(name, payload);
    };
  });
  await clickCss('.sidebar-nav .nav-item[data-view="all"]');
  const old = path.join(vault, 'Projects', 'Draft.md');
  fs.writeFileSync(old, note('draft-1', 'Draft', 'To be renamed.', 3));
  await b.$(noteRowByTitle('Draft')).waitForDisplayed({ timeout: 10_000 });
  await rightClick(noteRowByTitle('Draft'));
  await chooseMenuItem('Rename');
  await (await b.$('.note-rename')).waitForDisplayed({ timeout: 5_000 });
  await b.keys(['Control', 'a']);
  await b.keys(['Control']);
  await b.keys('Draft Final'.split(''));
  await b.keys(['Enter']);
  const renamed = path.join(vault, 'Projects', 'Draft Final.md');
  await b.$(noteRowByTitle('Draft Final')).waitForDisplayed({ timeout: 10_000 });
  // The watcher's reports of both files, the old one gone, have been handled by the page.
  await waitFor(() =>
    b.execute(
      (old, renamed) =>
        window.__fileEvents.some((e) => e.path === old && e.event_type === 'remove') &&
        window.__fileEvents.some((e) => e.path === renamed && e.note),
      old,
      renamed,
    ),
  );
  const listed = await invoke(b, 'get_notes', { notebookPath: null, firstRows: null });
  assert.equal(listed.ok, true, listed.err);
  assert.deepEqual([...(await rowPaths())].sort(), listed.value.map((n) => n.path).sort());
  const notebooks = await invoke(b, 'get_notebooks', {});
  assert.equal(notebooks.ok, true, notebooks.err);
  const counts = (nodes, out = {}) => {
    for (const n of nodes) {
      out[n.name] = String(n.note_count);
      counts(n.children, out);
    }
    return out;
  };
  const shown = await b.execute(() =>
    Object.fromEntries(
      [...document.querySelectorAll('.notebook-row')]
        .filter((r) => r.querySelector('.count'))
        .map((r) => [r.querySelector('.nb-name').textContent.trim(), r.querySelector('.count').textContent.trim()]),
    ),
  );
  const expected = counts(notebooks.value);
  for (const name of Object.keys(expected)) assert.equal(shown[name], expected[name], `${name}'s count`);
  assert.equal(shown.Projects, expected.Projects);
});
