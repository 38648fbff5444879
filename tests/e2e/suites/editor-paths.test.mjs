// The paths a person takes through the editor pane, driven by keys and clicks and checked on disk:
// naming a new note and writing it, renaming from the title field, editing a wiki link's text,
// View Mode, Back into an external note, Paste from the text menu, and the slash commands.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { freshHome, startApp, waitFor } from '../lib/app.mjs';
import { png } from '../lib/png.mjs';
import { attachmentsOf, clickButton, mainPage, makeVault, noteText, openNoteInEditor, openRowInNewWindow, plantClipboard, presetDialogAnswers, rightClickElement, screenshot, typeKeys, waitForStart, writeSettings } from '../lib/ui.mjs';

async function openVault(t, notes, { theme = 'light', settings = {}, args = [] } = {}) {
  const home = freshHome();
  const vault = makeVault(path.join(home, 'Notes'), notes);
  writeSettings(home, { theme, enable_wiki_links: true, ...settings });
  const app = await startApp({ home, args });
  t.after(() => app.stop());
  await waitForStart(app.browser);
  presetDialogAnswers(home, vault);
  await clickButton(app.browser, 'Open Notes Folder');
  await (await mainPage(app.browser)).waitForExist({ timeout: 10_000 });
  return { app, vault, home, b: app.browser };
}

const read = (file) => fs.readFileSync(file, 'utf8');
const mdFiles = (vault) => fs.readdirSync(vault).filter((n) => n.endsWith('.md')).sort();
const bodyEditable = (b) => b.execute(() => document.querySelector('.rich-editor .ProseMirror')?.getAttribute('contenteditable'));
const focusInBody = (b) => b.execute(() => !!document.activeElement?.closest('.rich-editor .ProseMirror'));
// Where the caret is, for a failure's message.
const caretPlace = (b) =>
  b.execute(() => {
    const selection = window.getSelection();
    const range = selection && selection.rangeCount > 0 ? selection.getRangeAt(0) : null;
    return JSON.stringify({
      focus: document.activeElement?.className ?? null,
      node: range ? range.startContainer.nodeName : null,
      offset: range ? range.startOffset : null,
      body: document.querySelector('.rich-editor .ProseMirror')?.innerHTML.slice(0, 200) ?? null,
    });
  });

const caretAtBodyStart = (b) =>
  b.execute(() => {
    const selection = window.getSelection();
    if (!selection || selection.rangeCount === 0) return false;
    const range = selection.getRangeAt(0);
    const body = document.querySelector('.rich-editor .ProseMirror');
    const probe = document.createRange();
    probe.selectNodeContents(body);
    probe.setEnd(range.startContainer, range.startOffset);
    return range.collapsed && body.contains(range.startContainer) && probe.toString() === '';
  });

test('a new note is named and written through keys only, then renamed from its title and written again', async (t) => {
  const { b, vault } = await openVault(t, { 'Existing.md': noteText('Existing', 'Old body.') });
  await (await b.$('.note-row')).waitForExist({ timeout: 10_000 });
  await b.keys(['Control', 'n']);
  await b.keys(['Control']);
  await waitFor(() => b.execute(() => document.activeElement?.classList.contains('editor-title')));
  await typeKeys(b, 'Groceries');
  await b.keys(['Enter']);
  // Enter leaves the title for the start of the body, and the body takes keys.
  await waitFor(() => focusInBody(b));
  await waitFor(async () => (await bodyEditable(b)) === 'true', { timeout: 5_000 }).catch(async () => {
    throw new Error(`the body is contenteditable=${await bodyEditable(b)} after naming the note`);
  });
  await waitFor(() => fs.existsSync(path.join(vault, 'Groceries.md')), { timeout: 10_000 });
  await waitFor(() => caretAtBodyStart(b), { timeout: 5_000 }).catch(async () => {
    throw new Error(`the caret is not at the body's start: ${await caretPlace(b)}`);
  });
  await typeKeys(b, 'Milk and eggs');
  const file = path.join(vault, 'Groceries.md');
  await waitFor(() => read(file).includes('Milk and eggs'), { timeout: 15_000 }).catch(() => {
    throw new Error(`Groceries.md holds ${JSON.stringify(read(file))}`);
  });
  assert.deepEqual(mdFiles(vault), ['Existing.md', 'Groceries.md']);
  await screenshot(b, 'paths-new-note-named-light');

  // Rename from the title field; Tab goes to the body, which still takes keys.
  await (await b.$('.editor-title')).click();
  await b.keys(['Control', 'a']);
  await b.keys(['Control']);
  await typeKeys(b, 'Shopping');
  await b.keys(['Tab']);
  const renamed = path.join(vault, 'Shopping.md');
  await waitFor(() => fs.existsSync(renamed) && !fs.existsSync(file), { timeout: 10_000 });
  await waitFor(() => focusInBody(b));
  await waitFor(async () => (await bodyEditable(b)) === 'true', { timeout: 5_000 });
  await waitFor(() => caretAtBodyStart(b), { timeout: 5_000 }).catch(async () => {
    throw new Error(`the caret is not at the body's start after the rename: ${await caretPlace(b)}`);
  });
  await typeKeys(b, 'List: ');
  // The body starts with the title heading the editor keeps in step with the title field.
  await waitFor(() => read(renamed).includes('List: '), { timeout: 15_000 }).catch(() => {
    throw new Error(`Shopping.md holds ${JSON.stringify(read(renamed))}`);
  });
  assert.match(read(renamed), /^title: Shopping$/m);
  assert.equal(await b.execute(() => document.querySelector('.save-problem') !== null), false);
});

