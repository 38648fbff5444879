// Long virtual lists driven from the keyboard and the wheel: the focused row stays in the page
// wherever the list scrolls, and arrow, Home, End and page keys move the focus from row to row
// in the note list and in the tasks view. A long list, read in pieces as it arrives, shows the
// core's rows as they are.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { freshHome, invoke, waitFor } from '../lib/app.mjs';
import { makeVault, noteText, retryStale, screenshot, startOnVault } from '../lib/ui.mjs';

const NOTES = 2000;
const pad = (i) => String(i).padStart(4, '0');

async function click(browser, selector) {
  await retryStale(async () => {
    const el = await browser.$(selector);
    await el.waitForDisplayed({ timeout: 20_000 });
    await el.click();
  });
}

// Where the focus is: on which drawn row of the list, and whether that row is the first or the
// last row of the list and lies wholly inside the scrolling box.
const focusOf = (browser, scroller, rowClass) =>
  browser.execute(
    (scroller, rowClass) => {
      const box = document.querySelector(scroller);
      const active = document.activeElement;
      const onRow = !!box && !!active && active.classList.contains(rowClass) && box.contains(active);
      const wrap = onRow ? active.closest('.row-wrap') : null;
      const rowsBefore = (element) => {
        for (let e = element?.previousElementSibling; e; e = e.previousElementSibling) if (e.querySelector(`.${rowClass}`)) return true;
        return false;
      };
      const rowsAfter = (element) => {
        for (let e = element?.nextElementSibling; e; e = e.nextElementSibling) if (e.querySelector(`.${rowClass}`)) return true;
        return false;
      };
      const rect = active?.getBoundingClientRect();
      const frame = box?.getBoundingClientRect();
      return {
        onRow,
        tag: active?.tagName ?? null,
        key: wrap?.dataset.rowKey ?? null,
        text: onRow ? (active.querySelector('.note-title, .task-text')?.textContent ?? '') : '',
        // The spacers hold no rows, so the first and last drawn rows of the whole list have no row
        // sibling on that side only when the scroll reaches that end.
        last: onRow && !rowsAfter(wrap) && box.scrollHeight - box.scrollTop - box.clientHeight <= 1,
        first: onRow && !rowsBefore(wrap) && box.scrollTop <= 1,
        visible: onRow && rect.top >= frame.top - 1 && rect.bottom <= frame.bottom + 1,
        // The row the keys moved to shows it: a focus set by a script draws no ring by itself.
        marked: onRow && getComputedStyle(active).boxShadow !== 'none',
      };
    },
    scroller,
    rowClass,
  );

async function wheel(browser, selector, deltaY, count) {
  const box = await browser.$(selector);
  const where = await box.getLocation();
  const size = await box.getSize();
  const x = Math.round(where.x + size.width / 2);
  const y = Math.round(where.y + size.height / 2);
  for (let i = 0; i < count; i++) await browser.action('wheel').scroll({ x, y, deltaX: 0, deltaY, origin: 'viewport' }).perform();
}

// A key press moves the focus: waits until it sits on a row different from `before` and that
// row has been scrolled into view, which on a loaded machine can come frames after the focus.
async function press(browser, key, scroller, rowClass, before) {
  await browser.keys([key]);
  return waitFor(
    async () => {
      const now = await focusOf(browser, scroller, rowClass);
      return now.onRow && now.key !== before.key && now.visible ? now : null;
    },
    { timeout: 10_000 },
  ).catch(() => focusOf(browser, scroller, rowClass));
}

// End, ArrowUp, Home, then Page Down until the end: the focus stays on a row throughout.
async function walk(browser, scroller, rowClass) {
  const failures = [];
  let state = await focusOf(browser, scroller, rowClass);
  assert.ok(state.onRow, `the clicked row holds the focus: ${JSON.stringify(state)}`);

  state = await press(browser, 'End', scroller, rowClass, state);
  if (!state.onRow || !state.last || !state.visible || !state.marked) failures.push(`End: ${JSON.stringify(state)}`);
  const lastKey = state.key;
  state = await press(browser, 'ArrowUp', scroller, rowClass, state);
  if (!state.onRow || state.key === lastKey || !state.visible) failures.push(`ArrowUp after End: ${JSON.stringify(state)}`);
  state = await press(browser, 'ArrowDown', scroller, rowClass, state);
  if (state.key !== lastKey) failures.push(`ArrowDown back to the last row: ${JSON.stringify(state)}`);
  state = await press(browser, 'Home', scroller, rowClass, state);
  if (!state.onRow || !state.first || !state.visible) failures.push(`Home: ${JSON.stringify(state)}`);

  const seen = new Set([state.key]);
  let presses = 0;
  while (failures.length === 0 && !state.last && presses < 400) {
    state = await press(browser, 'PageDown', scroller, rowClass, state);
    presses += 1;
    if (!state.onRow || !state.visible || !state.marked || seen.has(state.key)) failures.push(`Page Down #${presses}: ${JSON.stringify(state)}`);
    seen.add(state.key);
  }
  if (!state.last) failures.push(`Page Down did not reach the end after ${presses} presses: ${JSON.stringify(state)}`);
  if (presses < 10) failures.push(`Page Down reached the end in ${presses} presses: it skipped pages`);
  return failures;
}

