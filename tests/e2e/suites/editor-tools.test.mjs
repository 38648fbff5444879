// The editor's tools in the real window, through keys and clicks: the slash menu and its table
// picker, wiki-link completion and following, find and replace, pasting and dropping files,
// and a rename from the sidebar while the linking note holds an unsaved edit.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { freshHome, invoke, waitFor } from '../lib/app.mjs';
import { png } from '../lib/png.mjs';
import { attachmentsOf, makeVault, noteText, plantClipboard, screenshot, startOnVault, typeKeys, writeSettings } from '../lib/ui.mjs';

// Opens a vault with these notes through the setup screen; `theme` picks the look.
async function openVault(t, notes, { theme = 'light', settings = {} } = {}) {
  const home = freshHome();
  const vault = makeVault(path.join(home, 'Notes'), notes);
  writeSettings(home, { theme, enable_wiki_links: true, ...settings });
  const app = await startOnVault(home, vault);
  await (await app.browser.$('.note-row')).waitForExist({ timeout: 10_000 });
  return { app, vault, home };
}

async function openNote(browser, title) {
  const row = await browser.$(`.note-row*=${title}`);
  await row.click();
  await browser.waitUntil(async () => (await (await browser.$('.editor-title')).getValue()) === title, {
    timeout: 10_000,
    timeoutMsg: `${title} did not open`,
  });
  await (await browser.$('.rich-editor .ProseMirror')).waitForExist();
  await browser.waitUntil(() =>
    browser.execute(() => document.querySelector('.rich-editor')?.dataset.loading === 'false'),
  );
}

async function caretToEnd(browser) {
  await (await browser.$('.ProseMirror')).click();
  await browser.keys(['Control', 'End']);
  await browser.keys(['Control']);
}

const read = (file) => fs.readFileSync(file, 'utf8');

async function slashTable(app, vault, name) {
  await openNote(app.browser, 'Plan');
  await caretToEnd(app.browser);
  await app.browser.keys(['Enter']);
  await typeKeys(app.browser, '/tab');
  const menu = await app.browser.$('.trigger-menu');
  await menu.waitForDisplayed({ timeout: 5_000 });
  const rows = await app.browser.execute(() =>
    [...document.querySelectorAll('.trigger-menu .trigger-label')].map((e) => e.textContent),
  );
  assert.deepEqual(rows, ['Table']);
  await screenshot(app.browser, `${name}-slash-menu`);
  await app.browser.keys(['Enter']);
  await (await app.browser.$('.table-picker')).waitForDisplayed({ timeout: 5_000 });
  assert.match(await (await app.browser.$('.table-size-label')).getText(), /Select table size/);
  for (const key of ['ArrowDown', 'ArrowDown', 'ArrowDown', 'ArrowRight', 'ArrowRight']) await app.browser.keys([key]);
  assert.equal(await (await app.browser.$('.table-size-label')).getText(), '3 x 3');
  await screenshot(app.browser, `${name}-table-picker`);
  await app.browser.keys(['Enter']);
  const shape = await app.browser.execute(() => {
    const table = document.querySelector('.ProseMirror table');
    return table ? [...table.querySelectorAll('tr')].map((tr) => [...tr.children].map((c) => c.tagName)) : null;
  });
  assert.deepEqual(shape, [
    ['TH', 'TH', 'TH'],
    ['TD', 'TD', 'TD'],
    ['TD', 'TD', 'TD'],
  ]);
  await typeKeys(app.browser, 'Head');
  const file = path.join(vault, 'Plan.md');
  await waitFor(() => /\| *Head *\|/.test(read(file)), { timeout: 15_000 });
  const tableLines = read(file)
    .split('\n')
    .filter((line) => line.startsWith('|'));
  assert.equal(tableLines.length, 4, read(file));
  assert.equal(tableLines[1].split('|').length - 2, 3);
}

test('typing /table and picking 3 x 3 inserts a table with a header row', async (t) => {
  for (const theme of ['light', 'dark']) {
    const { app, vault } = await openVault(t, { 'Plan.md': noteText('Plan', 'First line.') }, { theme });
    try {
      await slashTable(app, vault, `tools-${theme}`);
    } finally {
      await app.stop();
    }
  }
});

