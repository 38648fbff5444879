// The editor in the real application, driven through the keyboard: typing and autosave, the
// text modes, outside changes while clean and while edited, and a close without an edit.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { freshHome, invoke, waitFor } from '../lib/app.mjs';
import { makeVault, screenshot, startOnVault } from '../lib/ui.mjs';

const FRONTMATTER = [
  '---',
  'id: plan-note',
  'title: Plan',
  'tags: [work]',
  'pinned: false',
  'project: apollo',
  'priority: 2',
  'created: 2024-01-01T00:00:00+00:00',
  'modified: 2024-01-01T00:00:00+00:00',
  '---',
].join('\n');
const BODY = '# Plan\n\nFirst line of the plan.\n\n- one\n- two\n';

// Opens a vault holding Plan.md (and any other notes) and answers the app, the vault and the
// note's path once the main page hosts the editor; null when it does not host one yet.
async function openVault(t, notes = {}) {
  const home = freshHome();
  const vault = makeVault(path.join(home, 'Notes'), { 'Plan.md': `${FRONTMATTER}\n${BODY}`, ...notes });
  const app = await startOnVault(home, vault);
  const row = await app.browser.$('.note-row');
  try {
    await row.waitForExist({ timeout: 10_000 });
    await (await app.browser.$('.editor-pane')).waitForExist({ timeout: 10_000 });
  } catch (err) {
    await app.stop();
    throw err;
  }
  return { app, vault, note: path.join(vault, 'Plan.md') };
}

async function openNote(browser, title) {
  const row = await browser.$(`.note-row*=${title}`);
  await row.click();
  await browser.waitUntil(async () => (await (await browser.$('.editor-title')).getValue()) === title, {
    timeout: 10_000,
  });
  await (await browser.$('.rich-editor .ProseMirror, .source-editor .cm-content')).waitForExist();
}

// Puts the caret at the end of the rich text, as Ctrl+End does.
async function caretToEnd(browser) {
  await (await browser.$('.ProseMirror')).click();
  await browser.keys(['Control', 'End']);
  await browser.keys(['Control']);
}

// One key per action: the driver drops a repeated character inside one action sequence (the
// same happens in a plain text field), so "ll" would arrive as "l".
async function type(browser, text) {
  for (const ch of text) await browser.keys(ch);
}

async function chooseMode(browser, label) {
  await (await browser.$('#editor-mode-select')).click();
  await (await browser.$(`[role="option"]*=${label}`)).click();
}

const editorText = (browser) =>
  browser.execute(
    () => (document.querySelector('.ProseMirror') ?? document.querySelector('.cm-content'))?.textContent ?? '',
  );

test('typing a paragraph is autosaved and the frontmatter keeps its other keys', async (t) => {
  const opened = await openVault(t);
  const { app, note } = opened;
  try {
    await openNote(app.browser, 'Plan');
    await caretToEnd(app.browser);
    await app.browser.keys(['Enter']);
    await type(app.browser, 'Typed through the keyboard.');
    assert.ok(await (await app.browser.$('.state-label.unsaved')).isExisting(), 'shows Unsaved');
    await waitFor(() => fs.readFileSync(note, 'utf8').includes('Typed through the keyboard.'), {
      timeout: 15_000,
    });
    const text = fs.readFileSync(note, 'utf8');
    // The keys the core does not manage come back byte for byte and in their order.
    const others = (t) => t.split('\n').filter((line) => /^(project|priority):/.test(line) || /^id:/.test(line));
    assert.deepEqual(others(text), others(FRONTMATTER));
    assert.ok(text.includes('- one\n- two\n'), 'the untouched list is unchanged');
    await waitFor(async () => !(await (await app.browser.$('.state-label.unsaved')).isExisting()));
    await screenshot(app.browser, 'editor-typed');
  } finally {
    await app.stop();
  }
});

