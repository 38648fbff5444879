// Finding and reaching notes in the real window: the search panel (typing, input-method
// compositions, keyboard choice of a hit), the command palette by its shortcut, and the graph.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { freshHome, waitFor } from '../lib/app.mjs';
import { makeVault, noteText, readSettings, screenshot, startOnVault } from '../lib/ui.mjs';

let app;
let b;
let vault;

const filler = Array.from({ length: 60 }, (_, i) => `Filler paragraph ${i} about nothing in particular.`).join('\n\n');

before(async () => {
  const home = freshHome();
  vault = makeVault(path.join(home, 'Notes'), {
    'Harbour.md': noteText('Harbour', 'The lighthouse stands at the harbour mouth.'),
    'Work/Coast.md': noteText('Coast', `${filler}\n\nAt the very end the lighthouse keeper waves.`),
    'Work/Trips/Cliffs.md': noteText('Cliffs', 'A lighthouse on the cliffs, seen from the boat.'),
    'Tokyo.md': noteText('Tokyo', '東京の夜景はきれいです。日本の首都。'),
    'Plain.md': noteText('Plain', 'Nothing to find here.'),
  });
  app = await startOnVault(home, vault);
  b = app.browser;
  await (await b.$('.note-row')).waitForExist({ timeout: 10_000 });
});

after(async () => {
  await app?.stop();
});

const requests = () => b.execute(() => Number(document.querySelector('.search-overlay')?.dataset.searchRequests ?? -1));
const hitTitles = () => b.execute(() => [...document.querySelectorAll('.search-hit .hit-title')].map((e) => e.textContent));

async function openSearch() {
  await b.keys(['Control', 'Shift', 'f']);
  await b.keys(['Control', 'Shift']);
  const input = await b.$('.search-input');
  await input.waitForDisplayed({ timeout: 5_000 });
  await waitFor(() => b.execute(() => document.activeElement?.classList.contains('search-input')));
  return input;
}

async function closeOverlays() {
  for (let i = 0; i < 3; i += 1) {
    const open = await b.execute(() => !!document.querySelector('.search-overlay, .palette-overlay'));
    if (!open) return;
    await b.keys(['Escape']);
    await b.pause(100);
  }
}

test('a word typed in the search panel lists its notes and Enter opens the second hit', async () => {
  await openSearch();
  // One key sequence, as a person types a word: a round trip per key on a loaded machine can
  // outlast the pause that sends the request.
  await b.keys([...'lighthouse']);
  await waitFor(async () => (await hitTitles()).length === 3, { timeout: 10_000 });
  // Typing ten characters in a row sends a request once the typing pauses, not one per key. On
  // a starved machine the keys themselves can arrive with such a pause between them, so more
  // than one request may go out, but never one per key.
  const sent = await requests();
  assert.ok(sent >= 1 && sent <= 3, `requests sent for ten keys: ${sent}`);
  const titles = await hitTitles();
  const marked = await b.execute(() => [...document.querySelectorAll('.search-hit mark')].map((m) => m.textContent.toLowerCase()));
  assert.ok(marked.includes('lighthouse'), 'the match is marked in the hits');
  await screenshot(b, 'search-panel-hits-light');
  await b.keys(['ArrowDown']);
  assert.equal(await b.execute(() => document.querySelector('.search-hit.selected .hit-title')?.textContent), titles[1]);
  await b.keys(['Enter']);
  await waitFor(() => b.execute(() => !document.querySelector('.search-overlay')));
  await waitFor(async () => (await (await b.$('.editor-title')).getValue()) === titles[1]);
  const open = await b.execute(() => document.querySelector('.editor-slot')?.dataset.openNote ?? '');
  assert.equal(path.basename(open, '.md'), titles[1]);
});

