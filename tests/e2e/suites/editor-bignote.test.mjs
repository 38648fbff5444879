// A long note in the real window: read in slice by slice, it shows every colour swatch, dimmed
// task token and code copy button once the load is through and its blocks are drawn, an edit in
// its middle adds only its own, and the save changes only the edited line on disk.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { isDeepStrictEqual } from 'node:util';
import { execFileSync } from 'node:child_process';
import { freshHome, waitFor } from '../lib/app.mjs';
import { makeVault, noteText, outlineEntry, placeInEditorBody, screenshot, startOnVault, waitUntilStill } from '../lib/ui.mjs';
import { bigNote } from '../../bench/bignote/bigNote.mjs';

const MIDDLE = 'Middle colour #123456 here.';
// One blank line between the parts (the generated text ends with its line break).
const BODY = [
  'First colour rgb(10, 20, 30) here.\n',
  bigNote(80_000),
  `${MIDDLE}\n`,
  bigNote(80_000),
  'Last colour #abcdef here.',
].join('\n');

// Opens the note named Long from the list and waits until it is loaded to the text `last`.
async function openLongNote(b, last) {
  await (await b.$('.note-row*=Long')).click();
  await b.waitUntil(
    () =>
      b.execute(
        (last) =>
          document.querySelector('.rich-editor')?.dataset.loading === 'false' &&
          document.querySelector('.rich-editor .ProseMirror')?.textContent.includes(last),
        last,
      ),
    { timeout: 60_000, timeoutMsg: 'the long note did not finish loading' },
  );
}

// The saved note's body (after its front matter, whose stamps the core keeps itself) against
// the body of `wanted`: where they first differ, with what stands around there.
function assertSameBody(file, wanted) {
  const bodyOf = (text) => text.slice(text.indexOf('\n---\n', 4));
  const saved = bodyOf(fs.readFileSync(file, 'utf8'));
  const want = bodyOf(wanted);
  let at = 0;
  while (at < want.length && saved[at] === want[at]) at++;
  const around = (text) => text.slice(Math.max(0, at - 60), at + 60);
  assert.equal(around(saved), around(want), `the saved body differs at ${at}`);
  assert.equal(saved.length, want.length);
}

const counts = (browser) =>
  browser.execute(() => {
    const pm = document.querySelector('.rich-editor .ProseMirror');
    return {
      swatches: pm.querySelectorAll('.color-swatch').length,
      dimmed: pm.querySelectorAll('.task-meta-dim').length,
      copyButtons: pm.querySelectorAll('.code-copy-btn').length,
      codeBlocks: pm.querySelectorAll('pre').length,
    };
  });

