// Find in the open note as a person sees it: the current match in the Markdown source editor,
// the bar across a reload of the same note, and the header's find button and the line under the
// title.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { freshHome, startApp, waitFor } from '../lib/app.mjs';
import { clickButton, mainPage, makeVault, noteText, openNoteInEditor, presetDialogAnswers, screenshot, typeKeys, waitForStart, writeSettings } from '../lib/ui.mjs';

async function openVault(t, notes, { theme = 'light' } = {}) {
  const home = freshHome();
  const vault = makeVault(path.join(home, 'Notes'), notes);
  writeSettings(home, { theme });
  const app = await startApp({ home });
  t.after(() => app.stop());
  await waitForStart(app.browser);
  presetDialogAnswers(home, vault);
  await clickButton(app.browser, 'Open Notes Folder');
  await (await mainPage(app.browser)).waitForExist({ timeout: 10_000 });
  return { vault, b: app.browser };
}

async function chooseMode(b, label) {
  // The menu is drawn anew when the note is read again under it: open it again until the
  // choice is taken.
  await waitFor(
    async () => {
      try {
        await (await b.$('#editor-mode-select')).click();
        const option = await b.$(`[role="option"]*=${label}`);
        await option.waitForDisplayed({ timeout: 2_000 });
        await option.click();
        return true;
      } catch {
        return false;
      }
    },
    { timeout: 20_000 },
  );
}

const counter = (b) => b.execute(() => document.querySelector('.find-count')?.textContent?.trim() ?? null);

async function counterShows(b, wanted, what) {
  const fits = (shown) => (wanted instanceof RegExp ? wanted.test(shown ?? '') : shown === wanted);
  await b.waitUntil(async () => fits(await counter(b)), {
    timeout: 10_000,
    timeoutMsg: `${what}: the counter shows ${JSON.stringify(await counter(b))}, not ${wanted}`,
  });
}

// The highlighted stretch of the source editor and where it starts in the editor's text.
const currentInSource = (b) =>
  b.execute(() => {
    const marks = [...document.querySelectorAll('.source-editor .cm-content .source-search-current')];
    if (marks.length === 0) return null;
    const content = document.querySelector('.source-editor .cm-content');
    const range = document.createRange();
    range.setStart(content, 0);
    range.setEndBefore(marks[0]);
    const lines = [...content.querySelectorAll('.cm-line')];
    const line = lines.findIndex((l) => l.contains(marks[0]));
    const before = document.createRange();
    before.setStart(lines[line], 0);
    before.setEndBefore(marks[0]);
    return {
      count: marks.length,
      text: marks.map((m) => m.textContent).join(''),
      line,
      column: before.toString().length,
      background: getComputedStyle(marks[0]).backgroundColor,
    };
  });