test('the opened hit shows its passage highlighted and scrolled into view', async () => {
  await closeOverlays();
  await openSearch();
  for (const ch of 'keeper') await b.keys(ch);
  await waitFor(async () => (await hitTitles()).length === 1, { timeout: 10_000 });
  await b.keys(['Enter']);
  await waitFor(async () => (await (await b.$('.editor-title')).getValue()) === 'Coast');
  // The passage sits below sixty paragraphs: it is only on screen when the editor revealed it.
  const shown = await waitFor(
    () =>
      b.execute(() => {
        const body = document.querySelector('.rich-editor, .source-editor');
        const range = document.createRange();
        const walker = document.createTreeWalker(body, NodeFilter.SHOW_TEXT);
        for (let node = walker.nextNode(); node; node = walker.nextNode()) {
          const at = node.textContent.indexOf('keeper');
          if (at < 0) continue;
          range.setStart(node, at);
          range.setEnd(node, at + 6);
          const box = range.getBoundingClientRect();
          const view = body.getBoundingClientRect();
          const marked = !!node.parentElement.closest('mark, .note-search-active, .source-search-current');
          return box.top >= view.top && box.bottom <= view.bottom && (marked || !!window.getSelection()?.toString().includes('keeper'));
        }
        return false;
      }),
    { timeout: 5_000 },
  );
  assert.ok(shown);
  await screenshot(b, 'search-reveal');
});

test('a CJK query and an input-method composition send no search per keystroke', async () => {
  await closeOverlays();
  const input = await openSearch();
  // Typed characters: one request once the typing pauses.
  await b.keys('東京');
  await waitFor(async () => (await hitTitles()).includes('Tokyo'), { timeout: 10_000 });
  assert.equal(await requests(), 1);
  // A composition: nothing goes out while it runs, the composed text once it ends.
  await b.execute((el) => {
    el.value = '';
    el.dispatchEvent(new CompositionEvent('compositionstart', { bubbles: true, data: '' }));
    for (const text of ['n', 'に', 'にh', 'にほ', 'にほn', 'にほん']) {
      el.value = text;
      el.dispatchEvent(new CompositionEvent('compositionupdate', { bubbles: true, data: text }));
      el.dispatchEvent(new InputEvent('input', { bubbles: true, data: text, isComposing: true, inputType: 'insertCompositionText' }));
    }
  }, input);
  await b.pause(600);
  assert.equal(await requests(), 1, 'nothing was sent while composing');
  assert.equal(await hitTitles().then((t) => t.length), 0, 'the old hits are gone while composing');
  await b.execute((el) => {
    el.value = '日本';
    el.dispatchEvent(new InputEvent('input', { bubbles: true, data: '日本', isComposing: true, inputType: 'insertCompositionText' }));
    el.dispatchEvent(new CompositionEvent('compositionend', { bubbles: true, data: '日本' }));
  }, input);
  await waitFor(async () => (await hitTitles()).includes('Tokyo'), { timeout: 10_000 });
  assert.equal(await requests(), 2);
  await closeOverlays();
});

test('the palette opens by its shortcut, filters and runs a command', async () => {
  await closeOverlays();
  await b.keys(['Control', 'p']);
  await b.keys(['Control']);
  const input = await b.$('.palette-input');
  await input.waitForDisplayed({ timeout: 5_000 });
  await waitFor(() => b.execute(() => document.activeElement?.classList.contains('palette-input')));
  await screenshot(b, 'palette-light');
  for (const ch of 'dark theme') await b.keys(ch);
  const rows = await b.execute(() => [...document.querySelectorAll('.cmd-item')].map((e) => e.dataset.command));
  assert.deepEqual(rows, ['theme-dark', 'theme-solarized-dark', 'theme-github-dark']);
  await b.keys(['Enter']);
  await waitFor(() => b.execute(() => !document.querySelector('.palette-overlay')));
  assert.ok(await b.execute(() => document.documentElement.classList.contains('dark')));
  await waitFor(() => readSettings(app.home).theme === 'dark');

  // The same screens in the dark theme.
  await b.keys(['Control', 'p']);
  await b.keys(['Control']);
  await (await b.$('.palette-input')).waitForDisplayed({ timeout: 5_000 });
  await screenshot(b, 'palette-dark');
  await b.keys(['Escape']);
  await openSearch();
  // One key sequence, as a person types a word: a round trip per key on a loaded machine can
  // outlast the pause that sends the request.
  await b.keys([...'lighthouse']);
  await waitFor(async () => (await hitTitles()).length === 3, { timeout: 10_000 });
  await screenshot(b, 'search-panel-hits-dark');
  await closeOverlays();

  // "Search Notes" in the palette hands over to the search panel.
  await b.keys(['Control', 'p']);
  await b.keys(['Control']);
  await (await b.$('.palette-input')).waitForDisplayed({ timeout: 5_000 });
  await (await b.$('[data-command="search"]')).click();
  await (await b.$('.search-input')).waitForDisplayed({ timeout: 5_000 });
  await closeOverlays();
  await b.keys(['Control', 'p']);
  await b.keys(['Control']);
  await (await b.$('.palette-input')).waitForDisplayed({ timeout: 5_000 });
  for (const ch of 'light theme') await b.keys(ch);
  await b.keys(['Enter']);
  await waitFor(() => b.execute(() => !document.documentElement.classList.contains('dark')));
});