const caretToEndOf = async (b, selector) => {
  await (await b.$(selector)).click();
  await b.keys(['End']);
};

test('editing the text of a wiki link renames its note, and typing after it saves without a conflict', async (t) => {
  // Opened first after start: the links are read before the title list has arrived.
  const { b, vault } = await openVault(t, {
    'Plan.md': noteText('Plan', 'See [[Project Alpha]] now.'),
    'Project Alpha.md': noteText('Project Alpha', 'Alpha body.'),
  });
  await openNoteInEditor(b, 'Plan');
  await waitFor(() => b.execute(() => document.querySelector('.ProseMirror .wiki-link')?.dataset.path === 'Project Alpha.md'), {
    timeout: 5_000,
  }).catch(async () => {
    throw new Error(`the link carries path ${JSON.stringify(await b.execute(() => document.querySelector('.ProseMirror .wiki-link')?.dataset.path))}`);
  });
  // The caret goes to the end of the link's text by keys (a click on a link follows it).
  await caretToEndOf(b, '.ProseMirror p');
  for (let i = 0; i < ' now.'.length; i += 1) await b.keys(['ArrowLeft']);
  await typeKeys(b, ' Two');
  await b.keys(['End']);
  const renamed = path.join(vault, 'Project Alpha Two.md');
  await waitFor(() => fs.existsSync(renamed) && !fs.existsSync(path.join(vault, 'Project Alpha.md')), { timeout: 10_000 });
  await typeKeys(b, ' Later.');
  const plan = path.join(vault, 'Plan.md');
  await waitFor(() => read(plan).includes('Later.'), { timeout: 20_000 }).catch(() => {
    throw new Error(`Plan.md holds ${JSON.stringify(read(plan))}`);
  });
  assert.match(read(plan), /See \[\[Project Alpha Two\]\] now\. Later\./);
  assert.equal(await b.execute(() => document.querySelector('.save-problem') !== null), false, 'no save conflict');
  assert.match(read(renamed), /^title: Project Alpha Two$/m);
});