test('the note list: End, ArrowUp, Home and Page Down move the focus along 2,000 notes, and the wheel does not drop it', async () => {
  const home = freshHome();
  const notes = {};
  for (let i = 1; i <= NOTES; i++) notes[`Note ${pad(i)}.md`] = noteText(`Note ${pad(i)}`, `Body ${i}.`);
  const vault = makeVault(path.join(home, 'Notes'), notes);
  const app = await startOnVault(home, vault, { openTimeout: 60_000 });
  try {
    const { browser } = app;
    await browser.setWindowSize(1200, 800);
    const list = '.notelist-content';
    await waitFor(() => browser.execute(() => document.querySelectorAll('.note-list .note-row').length > 0), { timeout: 60_000 });
    await click(browser, '.note-list .sort-button');
    await click(browser, '//*[contains(@class,"sort-menu")]//button[normalize-space(.)="Title"]');
    await waitFor(() => browser.execute(() => document.querySelector('.note-list .note-row .note-title')?.textContent === 'Note 0001'), { timeout: 20_000 });
    await click(browser, '//div[contains(@class,"note-row")][.//span[normalize-space(.)="Note 0001"]]');
    await waitFor(async () => (await focusOf(browser, list, 'note-row')).text === 'Note 0001', { timeout: 20_000 });

    const failures = await walk(browser, list, 'note-row');
    const end = await focusOf(browser, list, 'note-row');
    if (end.text !== `Note ${pad(NOTES)}`) failures.push(`the last row is ${end.text}`);

    // The wheel takes the list far from the focused row; the row stays and the keys go on from it.
    await press(browser, 'Home', list, 'note-row', end);
    await press(browser, 'ArrowDown', list, 'note-row', await focusOf(browser, list, 'note-row'));
    await wheel(browser, list, 2400, 8);
    await waitFor(() => browser.execute((list) => document.querySelector(list).scrollTop > 5000, list), { timeout: 20_000 });
    let state = await focusOf(browser, list, 'note-row');
    if (!state.onRow || state.text !== 'Note 0002' || state.visible) failures.push(`after the wheel: ${JSON.stringify(state)}`);
    state = await press(browser, 'ArrowDown', list, 'note-row', state);
    if (state.text !== 'Note 0003' || !state.visible || !state.marked) failures.push(`ArrowDown after the wheel: ${JSON.stringify(state)}`);
    await screenshot(browser, 'notelist-keys-focused-row-light');
    assert.deepEqual(failures, []);
  } finally {
    await app.stop();
  }
});

test('the tasks view: End, ArrowUp, Home and Page Down move the focus along 2,000 tasks', async () => {
  const home = freshHome();
  const notes = {};
  for (let i = 1; i <= NOTES; i++) notes[`Note ${pad(i)}.md`] = noteText(`Note ${pad(i)}`, `- [ ] Task ${pad(i)}`);
  const vault = makeVault(path.join(home, 'Notes'), notes);
  const app = await startOnVault(home, vault, { openTimeout: 60_000 });
  try {
    const { browser } = app;
    await browser.setWindowSize(1200, 800);
    await click(browser, '.sidebar-nav [data-view="tasks"]');
    const tasks = '.task-scroller';
    await waitFor(() => browser.execute(() => document.querySelectorAll('.task-row').length > 0), { timeout: 60_000 });
    const first = await browser.execute(() => document.querySelector('.task-row .task-text')?.textContent ?? '');
    await click(browser, `//div[contains(@class,"task-row")][.//span[contains(@class,"task-text") and normalize-space(.)="${first}"]]//div[contains(@class,"task-note")]`);
    await waitFor(async () => (await focusOf(browser, tasks, 'task-row')).onRow, { timeout: 20_000 });
    const failures = await walk(browser, tasks, 'task-row');
    await screenshot(browser, 'tasks-keys-focused-row-light');
    assert.deepEqual(failures, []);
  } finally {
    await app.stop();
  }
});