test('a long note shows all its decorations after the load, and an edit in it adds its own', async () => {
  const home = freshHome();
  const vault = makeVault(path.join(home, 'Notes'), { 'Long.md': noteText('Long', BODY) });
  const file = path.join(vault, 'Long.md');
  const before = fs.readFileSync(file, 'utf8');
  const app = await startOnVault(home, vault);
  const b = app.browser;
  try {
    await openLongNote(b, 'Last colour');
    // The blocks far down are boxes until they come near the screen (lazyBlocks.ts); printing
    // draws them all, with their decorations.
    assert.ok((await b.execute(() => document.querySelectorAll('.rich-editor .lazy-block').length)) > 100, 'no block left undrawn');
    await b.execute(() => window.dispatchEvent(new Event('beforeprint')));
    assert.equal(await b.execute(() => document.querySelectorAll('.rich-editor .lazy-block').length), 0, 'blocks left undrawn for printing');
    const codeBlocks = BODY.match(/^```\w+$/gm).length;
    const dimmed = BODY.match(/!high|due:\d{4}-\d{2}-\d{2}/g).length;
    const loaded = { swatches: 3, dimmed, copyButtons: codeBlocks, codeBlocks };
    // Compared as values: the driver hands the keys back in an order of its own.
    await waitFor(async () => isDeepStrictEqual(await counts(b), loaded), { timeout: 30_000 }).catch(() => {});
    assert.deepEqual(await counts(b), loaded);
    // The blocks held out of the layout while the slices came in are all drawn now.
    const drawn = await b.execute(() => {
      const blocks = [...document.querySelectorAll('.rich-editor .ProseMirror > *')];
      return blocks.filter((el) => getComputedStyle(el).display === 'none').length;
    });
    assert.equal(drawn, 0, 'blocks still out of the layout after the load');
    for (const theme of ['light', 'dark']) {
      await b.execute((theme) => {
        document.documentElement.setAttribute('data-theme', theme);
        document.documentElement.classList.toggle('dark', theme === 'dark');
      }, theme);
      await screenshot(b, `editor-long-note-${theme}`);
    }
    await b.execute(() => {
      document.documentElement.setAttribute('data-theme', 'light');
      document.documentElement.classList.remove('dark');
    });

    const middle = await b.$(`p*=${MIDDLE}`);
    await middle.scrollIntoView({ block: 'center' });
    // The blocks around it take their own heights in the frame after the scroll and move it:
    // it is clicked where the window shows it, as a person would.
    await waitUntilStill(b, middle);
    await middle.click();
    const caretIn = await b.execute(() => {
      const at = window.getSelection()?.anchorNode;
      return (at?.nodeType === Node.ELEMENT_NODE ? at : at?.parentElement)?.closest('p')?.textContent ?? null;
    });
    assert.equal(caretIn, MIDDLE, 'the click put the caret in the paragraph clicked');
    await b.keys(['End']);
    for (const ch of ' and #0af') await b.keys(ch);
    await waitFor(async () => (await counts(b)).swatches === 4, { timeout: 15_000 }).catch(() => {});
    assert.deepEqual(await counts(b), { ...loaded, swatches: 4 });

    await waitFor(() => fs.readFileSync(file, 'utf8') !== before, { timeout: 20_000 });
    await waitFor(() => fs.readFileSync(file, 'utf8').includes('here. and #0af'), { timeout: 20_000 });
    assertSameBody(file, before.replace(MIDDLE, `${MIDDLE} and #0af`));
  } finally {
    await app.stop();
  }
});

// The focus left the editor (for the note list) with the caret at the note's top; scrolled far
// down, a click in a paragraph there leaves the note where it is: the focus coming back once
// scrolled the body to that old caret and back only to the body's edge, and the blocks drawn on
// the way pushed the paragraph out of sight.
test('in a long note a click that brings the focus back leaves the note where it was scrolled to', async () => {
  const home = freshHome();
  const vault = makeVault(path.join(home, 'Notes'), { 'Long.md': noteText('Long', BODY) });
  const app = await startOnVault(home, vault);
  const b = app.browser;
  try {
    await openLongNote(b, 'Last colour');
    await (await b.$('p*=First colour')).click();
    await (await b.$('.note-row*=Long')).click();
    assert.equal(await b.execute(() => !!document.activeElement?.closest('.rich-editor')), false, 'the editor kept the focus');
    // Far blocks are boxes until they come near the screen.
    await b.execute((text) => [...document.querySelectorAll('.rich-editor .ProseMirror > *')].find((el) => el.textContent.includes(text)).scrollIntoView({ block: 'center' }), MIDDLE);
    const middle = await b.$(`p*=${MIDDLE}`);
    await middle.waitForExist({ timeout: 15_000 });
    await middle.scrollIntoView({ block: 'center' });
    await waitUntilStill(b, middle);
    const place = () => placeInEditorBody(b, '.rich-editor .ProseMirror > p', MIDDLE);
    const before = await place();
    assert.equal(before.inside, true, `the paragraph is not on screen: ${JSON.stringify(before)}`);
    await middle.click();
    await waitUntilStill(b, middle);
    const after = await place();
    const caretIn = await b.execute(() => {
      const at = window.getSelection()?.anchorNode;
      return (at?.nodeType === Node.ELEMENT_NODE ? at : at?.parentElement)?.closest('p')?.textContent ?? null;
    });
    assert.deepEqual({ top: after.top, inside: after.inside, caretIn }, { top: before.top, inside: true, caretIn: MIDDLE });
  } finally {
    await app.stop();
  }
});

// Ctrl+End puts the caret in a block far out of sight: the keys typed next go in where the caret
// shows, at the note's end.
test('in a long note the keys typed after Ctrl+End go in at the end', async () => {
  const home = freshHome();
  const vault = makeVault(path.join(home, 'Notes'), { 'Long.md': noteText('Long', BODY) });
  const file = path.join(vault, 'Long.md');
  const before = fs.readFileSync(file, 'utf8');
  const app = await startOnVault(home, vault);
  const b = app.browser;
  try {
    await openLongNote(b, 'Last colour');
    await (await b.$('p*=First colour')).click();
    await b.keys(['Control', 'End']);
    for (const ch of ' end') await b.keys(ch);
    await waitFor(() => fs.readFileSync(file, 'utf8').includes(' end'), { timeout: 20_000 });
    assertSameBody(file, before.replace('Last colour #abcdef here.', 'Last colour #abcdef here. end'));
  } finally {
    await app.stop();
  }
});

// The window leaves a long note's blocks out of sight undrawn and draws them once scrolled to;
// a click there still puts the caret where it lands and typing reaches the disk.
test('a long note draws only the blocks near the screen, and a block scrolled to takes keys', async () => {
  const home = freshHome();
  const vault = makeVault(path.join(home, 'Notes'), { 'Long.md': noteText('Long', BODY) });
  const file = path.join(vault, 'Long.md');
  const app = await startOnVault(home, vault);
  const b = app.browser;
  try {
    await openLongNote(b, 'Last colour');
    // An undrawn block's box keeps the block's text in the page but lays none of it out: the
    // window laid out the text of every box once the load was through.
    const boxes = await b.execute(() => {
      const range = document.createRange();
      return [...document.querySelectorAll('.rich-editor .ProseMirror > .lazy-block')].map((box) => {
        range.selectNodeContents(box);
        return { text: box.textContent.length, laidOut: range.getClientRects().length };
      });
    });
    assert.ok(boxes.length > 100, `blocks far down are boxes: ${boxes.length}`);
    assert.ok(boxes.every((box) => box.text > 0), 'every box holds its block\'s text');
    assert.deepEqual(boxes.filter((box) => box.laidOut > 0), [], 'no box lays out its text');
    // An undrawn block takes the height reserved for it (see noteContent.css), not its own:
    // a code block far down is shorter than it is until it is scrolled to.
    const heights = () =>
      b.execute(() => {
        const pm = document.querySelector('.rich-editor .ProseMirror');
        const reserved = 4 * parseFloat(getComputedStyle(pm).fontSize);
        const code = [...pm.querySelectorAll(':scope > pre')];
        // The reserved height is the content's; padding and border come on top.
        const height = (el) => {
          const style = getComputedStyle(el);
          const frame = ['paddingTop', 'paddingBottom', 'borderTopWidth', 'borderBottomWidth'];
          return el.getBoundingClientRect().height - frame.reduce((sum, side) => sum + parseFloat(style[side]), 0);
        };
        return { reserved, first: height(code[0]), last: height(code.at(-1)) };
      });
    const top = await heights();
    assert.ok(top.first > top.reserved * 1.5, `the first code block is drawn: ${JSON.stringify(top)}`);
    assert.ok(Math.abs(top.last - top.reserved) < 1, `the last code block is left undrawn: ${JSON.stringify(top)}`);

    // Drawing the blocks around it can push it out of sight again: scroll until it stays.
    await waitFor(
      async () => {
        await b.execute(() => [...document.querySelectorAll('.rich-editor .ProseMirror > pre')].at(-1).scrollIntoView({ block: 'center' }));
        return (await heights()).last > top.reserved * 1.5;
      },
      { timeout: 15_000 },
    );
    // The blocks drawn around it can still move it between the scroll and the click: click
    // until the caret is in it, as a person would.
    await waitFor(
      async () => {
        const last = await b.$('p*=Last colour');
        await last.scrollIntoView({ block: 'center' });
        await last.click();
        return b.execute(() => !!window.getSelection()?.anchorNode?.parentElement?.closest('p')?.textContent.includes('Last colour'));
      },
      { timeout: 15_000 },
    );
    await b.keys(['End']);
    for (const ch of ' seen') await b.keys(ch);
    await waitFor(() => fs.readFileSync(file, 'utf8').includes('Last colour #abcdef here. seen'), { timeout: 20_000 });
  } finally {
    await app.stop();
  }
});

// Dragged along by the scroll bar, the note shows no stand-in box on the screen once it settles
// at each place, and blocks far from every place shown stay boxes.
test('in a long note a scroll draws the boxes it brings near the screen, and only those', async () => {
  const home = freshHome();
  const vault = makeVault(path.join(home, 'Notes'), { 'Long.md': noteText('Long', BODY) });
  const app = await startOnVault(home, vault);
  const b = app.browser;
  try {
    await openLongNote(b, 'Last colour');
    const boxesOnScreen = () =>
      b.execute(() => {
        const pm = document.querySelector('.rich-editor .ProseMirror');
        let body = pm.parentElement;
        while (body && !['auto', 'scroll'].includes(getComputedStyle(body).overflowY)) body = body.parentElement;
        const screen = body.getBoundingClientRect();
        return [...pm.querySelectorAll(':scope > .lazy-block')].filter((box) => {
          const rect = box.getBoundingClientRect();
          return rect.bottom > screen.top && rect.top < screen.bottom;
        }).length;
      });
    for (const share of [0.3, 0.55, 0.8, 1]) {
      await b.execute((share) => {
        let body = document.querySelector('.rich-editor .ProseMirror').parentElement;
        while (!['auto', 'scroll'].includes(getComputedStyle(body).overflowY)) body = body.parentElement;
        body.scrollTop = share * (body.scrollHeight - body.clientHeight);
      }, share);
      await waitFor(async () => (await boxesOnScreen()) === 0, { timeout: 20_000 });
    }
    const left = await b.execute(() => document.querySelectorAll('.rich-editor .ProseMirror > .lazy-block').length);
    assert.ok(left > 20, `the blocks far from the places shown stay boxes: ${left}`);
  } finally {
    await app.stop();
  }
});

// Blocks far down have only their reserved height until drawn; going to one still lands on it.
test('in a long note the outline and find reach a heading and a word at the far end', async () => {
  const LAST_HEADING = 'Closing words';
  const home = freshHome();
  const vault = makeVault(path.join(home, 'Notes'), {
    'Long.md': noteText('Long', `${bigNote(140_000)}\n## ${LAST_HEADING}\n\nThe farthest zebra line.\n\n${bigNote(30_000)}`),
  });
  const app = await startOnVault(home, vault);
  const b = app.browser;
  const place = (selector, text) => placeInEditorBody(b, selector, text);
  try {
    await openLongNote(b, 'farthest zebra');
    const entry = await outlineEntry(b, LAST_HEADING);
    await entry.click();
    // Blocks drawn around it can move it for a moment before the scroll follows it again: the
    // heading must be found at the top on two looks in a row.
    const atTop = (at) => at !== null && at.top >= -2 && at.top < 60;
    let heading = null;
    await waitFor(
      async () => {
        if (!atTop(await place('.ProseMirror h2', LAST_HEADING))) return false;
        await new Promise((resolve) => setTimeout(resolve, 200));
        heading = await place('.ProseMirror h2', LAST_HEADING);
        return atTop(heading);
      },
      { timeout: 15_000 },
    ).catch(() => {});
    heading ??= await place('.ProseMirror h2', LAST_HEADING);
    assert.ok(heading && heading.top >= -2 && heading.top < 60, `the heading is at ${JSON.stringify(heading)}`);

    await b.execute(() => (document.querySelector('.editor-body').scrollTop = 0));
    await (await b.$('.rich-editor .ProseMirror p')).click();
    await b.keys(['Control', 'f']);
    await b.keys(['Control']);
    await (await b.$('.find-query')).waitForDisplayed({ timeout: 5_000 });
    for (const ch of 'zebra') await b.keys(ch);
    await waitFor(
      async () => (await b.execute(() => document.querySelector('.find-count')?.textContent?.trim())) === '1 / 1',
      { timeout: 15_000 },
    );
    await waitFor(async () => (await place('.note-search-active', 'zebra'))?.inside === true, { timeout: 15_000 }).catch(() => {});
    assert.deepEqual((await place('.note-search-active', 'zebra'))?.inside, true, 'the match is scrolled into the body');
  } finally {
    await app.stop();
  }
});

// A long note has empty boxes between some of its top-level blocks (they keep its layout
// quick): they take no room, and a block joined across one by Backspace and typed into keeps
// every other byte of the note.
test('in a long note the boxes between blocks take no room, and joining two blocks across one writes only that change', async () => {
  // Over 100,000 characters: a long note.
  const lines = Array.from({ length: 4000 }, (_, i) => `Line ${i} of a long plain note.`);
  const home = freshHome();
  const vault = makeVault(path.join(home, 'Notes'), { 'Long.md': noteText('Long', lines.join('\n\n')) });
  const file = path.join(vault, 'Long.md');
  const before = fs.readFileSync(file, 'utf8');
  const app = await startOnVault(home, vault);
  const b = app.browser;
  try {
    await openLongNote(b, lines.at(-1));
    const boxes = await b.execute(() => {
      const pm = document.querySelector('.rich-editor .ProseMirror');
      const found = [...pm.querySelectorAll('.block-run-break')];
      const sized = found.filter((box) => {
        const rect = box.getBoundingClientRect();
        return rect.width > 0 || rect.height > 0 || box.textContent !== '';
      });
      const loose = found.filter((box) => box.parentElement !== pm);
      // The first box with a paragraph on each side, on screen.
      const box = found.find((el) => el.previousElementSibling?.localName === 'p' && el.nextElementSibling?.localName === 'p');
      box.nextElementSibling.scrollIntoView({ block: 'center' });
      return { count: found.length, sized: sized.length, loose: loose.length, before: box.previousElementSibling.textContent, after: box.nextElementSibling.textContent };
    });
    assert.ok(boxes.count >= 100, `boxes: ${JSON.stringify(boxes)}`);
    assert.equal(boxes.sized, 0, 'a box takes room or holds text');
    assert.equal(boxes.loose, 0, 'a box stands inside a block');
    // The lines around a box are as evenly spaced as any others. Blocks scrolled to are drawn
    // in the frames after the scroll.
    await b.executeAsync((done) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 100))));
    for (const theme of ['light', 'dark']) {
      await b.execute((theme) => {
        document.documentElement.setAttribute('data-theme', theme);
        document.documentElement.classList.toggle('dark', theme === 'dark');
      }, theme);
      await screenshot(b, `editor-long-note-box-${theme}`);
    }
    await b.execute(() => {
      document.documentElement.setAttribute('data-theme', 'light');
      document.documentElement.classList.remove('dark');
    });
    const gaps = await b.execute((text) => {
      const pm = document.querySelector('.rich-editor .ProseMirror');
      const p = [...pm.querySelectorAll(':scope > p')].find((el) => el.textContent === text);
      const top = (el) => el.getBoundingClientRect().top;
      const prev = (el) => (el.previousElementSibling.localName === 'p' ? el.previousElementSibling : el.previousElementSibling.previousElementSibling);
      // Across the box, and between the two paragraphs before it.
      return [top(p) - top(prev(p)), top(prev(p)) - top(prev(prev(p)))];
    }, boxes.after);
    assert.equal(gaps[0], gaps[1], `paragraph steps across a box and before it: ${gaps}`);
    // A click just left of the first letter of the paragraph after the box.
    const at = await b.execute((text) => {
      const p = [...document.querySelectorAll('.rich-editor .ProseMirror > p')].find((el) => el.textContent === text);
      const range = document.createRange();
      range.setStart(p.firstChild, 0);
      range.setEnd(p.firstChild, 1);
      const rect = range.getBoundingClientRect();
      return { x: Math.round(rect.left + 1), y: Math.round(rect.top + rect.height / 2) };
    }, boxes.after);
    await b.action('pointer').move({ x: at.x, y: at.y, origin: 'viewport' }).down().up().perform();
    await b.keys(['Home']);
    await b.keys(['Backspace']);
    for (const ch of 'JOINED') await b.keys(ch);
    const wanted = before.replace(`${boxes.before}\n\n${boxes.after}`, `${boxes.before}JOINED${boxes.after}`);
    assert.notEqual(wanted, before);
    await waitFor(() => fs.readFileSync(file, 'utf8').includes(`${boxes.before}JOINED${boxes.after}`), { timeout: 20_000 });
    const body = (text) => text.slice(text.indexOf('\n---\n', 4));
    assert.equal(body(fs.readFileSync(file, 'utf8')), body(wanted));
    // The boxes stand between blocks again, none inside the joined one.
    assert.equal(
      await b.execute(() => [...document.querySelectorAll('.rich-editor .ProseMirror .block-run-break')].filter((box) => box.parentElement !== box.closest('.ProseMirror')).length),
      0,
    );
  } finally {
    await app.stop();
  }
});