for (const theme of ['light', 'dark']) {
  test(`wiki links look like links, and one to a missing note looks different (${theme})`, async (t) => {
    const { b } = await openVault(
      t,
      {
        'Plan.md': noteText('Plan', 'Known [[Other]] and missing [[Nowhere]] and plain text.'),
        'Other.md': noteText('Other', 'x'),
      },
      { theme },
    );
    await openNoteInEditor(b, 'Plan');
    await waitFor(() => b.execute(() => document.querySelectorAll('.ProseMirror .wiki-link').length === 2));
    await waitFor(() => b.execute(() => document.querySelector('.ProseMirror .wiki-link')?.dataset.path === 'Other.md'));
    const looks = await b.execute(() => {
      const [known, missing] = [...document.querySelectorAll('.ProseMirror .wiki-link')].map(getComputedStyle);
      const text = getComputedStyle(document.querySelector('.ProseMirror p'));
      const probe = document.createElement('span');
      probe.style.color = 'var(--text-accent)';
      document.body.append(probe);
      const accent = getComputedStyle(probe).color;
      probe.remove();
      const look = (s) => ({ color: s.color, line: s.textDecorationLine, style: s.textDecorationStyle, cursor: s.cursor });
      return { known: look(known), missing: look(missing), text: text.color, accent };
    });
    assert.equal(looks.known.color, looks.accent);
    assert.notEqual(looks.known.color, looks.text);
    assert.match(looks.known.line, /underline/);
    assert.equal(looks.known.cursor, 'pointer');
    assert.notEqual(looks.missing.color, looks.known.color);
    assert.equal(looks.missing.style, 'dashed');
    await screenshot(b, `paths-wiki-links-${theme}`);
  });
}

test('View Mode refuses the menus, the toolbar Undo and typing, and nothing is written', async (t) => {
  const { b, vault } = await openVault(t, { 'Plan.md': noteText('Plan', 'Some words here') });
  await openNoteInEditor(b, 'Plan');
  const file = path.join(vault, 'Plan.md');
  await caretToEndOf(b, '.ProseMirror p');
  await typeKeys(b, ' more');
  await waitFor(() => read(file).includes('Some words here more'), { timeout: 15_000 });
  const saved = read(file);
  await b.keys(['Control', 'Shift', 'r']);
  await b.keys(['Control', 'Shift']);
  await (await b.$('.state-label.view-mode')).waitForDisplayed({ timeout: 5_000 });
  assert.equal(await bodyEditable(b), 'false');

  // The toolbar's Undo is off and clicking it changes nothing.
  const undo = await b.$('.format-toolbar [data-item="undo"]');
  assert.equal(await undo.getAttribute('disabled'), 'true', 'Undo is disabled in View Mode');
  await b.execute((button) => button.click(), undo);

  // The text menu offers only what reads; the entries that change the note are gone.
  await (await b.$('.ProseMirror p')).click();
  await b.keys(['End']);
  await b.keys(['Control', 'Shift', 'ArrowLeft']);
  await b.keys(['Control', 'Shift']);
  await rightClickElement(b, await b.$('.ProseMirror p'));
  const menu = await b.$('.context-menu[role="menu"]');
  await menu.waitForDisplayed({ timeout: 5_000 });
  const entries = await b.execute(() =>
    [...document.querySelectorAll('.context-menu[role="menu"] > button, .context-menu[role="menu"] .submenu-host > button')].map((e) =>
      e.firstChild.textContent.trim(),
    ),
  );
  await screenshot(b, 'paths-view-mode-menu-light');
  assert.deepEqual(entries, ['Copy', 'Copy as Plain Text', 'Select All']);
  await b.keys(['Escape']);
  // Typing does nothing either.
  await typeKeys(b, 'xyz');
  await b.keys(['Control', 'b']);
  await b.keys(['Control']);
  await b.pause(4_500);
  assert.equal(await b.execute(() => document.querySelector('.ProseMirror p').textContent), 'Some words here more');
  assert.equal(await b.execute(() => !!document.querySelector('.state-label.unsaved')), false);
  assert.equal(read(file), saved);
});