for (const theme of ['light', 'dark']) {
  test(`find in Markdown source marks the current match and moves the mark with Enter (${theme})`, async (t) => {
    const body = 'Apples and pears.\n\nMore apples here.\n\nThe end: APPLES.';
    const { b } = await openVault(t, { 'Fruit.md': noteText('Fruit', body) }, { theme });
    await openNoteInEditor(b, 'Fruit');

    // The header's find button names its key, and the folder and tag line sits under the title.
    const find = await b.$('.editor-header .find-button');
    assert.equal(await find.getAttribute('title'), 'Find in note (Ctrl+F)');
    const order = await b.execute(() => {
      const title = document.querySelector('.editor-title').getBoundingClientRect();
      const meta = document.querySelector('.editor-meta').getBoundingClientRect();
      return { titleBottom: title.bottom, metaTop: meta.top, text: document.querySelector('.editor-meta').textContent };
    });
    assert.ok(order.metaTop >= order.titleBottom - 1, `the meta line starts at ${order.metaTop}, above the title's bottom ${order.titleBottom}`);
    assert.match(order.text, /Unfiled Notes/);

    await chooseMode(b, 'Markdown source');
    await (await b.$('.source-editor .cm-content')).waitForExist({ timeout: 10_000 });
    await find.click();
    const query = await b.$('.find-query');
    await query.waitForDisplayed({ timeout: 5_000 });
    await typeKeys(b, 'apples');
    await counterShows(b, '1 / 3', 'typing the query');
    // The source text starts with the title heading, so the body's first line is line 2.
    await waitFor(async () => (await currentInSource(b))?.line === 2, { timeout: 10_000 }).catch(async () => {
      throw new Error(`the first match is not marked: ${JSON.stringify(await currentInSource(b))}`);
    });
    let current = await currentInSource(b);
    assert.deepEqual({ count: current.count, text: current.text, column: current.column }, { count: 1, text: 'Apples', column: 0 });
    assert.notEqual(current.background, 'rgba(0, 0, 0, 0)', 'the current match has a background of its own');
    assert.equal(await b.execute(() => document.activeElement?.classList.contains('find-query')), true, 'the query keeps the focus');
    await screenshot(b, `find-source-current-${theme}`);

    await b.keys(['Enter']);
    await counterShows(b, '2 / 3', 'Enter');
    await waitFor(async () => (await currentInSource(b))?.line === 4, { timeout: 10_000 });
    current = await currentInSource(b);
    assert.deepEqual({ count: current.count, text: current.text, column: current.column }, { count: 1, text: 'apples', column: 5 });

    // Back past the first wraps to the last.
    await b.keys(['Shift', 'Enter']);
    await b.keys(['Shift']);
    await counterShows(b, '1 / 3', 'Shift+Enter');
    await b.keys(['Shift', 'Enter']);
    await b.keys(['Shift']);
    await counterShows(b, '3 / 3', 'Shift+Enter again');
    await waitFor(async () => (await currentInSource(b))?.text === 'APPLES', { timeout: 10_000 });
    await screenshot(b, `find-source-moved-${theme}`);

    await b.keys(['Escape']);
    await (await b.$('.find-bar')).waitForExist({ reverse: true, timeout: 5_000 });
    assert.equal(await currentInSource(b), null, 'closing the bar clears the mark');
  });
}

test('the find bar stays open when the same note is read again, and counts the new text', async (t) => {
  const { vault, b } = await openVault(t, { 'Basket.md': noteText('Basket', 'One pear.') });
  const file = path.join(vault, 'Basket.md');
  await openNoteInEditor(b, 'Basket');
  const marks = () => b.execute(() => document.querySelectorAll('.ProseMirror .note-search-match').length);

  for (const [mode, body, count] of [
    ['rich', 'A pear, a pear, a third pear.', 3],
    ['source', 'pear pear pear pear pear', 5],
  ]) {
    if (mode === 'source') {
      await chooseMode(b, 'Markdown source');
      await (await b.$('.source-editor .cm-content')).waitForExist({ timeout: 10_000 });
    }
    await b.keys(['Control', 'f']);
    await b.keys(['Control']);
    await (await b.$('.find-query')).waitForDisplayed({ timeout: 5_000 });
    await b.keys(['Control', 'a']);
    await b.keys(['Control']);
    await typeKeys(b, 'pear');
    const before = mode === 'rich' ? '1 / 1' : '1 / 3';
    await counterShows(b, before, `${mode}: the query`);

    // Another program writes the note; the window reads it again.
    fs.writeFileSync(file, noteText('Basket', body));
    await b.waitUntil(
      async () =>
        (await b.execute(() => (document.querySelector('.ProseMirror') ?? document.querySelector('.cm-content'))?.textContent ?? '')).includes(
          body.slice(0, 12),
        ),
      { timeout: 15_000, timeoutMsg: `${mode}: the note was not read again` },
    );
    assert.equal(await (await b.$('.find-bar')).isExisting(), true, `${mode}: the bar stays open`);
    // The search goes on from where its current match was, over the new text.
    await counterShows(b, new RegExp(`^[1-${count}] / ${count}$`), `${mode}: after the reload`);
    if (mode === 'rich') await waitFor(async () => (await marks()) === count, { timeout: 10_000 });
    else {
      // The text editor still tells the bar about edits after the reload.
      await (await b.$('.source-editor .cm-content')).click();
      await b.keys(['Control', 'End']);
      await b.keys(['Control']);
      await typeKeys(b, ' pear');
      await counterShows(b, new RegExp(` / ${count + 1}$`), 'typing after the reload');
    }
    await (await b.$('.find-query')).click();
    await b.keys(['Escape']);
    await (await b.$('.find-bar')).waitForExist({ reverse: true, timeout: 5_000 });
  }
});