// A long note's tables far down start as boxes holding their text; whatever reaches one draws
// it: find, the caret, and printing. Typing there, undoing it and copying the note keep every
// other byte.
test('in a long note a table far down is drawn once find reaches it, and takes typing, undo and copy', async () => {
  const CELL = 'Farthest cell quokka';
  const body = `${bigNote(150_000)}\n| Key | Value |\n| --- | --- |\n| ${CELL} | yes |\n\n${bigNote(20_000)}\nClosing line.`;
  const home = freshHome();
  const vault = makeVault(path.join(home, 'Notes'), { 'Long.md': noteText('Long', body) });
  const file = path.join(vault, 'Long.md');
  const before = fs.readFileSync(file, 'utf8');
  const app = await startOnVault(home, vault);
  const b = app.browser;
  const lastTable = () =>
    b.execute((cell) => {
      const pm = document.querySelector('.rich-editor .ProseMirror');
      const table = [...pm.querySelectorAll('table')].find((el) => el.textContent.includes(cell));
      const box = [...pm.querySelectorAll(':scope > .lazy-block')].find((el) => el.textContent.includes(cell));
      const active = document.querySelector('.note-search-active');
      const frame = document.querySelector('.editor-body').getBoundingClientRect();
      const at = active?.getBoundingClientRect();
      return {
        drawn: !!table,
        box: !!box,
        boxes: pm.querySelectorAll(':scope > .lazy-block').length,
        matchInTable: !!active?.closest('table'),
        matchShown: !!at && at.top >= frame.top && at.bottom <= frame.bottom,
      };
    }, CELL);
  try {
    await openLongNote(b, 'Closing line.');
    const start = await lastTable();
    assert.equal(start.drawn, false, 'the far table is drawn at once');
    assert.equal(start.box, true, 'the far table has no box with its text');
    assert.ok(start.boxes > 100, `boxes: ${start.boxes}`);

    // Copying the whole note takes the far table too.
    await (await b.$('.rich-editor .ProseMirror p')).click();
    await b.keys(['Control', 'a']);
    await b.keys(['Control']);
    await b.keys(['Control', 'c']);
    await b.keys(['Control']);
    await waitFor(() => {
      try {
        return execFileSync('xclip', ['-o', '-selection', 'clipboard'], { encoding: 'utf8', timeout: 5_000 }).includes(`| ${CELL} | yes |`);
      } catch {
        return false;
      }
    }, { timeout: 10_000 }).catch(() => {});
    const copied = execFileSync('xclip', ['-o', '-selection', 'clipboard'], { encoding: 'utf8', timeout: 5_000 });
    assert.ok(copied.includes(CELL) && copied.includes('Closing line.'), `copied ${copied.length} characters without the far table`);

    await (await b.$('.rich-editor .ProseMirror p')).click();
    await b.keys(['Control', 'f']);
    await b.keys(['Control']);
    await (await b.$('.find-query')).waitForDisplayed({ timeout: 5_000 });
    for (const ch of 'quokka') await b.keys(ch);
    await waitFor(async () => (await b.execute(() => document.querySelector('.find-count')?.textContent?.trim())) === '1 / 1', { timeout: 15_000 });
    await waitFor(async () => (await lastTable()).matchShown, { timeout: 15_000 }).catch(() => {});
    const found = await lastTable();
    assert.deepEqual([found.drawn, found.matchInTable, found.matchShown], [true, true, true], JSON.stringify(found));
    for (const theme of ['light', 'dark']) {
      await b.execute((theme) => {
        document.documentElement.setAttribute('data-theme', theme);
        document.documentElement.classList.toggle('dark', theme === 'dark');
      }, theme);
      await screenshot(b, `editor-long-note-far-table-${theme}`);
    }
    await b.execute(() => {
      document.documentElement.setAttribute('data-theme', 'light');
      document.documentElement.classList.remove('dark');
    });

    // The caret in the drawn table's cell, which find scrolled to: typing reaches the disk, and
    // undo takes it back. Blocks drawn around it can move it between a look and the click.
    await waitFor(
      async () => {
        await (await b.$(`td*=${CELL}`)).click();
        return b.execute((cell) => !!window.getSelection()?.anchorNode?.parentElement?.closest('td')?.textContent.includes(cell), CELL);
      },
      { timeout: 15_000 },
    );
    await b.keys(['End']);
    for (const ch of ' seen') await b.keys(ch);
    const typed = before.replace(`| ${CELL} |`, `| ${CELL} seen |`);
    const sameBody = (wanted) => assertSameBody(file, wanted);
    await waitFor(() => fs.readFileSync(file, 'utf8').includes(`${CELL} seen`), { timeout: 20_000 });
    sameBody(typed);
    await b.keys(['Control', 'z']);
    await b.keys(['Control']);
    await waitFor(() => !fs.readFileSync(file, 'utf8').includes(`${CELL} seen`), { timeout: 20_000 });
    // Undone back to the text as it was read, the note is saved as it was, to its last line break.
    sameBody(before);

    await b.execute(() => window.dispatchEvent(new Event('beforeprint')));
    assert.equal((await lastTable()).boxes, 0, 'blocks left undrawn for printing');
  } finally {
    await app.stop();
  }
});