test('Back into a note from outside the vault shows it read-only under its banner, and the window moves on', async (t) => {
  const home = freshHome();
  const vault = makeVault(path.join(home, 'Notes'), {
    'Alpha.md': noteText('Alpha', 'Alpha body.'),
    'Beta.md': noteText('Beta', 'Beta body.'),
  });
  const outside = path.join(home, 'Downloads');
  fs.mkdirSync(outside, { recursive: true });
  const source = path.join(outside, 'Trip.md');
  const raw = '# Trip\n\nOutside text.\n';
  fs.writeFileSync(source, raw);
  writeSettings(home, { theme: 'light', enable_wiki_links: true });
  const first = await startApp({ home });
  try {
    await waitForStart(first.browser);
    presetDialogAnswers(home, vault);
    await clickButton(first.browser, 'Open Notes Folder');
    await (await mainPage(first.browser)).waitForExist({ timeout: 10_000 });
    await (await first.browser.$('.note-row')).waitForExist({ timeout: 10_000 });
  } finally {
    await first.stop();
  }
  const app = await startApp({ home, args: [source] });
  t.after(() => app.stop());
  const b = app.browser;
  await waitForStart(b);
  const banner = await b.$('.external-banner');
  await banner.waitForDisplayed({ timeout: 15_000 });
  // The note from outside has no title field, tags, pin, quick access or folder line.
  const chrome = () =>
    b.execute(() =>
      ['.editor-title', '.tags-button', '.pin-button', '.quick-button', '.editor-meta'].filter((s) => document.querySelector(s)),
    );
  assert.deepEqual(await chrome(), []);
  await screenshot(b, 'paths-external-note-light');

  // Leave focus mode to reach the note list.
  await b.keys(['Control', 'Shift', 'e']);
  await b.keys(['Control', 'Shift']);
  await openNoteInEditor(b, 'Alpha');
  await banner.waitForDisplayed({ reverse: true, timeout: 5_000 });
  await (await b.$('.nav-back')).click();
  await banner.waitForDisplayed({ timeout: 5_000 });
  assert.ok((await b.execute(() => document.querySelector('.external-banner').textContent)).includes(source));
  assert.deepEqual(await chrome(), []);
  assert.equal(await bodyEditable(b), 'false');
  await (await b.$('.ProseMirror p')).click();
  await typeKeys(b, 'typed');
  await b.pause(4_000);
  assert.equal(read(source), raw, 'the outside note is never written');
  assert.equal(await b.execute(() => !!document.querySelector('.state-label.unsaved')), false);
  await screenshot(b, 'paths-external-note-back-light');

  // The window still switches notes.
  await b.keys(['Control', 'Shift', 'e']);
  await b.keys(['Control', 'Shift']);
  await openNoteInEditor(b, 'Beta');
  await banner.waitForDisplayed({ reverse: true, timeout: 5_000 });
  assert.equal(await bodyEditable(b), 'true');
});

async function pasteFromMenu(b) {
  await rightClickElement(b, await b.$('.ProseMirror p'));
  const menu = await b.$('.context-menu[role="menu"]');
  await menu.waitForDisplayed({ timeout: 5_000 });
  await (await b.$('//*[contains(@class,"context-menu")]/button[starts-with(normalize-space(.),"Paste")]')).click();
}

test('Paste from the text menu stores a clipboard image as an attachment', async (t) => {
  const { b, vault, home } = await openVault(t, { 'Plan.md': noteText('Plan', 'First line.') });
  const planted = path.join(home, 'planted.png');
  fs.writeFileSync(planted, png(40, 30));
  const stop = plantClipboard(planted, 'image/png');
  t.after(stop);
  await openNoteInEditor(b, 'Plan');
  await caretToEndOf(b, '.ProseMirror p');
  await pasteFromMenu(b);
  await waitFor(() => attachmentsOf(vault).length === 1, { timeout: 10_000 });
  const [name] = attachmentsOf(vault);
  const file = path.join(vault, 'Plan.md');
  await waitFor(() => read(file).includes(`](.orvelle/attachments/${encodeURIComponent(name)})`), { timeout: 15_000 }).catch(() => {
    throw new Error(`the note holds ${JSON.stringify(read(file))}, the attachment is ${name}`);
  });
  assert.match(name, /pasted-image.*\.png$/);
});

test('Paste from the text menu reads Markdown text as Markdown', async (t) => {
  const { b, vault, home } = await openVault(t, { 'Plan.md': noteText('Plan', 'First line.') });
  const planted = path.join(home, 'planted.txt');
  fs.writeFileSync(planted, '## Pasted heading\n\n- one\n- **two**\n');
  const stop = plantClipboard(planted, 'UTF8_STRING');
  t.after(stop);
  await openNoteInEditor(b, 'Plan');
  await caretToEndOf(b, '.ProseMirror p');
  await b.keys(['Enter']);
  await pasteFromMenu(b);
  await waitFor(() => b.execute(() => document.querySelector('.ProseMirror h2')?.textContent === 'Pasted heading'), { timeout: 5_000 });
  const file = path.join(vault, 'Plan.md');
  await waitFor(() => /## Pasted heading\n\n- one\n- \*\*two\*\*/.test(read(file)), { timeout: 15_000 }).catch(() => {
    throw new Error(`the note holds ${JSON.stringify(read(file))}`);
  });
  assert.match(read(file), /First line\.\n\n## Pasted heading/);
});

