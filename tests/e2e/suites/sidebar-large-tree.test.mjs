// The notebook tree of a vault with a few thousand notebooks in the real window: only the rows in
// sight are in the page, the tree scrolls by keys and by the wheel, a deep notebook far down is
// expanded and opened, renamed in place and given a note dragged from the list; the disk and the
// saved layout follow.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startApp, invoke, waitFor, freshHome } from '../lib/app.mjs';
import { noteText, retryStale, rightClickElement, screenshot, typeKeys, writeSettings } from '../lib/ui.mjs';

const AREAS = 3000;
const area = (i) => `Area ${String(i).padStart(4, '0')}`;

let app;
let vault;
let b;

const notebookRow = (name) =>
  `//div[contains(@class,"notebook-row")][.//span[contains(@class,"nb-name") and normalize-space(.)="${name}"]]`;
const notebookButton = (name) => `${notebookRow(name)}//button[contains(@class,"notebook-item")]`;
const noteRow = (title) =>
  `//div[contains(@class,"note-row")][.//span[contains(@class,"note-title") and normalize-space(.)="${title}"]]`;

async function click(selector) {
  await retryStale(async () => {
    const el = await b.$(selector);
    await el.waitForDisplayed({ timeout: 10_000 });
    await el.click();
  });
}

// The chevron of a drawn notebook row, named after its notebook.
const chevron = (name) => `${notebookRow(name)}//span[contains(@class,"chevron")]`;

const drawnNames = () =>
  b.execute(() => [...document.querySelectorAll('.notebook-row .nb-name')].map((e) => e.textContent.trim()));
const treeScroll = () => b.execute(() => document.querySelector('.notebooks-section').scrollTop);
const savedCollapsed = () => {
  const file = path.join(vault, '.orvelle', 'state.json');
  return fs.existsSync(file) ? (JSON.parse(fs.readFileSync(file, 'utf8')).collapsed_notebooks ?? null) : null;
};

before(async () => {
  const home = freshHome();
  vault = path.join(home, 'Notes');
  // Three thousand notebooks, every tenth with a sub-notebook, then a deep one at the end.
  for (let i = 0; i < AREAS; i++) {
    fs.mkdirSync(path.join(vault, area(i), ...(i % 10 === 0 ? ['Sub'] : [])), { recursive: true });
  }
  fs.writeFileSync(path.join(vault, area(0), 'Mover.md'), noteText('Mover', 'Going far.'));
  fs.writeFileSync(path.join(vault, 'Loose.md'), noteText('Loose', 'In no notebook.'));
  const deepest = path.join(vault, 'Zeta', 'Inner', 'Deepest');
  fs.mkdirSync(deepest, { recursive: true });
  for (const title of ['Deep One', 'Deep Two']) {
    fs.writeFileSync(path.join(deepest, `${title}.md`), noteText(title, `The body of ${title}.`));
  }
  fs.mkdirSync(path.join(vault, '.orvelle'), { recursive: true });
  fs.writeFileSync(path.join(vault, '.orvelle', 'config.json'), '{}');
  writeSettings(home, { vaults: [{ path: vault, name: 'Notes' }], active_vault: vault, theme: 'light' });
  app = await startApp({ home });
  b = app.browser;
  await waitFor(() => b.execute(() => !!document.querySelector('.sidebar .notebook-row[data-nb-path]')), {
    timeout: 30_000,
  });
});

after(async () => {
  await app?.stop();
});

test('only the rows in sight are drawn, and the tree scrolls to its end by keys and the wheel', async () => {
  const names = await drawnNames();
  assert.equal(names[0], 'Unfiled Notes');
  assert.equal(names[1], area(0));
  assert.ok(names.length > 10 && names.length < 150, `drawn rows: ${names.length}`);
  assert.equal(names.includes('Zeta'), false);
  await screenshot(b, 'sidebar-large-tree-light');

  // End on a row goes to the last notebook, drawn once it is in sight, and keeps the focus.
  await click(notebookButton(area(1)));
  await b.keys(['End']);
  await waitFor(() => b.execute(() => document.activeElement?.closest('.notebook-row')?.textContent.includes('Deepest')));
  assert.ok((await treeScroll()) > AREAS * 20, `scrolled to ${await treeScroll()}`);
  const atEnd = await drawnNames();
  assert.equal(atEnd.includes(area(0)), false);
  assert.ok(atEnd.length < 150, `drawn rows: ${atEnd.length}`);
  await b.keys(['ArrowUp']);
  await waitFor(() => b.execute(() => document.activeElement?.textContent.includes('Inner')));
  await b.keys(['Home']);
  await waitFor(() => b.execute(() => document.activeElement?.textContent.includes('Unfiled Notes')));
  assert.equal(await treeScroll(), 0);

  // The wheel over the tree scrolls it and brings the middle of it in.
  const section = await b.$('.notebooks-section');
  await b.action('wheel').scroll({ origin: section, deltaY: 1500 * 30 }).perform();
  await waitFor(async () => (await treeScroll()) > 1000 * 30);
  await waitFor(async () => {
    const shown = await drawnNames();
    return shown.some((name) => name >= area(1000) && name < area(2000)) && !shown.includes(area(0));
  });
});

