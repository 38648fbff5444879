// In a 1 MB note find and the outline land on a word and a heading at its very end, and the
// target is still in sight once every block around it has been drawn, however late that is.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { freshHome, waitFor } from '../lib/app.mjs';
import { makeVault, noteText, outlineEntry, placeInEditorBody, startOnVault } from '../lib/ui.mjs';
import { bigNote } from '../../bench/bignote/bigNote.mjs';

const LAST_HEADING = 'Closing words';
const WORD = 'zebra';
const BODY = `${bigNote(1_000_000)}\n## ${LAST_HEADING}\n\nThe farthest ${WORD} line.`;

const place = placeInEditorBody;

// Waits until the note's layout has stopped changing: its height, its boxes and the target's
// place the same over a second and a half.
async function settled(b, selector, text) {
  const shape = async () =>
    JSON.stringify([
      await b.execute(() => [
        document.querySelector('.editor-body').scrollHeight,
        document.querySelectorAll('.rich-editor .lazy-block').length,
      ]),
      await place(b, selector, text),
    ]);
  await waitFor(
    async () => {
      const before = await shape();
      await new Promise((resolve) => setTimeout(resolve, 1_500));
      return (await shape()) === before;
    },
    { timeout: 60_000 },
  );
  return place(b, selector, text);
}

async function openFarNote() {
  const home = freshHome();
  const vault = makeVault(path.join(home, 'Notes'), { 'Long.md': noteText('Long', BODY) });
  const file = path.join(vault, 'Long.md');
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
  return { app, b, file, before: fs.readFileSync(file, 'utf8') };
}

// Counts the page's frames from now on: when each came, in the page's time.
const countFrames = (b) =>
  b.execute(() => {
    const frames = (window.__orvelleFrames = [performance.now()]);
    const count = () => {
      frames.push(performance.now());
      if (frames.length < 100_000) requestAnimationFrame(count);
    };
    requestAnimationFrame(count);
  });

// Samples the frames over about six seconds: the longest the page went without drawing one.
async function longestStill(b) {
  for (let i = 0; i < 6; i++) await new Promise((resolve) => setTimeout(resolve, 1_000));
  return b.execute(() => {
    const frames = [...window.__orvelleFrames, performance.now()];
    let longest = 0;
    for (let i = 1; i < frames.length; i++) longest = Math.max(longest, frames[i] - frames[i - 1]);
    return Math.round(longest);
  });
}

// Ctrl+F in the editor and the word typed into the find box, as a person does.
async function find(b, word) {
  await b.keys(['Control', 'f']);
  await b.keys(['Control']);
  await (await b.$('.find-query')).waitForDisplayed({ timeout: 5_000 });
  for (const ch of word) await b.keys(ch);
  await waitFor(
    async () => (await b.execute(() => document.querySelector('.find-count')?.textContent?.trim())) === '1 / 1',
    { timeout: 15_000 },
  );
}

// A click in the first paragraph, then find: the match is in the body, and nothing was written.
async function findShowsTheWord(b, file, before) {
  await (await b.$('.rich-editor .ProseMirror p')).click();
  await find(b, WORD);
  const match = await settled(b, '.note-search-active', WORD);
  assert.ok(match?.inside, `the match is at ${JSON.stringify(match)}`);
  assert.equal(fs.readFileSync(file, 'utf8'), before);
}

test('in a 1 MB note find shows a word of its last line', async () => {
  const { app, b, file, before } = await openFarNote();
  try {
    await findShowsTheWord(b, file, before);
  } finally {
    await app.stop();
  }
});

test('in a 1 MB note the outline shows its last heading, and find after it a word below', async () => {
  const { app, b, file, before } = await openFarNote();
  try {
    const entry = await outlineEntry(b, LAST_HEADING);
    await entry.click();
    const heading = await settled(b, '.ProseMirror h2', LAST_HEADING);
    // The note ends a line below it: the body cannot bring it to its top.
    assert.ok(heading?.inside, `the heading is at ${JSON.stringify(heading)}`);

    // Back at the top, a click in the first paragraph, then find.
    await b.execute(() => (document.querySelector('.editor-body').scrollTop = 0));
    await findShowsTheWord(b, file, before);
  } finally {
    await app.stop();
  }
});

test('in a 1 MB note with the outline open the page keeps drawing after a jump to its end', async () => {
  const { app, b } = await openFarNote();
  try {
    const entry = await outlineEntry(b, LAST_HEADING);
    await countFrames(b);
    await entry.click();
    const afterOutline = await longestStill(b);
    assert.ok(afterOutline < 2_000, `no frame for ${afterOutline} ms after the outline's jump`);
    // Once the note is still, the outline marks the last heading at or above the body's top line.
    await settled(b, '.ProseMirror h2', LAST_HEADING);
    await b.execute(() => document.querySelector('.editor-body').dispatchEvent(new Event('scroll')));
    await b.executeAsync((done) => requestAnimationFrame(() => requestAnimationFrame(() => done())));
    const marked = await b.execute(() => {
      const line = document.querySelector('.editor-body').getBoundingClientRect().top + 32;
      const headings = [...document.querySelectorAll('.ProseMirror :is(h1, h2, h3, h4, h5, h6)')];
      const above = headings.filter((h) => h.getBoundingClientRect().top <= line).at(-1);
      return [document.querySelector('.outline-entry.current')?.textContent, above?.textContent];
    });
    assert.ok(marked[1], 'no heading above the top line');
    assert.equal(marked[0], marked[1]);

    await b.execute(() => (document.querySelector('.editor-body').scrollTop = 0));
    await (await b.$('.rich-editor .ProseMirror p')).click();
    await countFrames(b);
    await find(b, WORD);
    const afterFind = await longestStill(b);
    assert.ok(afterFind < 2_000, `no frame for ${afterFind} ms after find's jump`);
  } finally {
    await app.stop();
  }
});