test('[[ completes a note title, the link is saved and a click follows it', async (t) => {
  const { app, vault } = await openVault(t, {
    'Plan.md': noteText('Plan', 'First line.'),
    'Project Alpha.md': noteText('Project Alpha', 'Alpha body.'),
    'Other.md': noteText('Other', 'Other body.'),
  });
  try {
    await openNote(app.browser, 'Plan');
    await caretToEnd(app.browser);
    await typeKeys(app.browser, ' See [[proj');
    await (await app.browser.$('.trigger-menu.wiki')).waitForDisplayed({ timeout: 5_000 });
    await app.browser.waitUntil(async () =>
      (await app.browser.execute(() => document.querySelector('.trigger-menu.wiki .trigger-label')?.textContent)) ===
      'Project Alpha',
    );
    await screenshot(app.browser, 'tools-wiki-autocomplete');
    await app.browser.keys(['Enter']);
    const link = await app.browser.$('.ProseMirror .wiki-link');
    await link.waitForExist({ timeout: 5_000 });
    assert.equal(await link.getText(), 'Project Alpha');
    const file = path.join(vault, 'Plan.md');
    await waitFor(() => read(file).includes('See [[Project Alpha]]'), { timeout: 15_000 });
    await link.click();
    await app.browser.waitUntil(
      async () => (await (await app.browser.$('.editor-title')).getValue()) === 'Project Alpha',
      { timeout: 10_000, timeoutMsg: 'the link did not open its note' },
    );
  } finally {
    await app.stop();
  }
});

async function findAndReplaceAll(app, vault, name) {
  await openNote(app.browser, 'Plan');
  await caretToEnd(app.browser);
  await app.browser.keys(['Control', 'f']);
  await app.browser.keys(['Control']);
  const query = await app.browser.$('.find-query');
  await query.waitForDisplayed({ timeout: 5_000 });
  await typeKeys(app.browser, 'cat');
  const count = () => app.browser.execute(() => document.querySelector('.find-count')?.textContent?.trim());
  await app.browser.waitUntil(async () => (await count()) === '1 / 3', {
    timeout: 5_000,
    timeoutMsg: 'the counter did not show three matches',
  });
  assert.equal(await app.browser.execute(() => document.querySelectorAll('.ProseMirror .note-search-match').length), 3);
  await (await app.browser.$('button[aria-label="Whole word"]')).click();
  await app.browser.waitUntil(async () => (await count()) === '1 / 2', {
    timeout: 5_000,
    timeoutMsg: 'whole word did not leave two matches',
  }).catch(async (error) => {
    await screenshot(app.browser, `${name}-find-failed`);
    throw new Error(`${error.message}; counter ${await count()}`);
  });
  await app.browser.keys(['Enter']);
  await app.browser.waitUntil(async () => (await count()) === '2 / 2', { timeout: 5_000 });
  await (await app.browser.$('.find-toggle-replace')).click();
  await (await app.browser.$('.find-replacement')).click();
  await typeKeys(app.browser, 'dog');
  await screenshot(app.browser, `${name}-find-bar`);
  await app.browser.keys(['Control', 'Enter']);
  await app.browser.keys(['Control']);
  const file = path.join(vault, 'Plan.md');
  await waitFor(() => read(file).includes('dog and dog, concatenate and Dog.'), { timeout: 15_000 }).catch(() => {
    throw new Error(`the note holds ${JSON.stringify(read(file))}`);
  });
  await app.browser.waitUntil(async () => (await count()) === 'No results', { timeout: 5_000 });
  await app.browser.keys(['Escape']);
  await (await app.browser.$('.find-bar')).waitForExist({ reverse: true, timeout: 5_000 });
  assert.equal(await app.browser.execute(() => document.querySelectorAll('.note-search-match').length), 0);
}

test('find counts matches with whole word, and replace all rewrites the note', async (t) => {
  for (const theme of ['light', 'dark']) {
    const { app, vault } = await openVault(t, { 'Plan.md': noteText('Plan', 'cat and Cat, concatenate and Dog.') }, { theme });
    try {
      await findAndReplaceAll(app, vault, `tools-${theme}`);
    } finally {
      await app.stop();
    }
  }
});

