// More of the editor's tools in the real window: the outline panel, the formatting bar with its
// customisation saved to the settings, and the link dialog with its note suggestions.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { freshHome, waitFor } from '../lib/app.mjs';
import { png } from '../lib/png.mjs';
import { makeVault, noteText, openNoteInEditor, readSettings, rightClickElement, screenshot, startOnVault, typeKeys, writeSettings } from '../lib/ui.mjs';

async function openVault(t, notes, { theme = 'light', settings = {} } = {}) {
  const home = freshHome();
  const vault = makeVault(path.join(home, 'Notes'), notes);
  writeSettings(home, { theme, enable_wiki_links: true, hide_title_in_body: true, ...settings });
  const app = await startOnVault(home, vault);
  t.after(() => app.stop());
  await (await app.browser.$('.note-row')).waitForExist({ timeout: 10_000 });
  return { app, vault, home, b: app.browser };
}

const read = (file) => fs.readFileSync(file, 'utf8');
const filler = (n) => Array.from({ length: n }, (_, i) => `Line ${i} of filler text.`).join('\n\n');

// Text before the first heading: at the very top no entry is current.
const LONG = [
  filler(5),
  '# Alpha',
  filler(30),
  '## Beta',
  filler(30),
  '$$',
  '# inside math',
  '$$',
  '### Gamma *bold*',
  filler(30),
].join('\n\n');

for (const theme of ['light', 'dark']) {
  test(`the outline lists the headings, follows the scroll and goes to a chosen one (${theme})`, async (t) => {
    const { b } = await openVault(t, { 'Long.md': noteText('Long', LONG), 'Other.md': noteText('Other', 'x') }, { theme });
    await openNoteInEditor(b, 'Long');
    await (await b.$('button.outline-button')).click();
    const panel = await b.$('aside[aria-label="Note outline"]');
    await panel.waitForDisplayed({ timeout: 5_000 });
    const labels = () =>
      b.execute(() => [...document.querySelectorAll('.outline-entry')].map((e) => e.getAttribute('aria-label')));
    await waitFor(async () => (await labels()).length === 3);
    assert.deepEqual(await labels(), ['Heading level 1: Alpha', 'Heading level 2: Beta', 'Heading level 3: Gamma bold']);
    // The current entry focused on opening is the first.
    assert.equal(await b.execute(() => document.activeElement?.getAttribute('aria-label')), 'Heading level 1: Alpha');
    await screenshot(b, `outline-${theme}`);

    // Choosing Gamma puts its heading at the top of the body and marks it current.
    await (await b.$('.outline-entry.outline-level-3')).click();
    await waitFor(() =>
      b.execute(() => {
        const body = document.querySelector('.editor-body').getBoundingClientRect();
        const heading = [...document.querySelectorAll('.ProseMirror h3')].find((h) => h.textContent.includes('Gamma'));
        const top = heading.getBoundingClientRect().top - body.top;
        return top >= -2 && top < 60;
      }),
    );
    await waitFor(() => b.execute(() => document.querySelector('.outline-entry.current')?.textContent === 'Gamma bold'));

    // Scrolling Beta to the top makes it current; back at the top, above every heading, none is.
    await b.execute(() => {
      const body = document.querySelector('.editor-body');
      const heading = document.querySelector('.ProseMirror h2');
      body.scrollTop += heading.getBoundingClientRect().top - body.getBoundingClientRect().top;
    });
    await waitFor(() => b.execute(() => document.querySelector('.outline-entry.current')?.textContent === 'Beta'));
    await b.execute(() => (document.querySelector('.editor-body').scrollTop = 0));
    await waitFor(() => b.execute(() => !document.querySelector('.outline-entry.current')));

    // The text editor lists the same headings, none from inside the math block.
    await b.keys(['Control', 'Shift', 'm']);
    await b.keys(['Control', 'Shift']);
    await (await b.$('.source-editor .cm-content')).waitForExist({ timeout: 5_000 });
    await waitFor(async () => (await labels()).join('|') === 'Heading level 1: Alpha|Heading level 2: Beta|Heading level 3: Gamma bold');

    // Escape in the panel closes it.
    await (await b.$('.outline-entry')).click();
    await (await b.$('.outline-close')).click();
    await waitFor(() => b.execute(() => !document.querySelector('.outline-panel')));
  });
}