// 2,000 notes in ten notebooks, each linking to the next and to a far one.
function graphVault(folder) {
  const notes = {};
  const name = (i) => `Note ${String(i).padStart(4, '0')}`;
  for (let i = 0; i < 2000; i += 1) {
    const links = `[[${name((i + 1) % 2000)}]] and [[${name((i * 7 + 3) % 2000)}]]`;
    const extra = i === 10 ? ' Zanzibar is only here.' : '';
    notes[`Area ${i % 10}/${name(i)}.md`] = noteText(name(i), `${links}.${extra}`);
  }
  return makeVault(folder, notes);
}

test('the graph of 2,000 notes opens, and a click on a dot opens its note', async () => {
  const home = freshHome();
  const folder = graphVault(path.join(home, 'Graph'));
  const graphApp = await startOnVault(home, folder);
  const g = graphApp.browser;
  try {
    await (await g.$('.note-row')).waitForExist({ timeout: 20_000 });
    // Open Note 0010 through the search panel: it becomes the graph's active note.
    await g.keys(['Control', 'Shift', 'f']);
    await g.keys(['Control', 'Shift']);
    await (await g.$('.search-input')).waitForDisplayed({ timeout: 5_000 });
    await waitFor(() => g.execute(() => document.activeElement?.classList.contains('search-input')));
    for (const ch of 'zanzibar') await g.keys(ch);
    await waitFor(() => g.execute(() => document.querySelectorAll('.search-hit').length === 1), { timeout: 20_000 });
    await g.keys(['Enter']);
    await waitFor(async () => (await (await g.$('.editor-title')).getValue()) === 'Note 0010');

    await (await g.$('button.graph-button[aria-label="Graph View"]')).click();
    await (await g.$('.graph-panel')).waitForDisplayed({ timeout: 5_000 });
    await waitFor(() => g.execute(() => document.querySelector('.graph-canvas')?.dataset.ready === 'true'), { timeout: 30_000 });
    // Local mode: the active note and its neighbours (Note 0011, Note 0073, Note 0009 and the one linking to it).
    const stats = await g.execute(() => document.querySelector('.graph-stats')?.textContent ?? '');
    assert.match(stats, /^\d notes · \d links/);
    await screenshot(g, 'graph-local-light');
    await (await g.$('button[aria-label="Show all notes"]')).click();
    await waitFor(async () => (await g.execute(() => document.querySelector('.graph-stats')?.textContent ?? '')).startsWith('2,000 notes'));
    await screenshot(g, 'graph-all-light');
    await (await g.$('button[aria-label="Show local graph"]')).click();

    // The neighbourhood is fitted with a zoom of at least 0.4, so a far neighbour can lie outside
    // the canvas: click one whose dot is drawn inside it, once the local layout has settled again.
    await waitFor(() => g.execute(() => document.querySelector('.graph-canvas')?.dataset.ready === 'true'), { timeout: 30_000 });
    const inside = () =>
      g.execute(() => {
        const box = document.querySelector('.graph-canvas').getBoundingClientRect();
        for (const title of ['Note 0011', 'Note 0009', 'Note 0073', 'Note 0001']) {
          const p = window.__orvelleGraphPoint(title);
          if (p && p.x > box.left + 8 && p.x < box.right - 8 && p.y > box.top + 8 && p.y < box.bottom - 8) return { title, ...p };
        }
        return null;
      });
    let target = await waitFor(inside, { timeout: 15_000 }).catch(() => null);
    // The layout is not the same each time; where every neighbour lies outside, zoom out as a
    // person would, with the wheel over the canvas's middle.
    for (let step = 0; step < 12 && !target; step += 1) {
      const middle = await g.execute(() => {
        const r = document.querySelector('.graph-canvas').getBoundingClientRect();
        return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
      });
      await g.action('wheel').scroll({ x: middle.x, y: middle.y, deltaX: 0, deltaY: 120, origin: 'viewport' }).perform();
      // The zoom is drawn on a later frame, which a starved machine delays.
      target = await waitFor(inside, { timeout: 1_000 }).catch(() => null);
    }
    // Zoomed out as far as it goes, the neighbours can still lie beside the canvas: drag the
    // empty canvas towards the nearest one, as a person pans.
    for (let step = 0; step < 8 && !target; step += 1) {
      const pan = await g.execute(() => {
        const r = document.querySelector('.graph-canvas').getBoundingClientRect();
        const middle = { x: r.left + r.width / 2, y: r.top + r.height / 2 };
        let best = null;
        for (const title of ['Note 0011', 'Note 0009', 'Note 0073', 'Note 0001']) {
          const p = window.__orvelleGraphPoint(title);
          if (p && (!best || Math.hypot(p.x - middle.x, p.y - middle.y) < Math.hypot(best.x - middle.x, best.y - middle.y))) best = p;
        }
        if (!best) return null;
        const clamp = (v, limit) => Math.max(-limit, Math.min(limit, v));
        return {
          x: Math.round(middle.x),
          y: Math.round(middle.y),
          dx: Math.round(clamp(middle.x - best.x, r.width / 2 - 20)),
          dy: Math.round(clamp(middle.y - best.y, r.height / 2 - 20)),
        };
      });
      if (!pan) break;
      await g
        .action('pointer')
        .move({ x: pan.x, y: pan.y })
        .down()
        .move({ x: pan.x + Math.round(pan.dx / 2), y: pan.y + Math.round(pan.dy / 2), duration: 100 })
        .move({ x: pan.x + pan.dx, y: pan.y + pan.dy, duration: 100 })
        .up()
        .perform();
      target = await waitFor(inside, { timeout: 1_000 }).catch(() => null);
    }
    // A starved machine draws the last zoom or pan late: give it the time a frame may take there.
    target ??= await waitFor(inside, { timeout: 10_000 }).catch(() => null);
    assert.ok(target, 'a neighbour of Note 0010 is drawn inside the canvas');
    const point = target;
    // A press and release with a 2 px slip is still a click.
    await g
      .action('pointer')
      .move({ x: Math.round(point.x), y: Math.round(point.y), origin: 'viewport' })
      .down()
      .move({ x: Math.round(point.x) + 2, y: Math.round(point.y), origin: 'viewport' })
      .up()
      .perform();
    await waitFor(async () => (await (await g.$('.editor-title')).getValue()) === target.title, { timeout: 10_000 });
    assert.equal(await g.execute(() => !!document.querySelector('.graph-panel')), false, 'the view closed');

    // The dark theme, through the palette.
    await g.keys(['Control', 'p']);
    await g.keys(['Control']);
    await (await g.$('.palette-input')).waitForDisplayed({ timeout: 5_000 });
    for (const ch of 'dark theme') await g.keys(ch);
    await g.keys(['Enter']);
    await waitFor(() => g.execute(() => document.documentElement.classList.contains('dark')));
    await (await g.$('button.graph-button[aria-label="Graph View"]')).click();
    await waitFor(() => g.execute(() => document.querySelector('.graph-canvas')?.dataset.ready === 'true'), { timeout: 30_000 });
    await screenshot(g, 'graph-local-dark');
  } finally {
    await graphApp.stop();
  }
});