test('renaming the linked note keeps the unsaved edit and the draft links follow', async (t) => {
  const body = [
    'Read [[Project Alpha]] and [the plan](Project%20Alpha.md#goals).',
    '',
    'Code `[[Project Alpha]]` stays.',
  ].join('\n');
  const { app, vault } = await openVault(t, {
    'Plan.md': noteText('Plan', body),
    'Project Alpha.md': noteText('Project Alpha', '## Goals\n\nAlpha body.'),
  });
  const b = app.browser;
  try {
    await openNote(b, 'Plan');
    await caretToEnd(b);
    await typeKeys(b, ' Draft edit.');
    const plan = path.join(vault, 'Plan.md');
    // The rename must come before the autosave (3 s of quiet), with the edit only in the editor:
    // the list's menu takes longer than that on a loaded machine, so the rename is asked of the
    // core as the menu asks it, and the window hears of it the same way.
    assert.doesNotMatch(read(plan), /Draft edit/, 'the edit was saved before the rename');
    const renamed = await invoke(b, 'rename_note', {
      vaultPath: vault,
      path: path.join(vault, 'Project Alpha.md'),
      newTitle: 'Beta',
    });
    assert.ok(renamed.ok, JSON.stringify(renamed));
    assert.doesNotMatch(read(plan), /Draft edit/, 'the edit was saved before the rename');

    await waitFor(() => fs.existsSync(path.join(vault, 'Beta.md')), { timeout: 10_000 });
    // The draft shows the new title at once, before any save.
    const wikiTexts = () =>
      b.execute(() => [...document.querySelectorAll('.ProseMirror .wiki-link')].map((e) => e.textContent).join());
    await waitFor(async () => (await wikiTexts()) === 'Beta', { timeout: 5_000 }).catch(async () => {
      throw new Error(`the draft shows ${await wikiTexts()}; the file holds ${JSON.stringify(read(plan))}`);
    });
    await screenshot(b, 'tools-rename-draft');
    await waitFor(() => read(plan).includes('Draft edit.'), { timeout: 20_000 });
    const saved = read(plan);
    assert.match(saved, /Read \[\[Beta\]\] and \[the plan\]\(Beta\.md#goals\)\./);
    assert.match(saved, /Code `\[\[Project Alpha\]\]` stays\./);
    assert.match(saved, /Draft edit\./);
    assert.equal(await b.execute(() => document.querySelector('.save-problem') !== null), false);
    assert.equal(await (await b.$('.editor-title')).getValue(), 'Plan');
  } finally {
    await app.stop();
  }
});

test('an image pasted from the X clipboard is stored as an attachment the note points at', async (t) => {
  const { app, vault, home } = await openVault(t, { 'Plan.md': noteText('Plan', 'First line.') });
  const b = app.browser;
  const picture = png(64, 48);
  const planted = path.join(home, 'planted.png');
  fs.writeFileSync(planted, picture);
  const stop = plantClipboard(planted, 'image/png');
  try {
    await openNote(b, 'Plan');
    await caretToEnd(b);
    await b.keys(['Enter']);
    await b.keys(['Control', 'v']);
    await b.keys(['Control']);
    await waitFor(() => attachmentsOf(vault).length === 1, { timeout: 10_000 });
    const [name] = attachmentsOf(vault);
    assert.match(name, /\.png$/);
    // The bytes may be re-encoded by the clipboard; they must still be a PNG of the same size.
    const stored = fs.readFileSync(path.join(vault, '.orvelle', 'attachments', name));
    assert.equal(stored.subarray(1, 4).toString(), 'PNG');
    assert.deepEqual([stored.readUInt32BE(16), stored.readUInt32BE(20)], [64, 48]);
    await (await b.$('.ProseMirror img')).waitForExist({ timeout: 5_000 });
    const file = path.join(vault, 'Plan.md');
    const reference = `.orvelle/attachments/${encodeURIComponent(name)}`;
    // Under a line of text the image is kept a block of its own in its tag form.
    const points = (text) => text.includes(`](${reference})`) || text.includes(`<img src="${reference}" `);
    await waitFor(() => points(read(file)), { timeout: 15_000 }).catch(() => {
      throw new Error(`the note holds ${JSON.stringify(read(file))}, the attachment is ${name}`);
    });
    await screenshot(b, 'tools-pasted-image');
  } finally {
    stop();
    await app.stop();
  }
});

test('two files dropped on the editor become two attachments in order', async (t) => {
  const { app, vault } = await openVault(t, { 'Plan.md': noteText('Plan', 'First line.') });
  const b = app.browser;
  try {
    await openNote(b, 'Plan');
    await caretToEnd(b);
    const picture = [...png(20, 10)];
    // WebKitGTK hands dropped files to the page as File objects without paths.
    await b.execute((bytes) => {
      const data = new DataTransfer();
      data.items.add(new File(['Minutes of the meeting.\n'], 'minutes.txt', { type: 'text/plain' }));
      data.items.add(new File([new Uint8Array(bytes)], 'sketch.png', { type: 'image/png' }));
      const target = document.querySelector('.ProseMirror p');
      const box = target.getBoundingClientRect();
      const at = { bubbles: true, cancelable: true, dataTransfer: data, clientX: box.right - 2, clientY: box.top + box.height / 2 };
      target.dispatchEvent(new DragEvent('dragover', at));
      target.dispatchEvent(new DragEvent('drop', at));
    }, picture);
    await waitFor(() => attachmentsOf(vault).length === 2, { timeout: 10_000 });
    const names = attachmentsOf(vault);
    const text = names.find((n) => n.endsWith('.txt'));
    const image = names.find((n) => n.endsWith('.png'));
    assert.ok(text && image, names.join());
    const folder = path.join(vault, '.orvelle', 'attachments');
    assert.equal(fs.readFileSync(path.join(folder, text), 'utf8'), 'Minutes of the meeting.\n');
    assert.deepEqual([...fs.readFileSync(path.join(folder, image))], picture);
    const file = path.join(vault, 'Plan.md');
    await waitFor(() => read(file).includes(encodeURIComponent(image)), { timeout: 15_000 });
    const saved = read(file);
    const first = saved.indexOf(`](.orvelle/attachments/${encodeURIComponent(text)})`);
    const second = saved.indexOf(`](.orvelle/attachments/${encodeURIComponent(image)})`);
    assert.ok(first > 0 && second > first, saved);
    assert.match(saved, /\[minutes\.txt \(0 kB\)\]/);
  } finally {
    await app.stop();
  }
});

// The copy button of a code block lies above the block, where a person sees and presses it, and
// puts the block's text on the clipboard.
test('a code block shows its copy button, and pressing it copies the code', async (t) => {
  const code = 'const total = items.reduce((a, b) => a + b, 0);\nconsole.log(total);';
  for (const theme of ['light', 'dark']) {
    const { app, vault } = await openVault(t, { 'Snippet.md': noteText('Snippet', `Before.\n\n\`\`\`js\n${code}\n\`\`\`\n\nAfter.`) }, { theme });
    const file = path.join(vault, 'Snippet.md');
    const before = read(file);
    const b = app.browser;
    try {
      await openNote(b, 'Snippet');
      const button = await b.$('.rich-editor .code-copy-btn');
      await button.waitForDisplayed({ timeout: 5_000 });
      const seen = await b.execute(() => {
        const el = document.querySelector('.rich-editor .code-copy-btn');
        const box = el.getBoundingClientRect();
        const icon = el.querySelector('svg')?.getBoundingClientRect();
        const top = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
        return { onTop: el.contains(top), icon: icon ? [icon.width, icon.height] : null };
      });
      assert.deepEqual(seen, { onTop: true, icon: [14, 14] });
      await screenshot(b, `editor-code-copy-${theme}`);
      await button.click();
      await waitFor(() => b.execute(() => document.querySelector('.rich-editor .code-copy-btn')?.classList.contains('copied')), { timeout: 5_000 });
      const copied = execFileSync('xclip', ['-o', '-selection', 'clipboard'], { env: process.env, encoding: 'utf8' });
      assert.equal(copied, code);
      assert.equal(read(file), before, 'pressing the button changed the note');
    } finally {
      await app.stop();
    }
  }
});
