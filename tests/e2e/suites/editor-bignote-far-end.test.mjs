// In a 1 MB note the outline and find land on a heading and a word at its very end, and the
// target stays in sight while the blocks around it are drawn, however late they come.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { freshHome, waitFor } from '../lib/app.mjs';
import { makeVault, noteText, startOnVault } from '../lib/ui.mjs';
import { bigNote } from '../../bench/bignote/bigNote.mjs';

const LAST_HEADING = 'Closing words';
const WORD = 'zebra';

// Where an element holding `text` is against the editor's scrolling body.
function place(b, selector, text) {
  return b.execute(
    (selector, text) => {
      const body = document.querySelector('.editor-body').getBoundingClientRect();
      const el = [...document.querySelectorAll(selector)].find((e) => e.textContent.includes(text));
      if (!el) return null;
      const box = el.getBoundingClientRect();
      return {
        top: Math.round(box.top - body.top),
        inside: box.top >= body.top - 1 && box.bottom <= body.bottom + 1,
      };
    },
    selector,
    text,
  );
}

// Waits until the note's layout has stopped changing: the same height and boxes for a second.
async function settled(b) {
  const shape = () =>
    b.execute(() => [
      document.querySelector('.editor-body').scrollHeight,
      document.querySelectorAll('.rich-editor .lazy-block').length,
    ]);
  await waitFor(
    async () => {
      const before = await shape();
      await new Promise((resolve) => setTimeout(resolve, 1_000));
      return JSON.stringify(await shape()) === JSON.stringify(before);
    },
    { timeout: 60_000 },
  );
}

const BODY = `${bigNote(1_000_000)}\n\n## ${LAST_HEADING}\n\nThe farthest ${WORD} line.`;

// Starts on a vault holding the 1 MB note, opens it and waits until it is loaded and drawn.
async function openFarNote() {
  const home = freshHome();
  const vault = makeVault(path.join(home, 'Notes'), { 'Long.md': noteText('Long', BODY) });
  const app = await startOnVault(home, vault);
  const b = app.browser;
  await (await b.$('.note-row*=Long')).click();
  await waitFor(
    () =>
      b.execute(
        (word) =>
          document.querySelector('.rich-editor')?.dataset.loading === 'false' &&
          document.querySelector('.rich-editor .ProseMirror')?.textContent.includes(word),
        WORD,
      ),
    { timeout: 60_000 },
  );
  await settled(b);
  return app;
}

test('in a 1 MB note the outline keeps its last heading in sight', async () => {
  const app = await openFarNote();
  const b = app.browser;
  try {
    await (await b.$('button.outline-button')).click();
    const entry = await b.$(`.outline-entry*=${LAST_HEADING}`);
    await entry.waitForDisplayed({ timeout: 15_000 });
    await entry.click();
    await settled(b);
    const heading = await place(b, '.ProseMirror h2', LAST_HEADING);
    assert.ok(heading?.inside, `the heading is at ${JSON.stringify(heading)}`);
  } finally {
    await app.stop();
  }
});

test('in a 1 MB note find keeps a word of its last line in sight', async () => {
  const app = await openFarNote();
  const b = app.browser;
  try {
    await (await b.$('.rich-editor .ProseMirror p')).click();
    await b.keys(['Control', 'f']);
    await b.keys(['Control']);
    await (await b.$('.find-query')).waitForDisplayed({ timeout: 5_000 });
    for (const ch of WORD) await b.keys(ch);
    await waitFor(
      async () =>
        (await b.execute(() => document.querySelector('.find-count')?.textContent?.trim())) === '1 / 1',
      { timeout: 15_000 },
    );
    await settled(b);
    const match = await place(b, '.note-search-active', WORD);
    assert.ok(match?.inside, `the match is at ${JSON.stringify(match)}`);
  } finally {
    await app.stop();
  }
});