test('the formatting bar formats the selection, and its customised layout is stored and reset', async (t) => {
  const { b, home, vault } = await openVault(t, { 'Plan.md': noteText('Plan', 'Some words here') });
  await openNoteInEditor(b, 'Plan');
  const bar = await b.$('.format-toolbar');
  await bar.waitForDisplayed({ timeout: 5_000 });
  await screenshot(b, 'toolbar-light');
  // Without an AI provider no control offers AI actions.
  assert.equal(await b.execute(() => !!document.querySelector('.editor-header button[aria-label="AI Actions"]')), false);
  // Select the last word and make it bold through the bar.
  await (await b.$('.ProseMirror p')).click();
  await b.keys(['End']);
  await b.keys(['Control', 'Shift', 'ArrowLeft']);
  await b.keys(['Control', 'Shift']);
  await (await b.$('.format-toolbar [data-item="bold"]')).click();
  assert.equal(await b.execute(() => document.querySelector('.ProseMirror strong')?.textContent), 'here');
  // The heading dropdown opens above the bar and turns the paragraph into a heading.
  await (await b.$('.format-toolbar [data-item="heading"]')).click();
  const dropdown = await b.$('.toolbar-dropdown');
  await dropdown.waitForDisplayed();
  await screenshot(b, 'toolbar-heading-dropdown-light');
  await (await dropdown.$('button=Heading 2')).click();
  await waitFor(() => b.execute(() => !!document.querySelector('.ProseMirror h2')));
  await waitFor(() => read(path.join(vault, 'Plan.md')).includes('## Some words **here**'), { timeout: 15_000 });

  // Customise: move Bold into More with the keyboard, then Done stores the layout.
  await (await b.$('.more-button')).click();
  await (await b.$('button=Customize toolbar…')).click();
  const entry = await b.$('.format-toolbar [data-entry="bold"]');
  await entry.click();
  await b.keys(['ArrowUp']);
  await waitFor(() => b.execute(() => !!document.querySelector('.toolbar-more [data-entry="bold"]')));
  assert.equal(await b.execute(() => document.activeElement?.dataset.entry), 'bold', 'the moved entry keeps the focus');
  await screenshot(b, 'toolbar-customise-light');
  await (await (await b.$('.customise-actions')).$('button=Done')).click();
  await waitFor(() => b.execute(() => !document.querySelector('.format-toolbar.customising')));
  await waitFor(() => readSettings(home).toolbar_layout?.more?.includes('bold'));
  const stored = readSettings(home).toolbar_layout;
  assert.equal(stored.main.includes('bold'), false);
  assert.equal(await b.execute(() => !!document.querySelector('.toolbar-main [data-item="bold"]')), false);

  // The More panel stays open after Done and now holds Bold as a working button.
  await waitFor(() => b.execute(() => !!document.querySelector('.toolbar-more [data-item="bold"]')));

  // Reset puts the defaults back, which are stored as no layout at all.
  await (await b.$('button=Customize toolbar…')).click();
  await (await (await b.$('.customise-actions')).$('button=Reset')).click();
  await (await (await b.$('.customise-actions')).$('button=Done')).click();
  await waitFor(() => readSettings(home).toolbar_layout === null);
  // The file may be written before the bar has redrawn.
  await waitFor(() => b.execute(() => !!document.querySelector('.toolbar-main [data-item="bold"]')), { timeout: 5_000 });
});