test('source mode takes the text and the caret there and back', async (t) => {
  const opened = await openVault(t);
  const { app } = opened;
  try {
    await openNote(app.browser, 'Plan');
    await caretToEnd(app.browser);
    await type(app.browser, 'rich');
    await chooseMode(app.browser, 'Markdown source');
    await (await app.browser.$('.source-editor .cm-content')).waitForExist();
    const lines = () =>
      app.browser.execute(() => [...document.querySelectorAll('.cm-line')].map((line) => line.textContent));
    assert.ok((await lines()).includes('rich'), 'the text moved to the source editor');
    await type(app.browser, ' source');
    // The caret came along: the typing continues the line it was on.
    assert.ok((await lines()).includes('rich source'));
    await screenshot(app.browser, 'editor-source-mode');
    await chooseMode(app.browser, 'Rich text');
    await (await app.browser.$('.rich-editor .ProseMirror')).waitForExist();
    await type(app.browser, ' back');
    await waitFor(async () => (await editorText(app.browser)).includes('rich source back'), {
      timeout: 5000,
    }).catch(async (error) => {
      throw new Error(`${error.message}; editor shows ${JSON.stringify(await editorText(app.browser))}`);
    });
  } finally {
    await app.stop();
  }
});

test('live preview draws the marks away, ticks a task into the file and follows an anchor', async (t) => {
  const live = [
    '---',
    'title: Live',
    '---',
    '# Live',
    '',
    'Go [to the tasks](#tasks) now.',
    '',
    'Some **strong** words.',
    '',
    '## Tasks',
    '',
    '- [ ] ship it',
    '',
  ].join('\n');
  const opened = await openVault(t, { 'Live.md': live });
  const { app, vault } = opened;
  const b = app.browser;
  const file = path.join(vault, 'Live.md');
  const shown = () =>
    b.execute(() =>
      [...document.querySelectorAll('.source-editor .cm-line')].map((line) => ({
        text: line.textContent,
        rendered: line.classList.contains('lp-rendered'),
        h2: line.classList.contains('lp-h2'),
      })),
    );
  try {
    await openNote(b, 'Live');
    await chooseMode(b, 'Live preview');
    await (await b.$('.source-editor.live-preview .cm-content')).waitForExist();
    await b.waitUntil(async () => (await shown()).some((line) => line.h2 && line.text === 'Tasks'), {
      timeout: 5000,
      timeoutMsg: 'the heading is drawn without its marks',
    });
    assert.ok((await shown()).some((line) => line.text === 'Some strong words.'));
    await screenshot(b, 'editor-live-preview');

    await (await b.$('.lp-task-box')).click();
    assert.ok(await (await b.$('.state-label.unsaved')).isExisting(), 'a tick is an edit');
    await waitFor(() => fs.readFileSync(file, 'utf8').includes('- [x] ship it'), { timeout: 15_000 });

    // A plain click on the link only puts the caret there, which shows its Markdown.
    await (await b.$('.lp-link')).click();
    await b.waitUntil(async () => (await shown()).some((line) => line.text === 'Go [to the tasks](#tasks) now.'));
    await b.keys(['Control', 'Enter']);
    await b.keys(['Control']);
    // The caret moved to the heading: its line is the active one and shows its marks.
    await b.waitUntil(async () => (await shown()).some((line) => line.h2 && line.text === '## Tasks'), {
      timeout: 5000,
      timeoutMsg: 'Ctrl+Enter on the anchor link moves the caret to the heading',
    });
    await waitFor(async () => !(await (await b.$('.state-label.unsaved')).isExisting()), { timeout: 15_000 });
    // Ctrl+Enter followed the link and inserted no line.
    assert.ok(fs.readFileSync(file, 'utf8').includes('Go [to the tasks](#tasks) now.\n\nSome **strong**'));
  } finally {
    await app.stop();
  }
});