test('a deep notebook far down is expanded from its chevrons, kept expanded, and shows its notes', async () => {
  // Collapse every notebook, then open the path to the deep one again.
  await b.execute(() => (document.querySelector('.notebooks-section').scrollTop = 0));
  await click('//button[@aria-label="Collapse all notebooks"]');
  await waitFor(() => {
    const saved = savedCollapsed();
    return saved !== null && saved.includes(path.join(vault, 'Zeta')) && saved.includes(path.join(vault, 'Zeta', 'Inner'));
  });
  await b.execute(() => {
    const box = document.querySelector('.notebooks-section');
    box.scrollTop = box.scrollHeight;
  });
  await click(chevron('Zeta'));
  await click(chevron('Inner'));
  await click(notebookButton('Deepest'));
  await waitFor(() => b.execute(() => document.querySelector('.notelist-title')?.textContent.trim() === 'Deepest'));
  await b.$(noteRow('Deep One')).waitForDisplayed({ timeout: 10_000 });
  assert.ok(await b.$(noteRow('Deep Two')).isDisplayed());
  await waitFor(() => {
    const saved = savedCollapsed();
    return saved !== null && !saved.includes(path.join(vault, 'Zeta')) && !saved.includes(path.join(vault, 'Zeta', 'Inner')) && saved.includes(path.join(vault, area(0)));
  });
  // The padding shows the depth of each level.
  const pads = await b.execute(() =>
    ['Zeta', 'Inner', 'Deepest'].map((name) => {
      const row = [...document.querySelectorAll('.notebook-row')].find((r) => r.querySelector('.nb-name').textContent.trim() === name);
      return row.querySelector('.notebook-item').style.paddingLeft;
    }),
  );
  assert.deepEqual(pads, ['4px', '20px', '36px']);
  await click(noteRow('Deep One'));
  await waitFor(async () => (await (await b.$('.editor-title')).getValue()) === 'Deep One');
});

test('the deep notebook renamed in place moves its folder on disk', async () => {
  const row = await b.$(notebookButton('Deepest'));
  await row.waitForDisplayed({ timeout: 10_000 });
  await rightClickElement(b, row);
  await click('//*[contains(@class,"context-menu")]//button[normalize-space(.)="Rename"]');
  const field = await b.$('.rename-input');
  await field.waitForDisplayed({ timeout: 5_000 });
  await b.keys(['Control', 'a']);
  await b.keys(['Control']);
  await typeKeys(b, 'Bottom');
  await b.keys(['Enter']);
  const renamed = path.join(vault, 'Zeta', 'Inner', 'Bottom');
  await waitFor(() => fs.existsSync(path.join(renamed, 'Deep One.md')));
  assert.equal(fs.existsSync(path.join(vault, 'Zeta', 'Inner', 'Deepest')), false);
  await b.$(notebookButton('Bottom')).waitForDisplayed({ timeout: 10_000 });
  await waitFor(() => b.execute(() => document.querySelector('.notelist-title')?.textContent.trim() === 'Bottom'));
});

test('a note dragged onto a notebook far down the tree moves there on disk', async () => {
  await b.execute(() => (document.querySelector('.notebooks-section').scrollTop = 0));
  await click(notebookButton(area(0)));
  await b.$(noteRow('Mover')).waitForDisplayed({ timeout: 10_000 });
  const target = area(AREAS - 2);
  // The user scrolls the tree to the target while the list keeps the note.
  await b.execute(() => {
    const box = document.querySelector('.notebooks-section');
    box.scrollTop = box.scrollHeight;
  });
  await b.$(notebookRow(target)).waitForDisplayed({ timeout: 10_000 });
  const source = path.join(vault, area(0), 'Mover.md');
  await b.execute(
    (sourcePath, targetName) => {
      const row = document.querySelector(`.note-row[data-path="${CSS.escape(sourcePath)}"]`);
      const into = [...document.querySelectorAll('.notebook-row')].find((r) => r.querySelector('.nb-name')?.textContent.trim() === targetName);
      const data = new DataTransfer();
      row.dispatchEvent(new DragEvent('dragstart', { bubbles: true, dataTransfer: data }));
      into.dispatchEvent(new DragEvent('dragover', { bubbles: true, cancelable: true, dataTransfer: data }));
      into.dispatchEvent(new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: data }));
      row.dispatchEvent(new DragEvent('dragend', { bubbles: true, dataTransfer: data }));
    },
    source,
    target,
  );
  const moved = path.join(vault, target, 'Mover.md');
  await waitFor(() => fs.existsSync(moved) && !fs.existsSync(source));
  await waitFor(async () => !(await b.$(noteRow('Mover')).isExisting()));
  // The counts follow: the target notebook now holds one note.
  await waitFor(() =>
    b.execute(
      (name) =>
        [...document.querySelectorAll('.notebook-row')]
          .find((r) => r.querySelector('.nb-name')?.textContent.trim() === name)
          ?.querySelector('.count')?.textContent.trim() === '1',
      target,
    ),
  );
});

test('the tree in the dark theme', async () => {
  const r = await invoke(b, 'set_theme', { theme: 'dark' });
  assert.equal(r.ok, true, JSON.stringify(r));
  await b.refresh();
  await waitFor(() => b.execute(() => !!document.querySelector('.sidebar .notebook-row[data-nb-path]')), { timeout: 30_000 });
  await b.execute(() => {
    const box = document.querySelector('.notebooks-section');
    box.scrollTop = box.scrollHeight;
  });
  await b.$(notebookRow('Bottom')).waitForDisplayed({ timeout: 10_000 });
  await new Promise((r) => setTimeout(r, 300));
  await screenshot(b, 'sidebar-large-tree-dark');
});