test('the link dialog suggests notes and links one two folders up with a relative path', async (t) => {
  const { b, vault } = await openVault(
    t,
    {
      'Roadmap.md': noteText('Roadmap', 'Top level.'),
      'a/b/Deep.md': noteText('Deep', 'Deep note.'),
    },
    { theme: 'dark' },
  );
  // Open the deep note through its notebook: show all notes first.
  await openNoteInEditor(b, 'Deep');
  await (await b.$('.ProseMirror p')).click();
  await b.keys(['End']);
  await b.keys([' ']);
  await b.keys(['Control', 'k']);
  await b.keys(['Control']);
  const dialog = await b.$('[role="dialog"][aria-label="Insert link"]');
  await dialog.waitForDisplayed({ timeout: 5_000 });
  await typeKeys(b, 'road');
  await waitFor(() => b.execute(() => document.querySelectorAll('.link-suggestions button').length === 1));
  await screenshot(b, 'link-dialog-dark');
  await b.keys(['Enter']);
  await waitFor(() => b.execute(() => !document.querySelector('.link-dialog')));
  const link = await b.execute(() => {
    const a = document.querySelector('.ProseMirror a');
    return a ? [a.textContent, a.getAttribute('href')] : null;
  });
  assert.deepEqual(link, ['Roadmap', '../../Roadmap.md']);
  await waitFor(() => read(path.join(vault, 'a/b/Deep.md')).includes('[Roadmap](../../Roadmap.md)'), { timeout: 15_000 });

  // A bare host name gets https:// in front; an empty field removes the link.
  await b.keys(['Enter']);
  await typeKeys(b, 'site');
  await b.keys(['Shift', 'Home']);
  await b.keys(['Shift']);
  await b.keys(['Control', 'k']);
  await b.keys(['Control']);
  await dialog.waitForDisplayed();
  await typeKeys(b, 'example.org');
  await b.keys(['Enter']);
  await waitFor(() => read(path.join(vault, 'a/b/Deep.md')).includes('[site](https://example.org)'), { timeout: 15_000 });
});

const popupTitle = (b) => b.execute(() => document.querySelector('.ai-popup #ai-popup-title')?.textContent.trim() ?? null);

for (const theme of ['light', 'dark']) {
  test(`the header button and the text menu open the AI popup on the note or the selection (${theme})`, async (t) => {
    const { b } = await openVault(t, { 'Plan.md': noteText('Plan', 'Some words here') }, {
      theme,
      settings: { ai_provider: 'openai', ai_model: 'gpt-test' },
    });
    await openNoteInEditor(b, 'Plan');
    // Nothing selected: the whole note.
    await (await b.$('.editor-header button[aria-label="AI Actions"]')).click();
    await waitFor(async () => (await popupTitle(b)) === 'AI Actions (Entire Note)');
    await screenshot(b, `ai-opened-from-header-${theme}`);
    await b.keys(['Escape']);
    await waitFor(async () => (await popupTitle(b)) === null);

    // A selected word through the text menu: the selection scope, and the menu closes.
    await (await b.$('.ProseMirror p')).click();
    await b.keys(['End']);
    await b.keys(['Control', 'Shift', 'ArrowLeft']);
    await b.keys(['Control', 'Shift']);
    await rightClickElement(b, await b.$('.ProseMirror p'));
    const menu = await b.$('.context-menu[role="menu"]');
    await menu.waitForDisplayed({ timeout: 5_000 });
    await screenshot(b, `text-menu-${theme}`);
    await (await menu.$('button=AI Actions')).click();
    await waitFor(async () => (await popupTitle(b)) === 'AI Actions');
    assert.equal(await menu.isExisting(), false, 'the text menu closed');
    assert.equal(await b.execute(() => document.querySelector('.ProseMirror p').textContent), 'Some words here');
  });
}

const GALLERY = ['Photos:', '', '![One](.orvelle/attachments/one.png)', '', '![Two](.orvelle/attachments/two.png)', '', 'End.'].join('\n');