test('an outside change reloads a clean note; with unsaved edits the conflict bar keeps both', async (t) => {
  const opened = await openVault(t);
  const { app, note } = opened;
  try {
    await openNote(app.browser, 'Plan');
    fs.writeFileSync(note, `${FRONTMATTER}\n# Plan\n\nWritten outside.\n`);
    await waitFor(async () => (await editorText(app.browser)).includes('Written outside.'), { timeout: 10_000 });

    await caretToEnd(app.browser);
    await type(app.browser, ' My draft.');
    fs.writeFileSync(note, `${FRONTMATTER}\n# Plan\n\nChanged outside again.\n`);
    const bar = await app.browser.$('.save-problem');
    await bar.waitForExist({ timeout: 15_000 });
    assert.match(await bar.getText(), /Save conflict/);
    assert.ok((await editorText(app.browser)).includes('My draft.'), 'the draft stays in the editor');
    assert.ok(fs.readFileSync(note, 'utf8').includes('Changed outside again.'), 'the disk text stays');
    await screenshot(app.browser, 'editor-conflict');
    await (await app.browser.$('.save-copy')).click();
    const copy = path.join(path.dirname(note), 'Plan (conflict copy).md');
    await waitFor(() => fs.existsSync(copy) && fs.readFileSync(copy, 'utf8').includes('My draft.'), {
      timeout: 10_000,
    });
    assert.ok(fs.readFileSync(note, 'utf8').includes('Changed outside again.'));
  } finally {
    await app.stop();
  }
});

test('opening a note and closing the window without an edit leaves the file untouched', async (t) => {
  const opened = await openVault(t);
  const { app, note } = opened;
  const bytes = fs.readFileSync(note);
  const mtime = fs.statSync(note).mtimeMs;
  try {
    await openNote(app.browser, 'Plan');
    await caretToEnd(app.browser);
    await app.browser.pause(300);
    // The title bar's close button asks the shell to close the window; the page answers the
    // close request (flushing the editor) and the window goes away.
    await app.browser.execute(() => {
      setTimeout(() => window.__ORVELLE_IPC__.postMessage(JSON.stringify({ cmd: 'plugin:window|close', args: {} })), 0);
    });
    await app.browser.pause(2000);
  } finally {
    await app.stop();
  }
  assert.deepEqual(fs.readFileSync(note), bytes);
  assert.equal(fs.statSync(note).mtimeMs, mtime);
});

test('a note whose frontmatter names a tag twice opens, shows its tags and takes an edit', async (t) => {
  const trip = [
    '---',
    'id: trip-note',
    'title: Trip',
    'tags: [travel, project, travel]',
    'pinned: false',
    'created: 2024-01-02T00:00:00+00:00',
    'modified: 2024-01-02T00:00:00+00:00',
    '---',
    'Pack the bags.',
    '',
  ].join('\n');
  const { app, vault } = await openVault(t, { 'Trip.md': trip });
  const file = path.join(vault, 'Trip.md');
  try {
    await openNote(app.browser, 'Trip');
    const tags = await app.browser.execute(() =>
      [...document.querySelectorAll('.editor-meta .tag-link, .editor-meta .tag-line')].map((e) => e.textContent.trim()),
    );
    assert.ok(tags.join(' ').includes('#travel') && tags.join(' ').includes('#project'), `tags shown: ${tags}`);
    assert.match(await editorText(app.browser), /Pack the bags\./);
    await caretToEnd(app.browser);
    await type(app.browser, ' Now.');
    await waitFor(() => fs.readFileSync(file, 'utf8').includes('Pack the bags. Now.'), { timeout: 15_000 });
    const saved = fs.readFileSync(file, 'utf8');
    // The save writes the frontmatter in its own style; the tags stay as the note named them.
    assert.match(saved, /tags:\n- travel\n- project\n- travel\n/);
    await screenshot(app.browser, 'editor-repeated-tags-light');
    const dark = await invoke(app.browser, 'set_theme', { theme: 'dark' });
    assert.equal(dark.ok, true, JSON.stringify(dark));
    await app.browser.refresh();
    await (await app.browser.$('.note-row')).waitForExist({ timeout: 20_000 });
    await openNote(app.browser, 'Trip');
    await screenshot(app.browser, 'editor-repeated-tags-dark');
  } finally {
    await app.stop();
  }
});