test('a long list read in pieces shows every row as the core answers it, and a note changed on disk changed', async () => {
  const home = freshHome();
  const count = 1500;
  const minute = (i) => new Date(Date.UTC(2024, 0, 1, 0, i)).toISOString().replace('.000Z', '+00:00');
  // Folders and titles outside Latin-1, a pinned note deep in the list: rows are newest first.
  const folderOf = (i) => ['Área 笔记', 'Projects', 'Ünïcode/深い'][i % 3];
  const titleOf = (i) => `Note ${pad(i)} ${i % 5 === 0 ? '🙂 çà' : 'plain'}`;
  const notes = {};
  for (let i = 1; i <= count; i++) {
    const pinned = i === 17;
    notes[`${folderOf(i)}/n${pad(i)}.md`] =
      `---\nid: n${i}\ntitle: ${titleOf(i)}\ntags: []\npinned: ${pinned}\ncreated: ${minute(i)}\nmodified: ${minute(i)}\n---\n` +
      `# ${titleOf(i)}\n\nPreview of ${i}, ${'word '.repeat(i % 4)}end.\n`;
  }
  const vault = makeVault(path.join(home, 'Notes'), notes);
  const expected = [17, ...Array.from({ length: count }, (_, k) => count - k).filter((i) => i !== 17)].map((i) => ({
    path: path.join(vault, folderOf(i), `n${pad(i)}.md`),
    title: titleOf(i),
    label: folderOf(i),
  }));
  const app = await startOnVault(home, vault, { openTimeout: 60_000 });
  const { browser } = app;
  const list = '.notelist-content';
  // The rows drawn now, top to bottom.
  const drawn = () =>
    browser.execute(() =>
      [...document.querySelectorAll('.note-list .note-row')].map((row) => ({
        path: row.dataset.path,
        title: row.querySelector('.note-title')?.textContent ?? '',
        label: row.querySelector('.note-notebook')?.textContent ?? '',
        preview: row.querySelector('.note-preview')?.textContent ?? '',
        pinned: row.classList.contains('pinned'),
      })),
    );
  // Scrolls the list by steps and gathers every row drawn on the way, in order.
  const everyRow = async () => {
    const seen = new Map();
    await browser.execute((list) => (document.querySelector(list).scrollTop = 0), list);
    // Drawn rows cover the box from its top to its bottom: the list has followed the last scroll.
    const covered = () =>
      browser.execute((list) => {
        const scroller = document.querySelector(list);
        const box = scroller.getBoundingClientRect();
        const rows = [...document.querySelectorAll('.note-list .note-row')].map((row) => row.getBoundingClientRect());
        const atEnd = scroller.scrollHeight - scroller.scrollTop - scroller.clientHeight <= 1;
        return rows.some((r) => r.top <= box.top + 1) && (atEnd || rows.some((r) => r.bottom >= box.bottom - 1));
      }, list);
    for (let guard = 0; guard < 400; guard++) {
      await waitFor(covered, { timeout: 10_000 });
      for (const row of await drawn()) if (!seen.has(row.path)) seen.set(row.path, row);
      const atEnd = await browser.execute((list) => {
        const box = document.querySelector(list);
        if (box.scrollHeight - box.scrollTop - box.clientHeight <= 1) return true;
        box.scrollTop += box.clientHeight;
        return false;
      }, list);
      if (atEnd) {
        await new Promise((r) => setTimeout(r, 100));
        for (const row of await drawn()) if (!seen.has(row.path)) seen.set(row.path, row);
        break;
      }
    }
    return [...seen.values()];
  };
  try {
    await browser.setWindowSize(1200, 800);
    await waitFor(() => browser.execute((list, n) => document.querySelector(list)?.scrollHeight > n * 40, list, count), { timeout: 60_000 });
    // The answer is big enough to come compressed, so the page read it in pieces.
    const answerChars = await browser.executeAsync((done) =>
      window.__ORVELLE_IPC__.postMessage(JSON.stringify({ cmd: 'get_notes', args: { notebookPath: null } })).then((text) => done(text.length)),
    );
    assert.ok(answerChars > 400 * 1024, `the answer has ${answerChars} characters`);

    const rows = await everyRow();
    assert.deepEqual(
      rows.map(({ path, title, label }) => ({ path, title, label })),
      expected,
    );
    assert.deepEqual(rows.filter((row) => row.pinned).map((row) => row.title), [titleOf(17)]);
    assert.equal(rows.find((row) => row.title === titleOf(1202))?.preview, 'Preview of 1202, word word end.');
    await browser.execute((list) => (document.querySelector(list).scrollTop = 0), list);
    await new Promise((r) => setTimeout(r, 300));
    await screenshot(browser, 'notelist-long-list-pieces-light');

    // A note changed from outside: its new title and text show in its row.
    const changed = path.join(vault, folderOf(1400), `n${pad(1400)}.md`);
    fs.writeFileSync(
      changed,
      fs.readFileSync(changed, 'utf8').replaceAll(titleOf(1400), 'Renamed outside 笔记').replace('Preview of 1400', 'Changed on disk'),
    );
    let after = [];
    await waitFor(
      async () => {
        after = await everyRow();
        return after.some((row) => row.title === 'Renamed outside 笔记' && row.preview.startsWith('Changed on disk'));
      },
      { timeout: 60_000, interval: 1000 },
    );
    assert.equal(after.length, count);
    assert.deepEqual(
      after.map((row) => row.path),
      expected.map((row) => row.path),
    );
    assert.equal(after.filter((row) => row.title === titleOf(1400)).length, 0);

    const dark = await invoke(browser, 'set_theme', { theme: 'dark' });
    assert.equal(dark.ok, true, JSON.stringify(dark));
    await browser.refresh();
    await waitFor(() => browser.execute((list, n) => document.querySelector(list)?.scrollHeight > n * 40, list, count), { timeout: 60_000 });
    await new Promise((r) => setTimeout(r, 300));
    await screenshot(browser, 'notelist-long-list-pieces-dark');
  } finally {
    await app.stop();
  }
});