const noteRowByTitle = (title) =>
  `//div[contains(@class,"note-row")][.//span[contains(@class,"note-title") and normalize-space(.)="${title}"]]`;

for (const theme of ['light', 'dark']) {
  test(`Graph View opens in a note window and shows the notes (${theme})`, async (t) => {
    const { b } = await openVault(
      t,
      { 'Alpha.md': noteText('Alpha', 'Links to [[Beta]].'), 'Beta.md': noteText('Beta', 'Beta body.') },
      { theme },
    );
    const row = await b.$(noteRowByTitle('Alpha'));
    await row.waitForDisplayed({ timeout: 10_000 });
    const before = new Set(await b.getWindowHandles());
    await openRowInNewWindow(b, row);
    const handle = await waitFor(async () => (await b.getWindowHandles()).find((h) => !before.has(h)));
    await b.switchToWindow(handle);
    await (await b.$('.note-window .ProseMirror')).waitForExist({ timeout: 10_000 });
    await (await b.$('.note-window .graph-button')).click();
    const panel = await b.$('.graph-panel[role="dialog"]');
    await panel.waitForDisplayed({ timeout: 5_000 });
    await waitFor(() => b.execute(() => /2/.test(document.querySelector('.graph-stats')?.textContent ?? '')), { timeout: 10_000 });
    await screenshot(b, `paths-note-window-graph-${theme}`);
  });
}

test('the slash commands for math, inline math and an image gallery reach their dialog or node', async (t) => {
  const { b, vault, home } = await openVault(t, { 'Plan.md': noteText('Plan', 'First line.') });
  const one = path.join(home, 'one.png');
  const two = path.join(home, 'two.png');
  fs.writeFileSync(one, png(30, 20));
  fs.writeFileSync(two, png(20, 30));
  await openNoteInEditor(b, 'Plan');
  await caretToEndOf(b, '.ProseMirror p');
  const file = path.join(vault, 'Plan.md');

  const mathDialog = async (command, tex) => {
    await b.keys(['Enter']);
    await typeKeys(b, command);
    await (await b.$('.trigger-menu, [role="listbox"]')).waitForDisplayed({ timeout: 5_000 });
    await b.keys(['Enter']);
    const dialog = await b.$('.math-dialog[role="dialog"]');
    await dialog.waitForDisplayed({ timeout: 5_000 });
    await (await dialog.$('textarea')).click();
    await typeKeys(b, tex);
    await (await dialog.$('button.primary')).click();
    await dialog.waitForDisplayed({ reverse: true, timeout: 5_000 });
  };
  await mathDialog('/math', 'x^2');
  await waitFor(() => b.execute(() => !!document.querySelector('.ProseMirror [data-math-block], .ProseMirror .math-block')), { timeout: 5_000 });
  await b.keys(['ArrowDown']);
  await mathDialog('/imath', 'y_1');
  await waitFor(() => /\$\$\s*x\^2\s*\$\$/.test(read(file)) && /\$y_1\$/.test(read(file)), { timeout: 15_000 }).catch(() => {
    throw new Error(`the note holds ${JSON.stringify(read(file))}`);
  });

  presetDialogAnswers(home, `${one}\t${two}`);
  await b.keys(['End']);
  await b.keys(['Enter']);
  await typeKeys(b, '/gallery');
  await (await b.$('.trigger-menu, [role="listbox"]')).waitForDisplayed({ timeout: 5_000 });
  await b.keys(['Enter']);
  await waitFor(() => attachmentsOf(vault).length === 2, { timeout: 10_000 });
  await waitFor(() => /:::img-grid[^\n]*\n[\s\S]*one\.png[\s\S]*two\.png[\s\S]*\n:::/.test(read(file)), { timeout: 15_000 }).catch(() => {
    throw new Error(`the note holds ${JSON.stringify(read(file))}`);
  });
  await screenshot(b, 'paths-slash-gallery-light');
});