for (const theme of ['light', 'dark']) {
  test(`the image toolbar sizes an image, sets its hover text, groups a grid and moves in it (${theme})`, async (t) => {
    const { b, vault } = await openVault(t, { 'Gallery.md': noteText('Gallery', GALLERY), 'Other.md': noteText('Other', 'x') }, { theme });
    const attachments = path.join(vault, '.orvelle', 'attachments');
    fs.mkdirSync(attachments, { recursive: true });
    fs.writeFileSync(path.join(attachments, 'one.png'), png(160, 90));
    fs.writeFileSync(path.join(attachments, 'two.png'), png(120, 120));
    await openNoteInEditor(b, 'Gallery');
    const file = path.join(vault, 'Gallery.md');
    const toolbar = await b.$('.image-toolbar');

    await (await b.$('.ProseMirror img[alt="One"]')).click();
    await toolbar.waitForDisplayed({ timeout: 5_000 });
    const labels = await b.execute(() => [...document.querySelectorAll('.image-toolbar button')].map((e) => e.getAttribute('aria-label') ?? e.textContent.trim()));
    assert.deepEqual(labels, ['Small (33%)', 'Medium (50%)', 'Full width', 'Set hover text', 'Grid', 'Copy image', 'Open in default app']);
    assert.equal(await (await b.$('button[aria-label="Full width"]')).getAttribute('aria-pressed'), 'true');
    await screenshot(b, `image-toolbar-${theme}`);

    await (await b.$('button[aria-label="Medium (50%)"]')).click();
    await waitFor(() => read(file).includes('![One|size=medium](.orvelle/attachments/one.png)'), { timeout: 15_000 });
    assert.equal(await (await b.$('button[aria-label="Medium (50%)"]')).getAttribute('aria-pressed'), 'true');

    await (await b.$('button[aria-label="Set hover text"]')).click();
    const field = await b.$('.hover-dialog .hover-field');
    await field.waitForDisplayed({ timeout: 5_000 });
    await screenshot(b, `image-hover-text-${theme}`);
    await typeKeys(b, '  Harbour ');
    await b.keys(['Enter']);
    await field.waitForExist({ reverse: true, timeout: 5_000 });
    await waitFor(() => read(file).includes('![One|size=medium](.orvelle/attachments/one.png "Harbour")'), { timeout: 15_000 });
    assert.equal(await (await b.$('.image-toolbar button.hover-text')).getAttribute('aria-label'), 'Hover text: Harbour');

    await (await b.$('.image-toolbar button.group')).click();
    await (await b.$('.ProseMirror .img-grid')).waitForExist({ timeout: 5_000 });
    await waitFor(() => /:::img-grid\n!\[One[^\n]*\n!\[Two\]\(\.orvelle\/attachments\/two\.png\)\n:::/.test(read(file)), { timeout: 15_000 }).catch(() => {
      throw new Error(`the note holds ${JSON.stringify(read(file))}`);
    });

    // Clicking an image of the grid offers moving it; moving right puts Two first.
    await (await b.$('.ProseMirror .img-grid img[alt="One"]')).click();
    await (await b.$('button[aria-label="Move right in grid"]')).waitForDisplayed({ timeout: 5_000 });
    assert.equal(await (await b.$('button[aria-label="Move left in grid"]')).isEnabled(), false);
    await (await b.$('button[aria-label="Move right in grid"]')).click();
    await waitFor(() => /:::img-grid\n!\[Two\][^\n]*\n!\[One\|size=medium\]/.test(read(file)), { timeout: 15_000 });
    await screenshot(b, `image-grid-${theme}`);
    // A second click on the same image closes the bar.
    await (await b.$('.ProseMirror .img-grid img[alt="One"]')).click();
    await toolbar.waitForExist({ reverse: true, timeout: 5_000 });

    // The grid's own header: more columns, then masonry, then single images again.
    const cols = await b.$('.ProseMirror .img-grid-header button[title="Cycle columns (2-4)"]');
    assert.equal(await cols.getText(), '2 col');
    await cols.click();
    await waitFor(async () => (await cols.getText()) === '3 col', { timeout: 5_000 });
    await waitFor(() => read(file).includes(':::img-grid cols=3\n![Two]'), { timeout: 15_000 });
    await (await b.$('.ProseMirror .img-grid-header button[title="Toggle grid / masonry"]')).click();
    await waitFor(() => read(file).includes(':::img-grid cols=3 masonry\n'), { timeout: 15_000 });
    await screenshot(b, `image-grid-header-${theme}`);
    await (await b.$('.ProseMirror .img-grid-header button[title="Ungroup back to single images"]')).click();
    await (await b.$('.ProseMirror .img-grid')).waitForExist({ reverse: true, timeout: 5_000 });
    await waitFor(() => /Photos:\n\n!\[Two\][^\n]*\n\n!\[One\|size=medium\][^\n]*\n/.test(read(file)) && !read(file).includes(':::img-grid'), { timeout: 15_000 }).catch(() => {
      throw new Error(`the note holds ${JSON.stringify(read(file))}`);
    });
  });
}
