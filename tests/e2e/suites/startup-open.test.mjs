// The first note a person opens while the start-up still brings in the whole note list: it opens
// before the list lands, takes what is typed, and its file changes by exactly that.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { freshHome, startApp, waitFor } from '../lib/app.mjs';
import { makeVault, noteText, screenshot, typeParagraphAtEnd, waitForStart, writeSettings } from '../lib/ui.mjs';

// Enough notes that the whole list, read from disk on this first start, is still on its way when
// the first rows are drawn.
const NOTES = 5000;

for (const theme of ['light', 'dark']) {
  test(`a note clicked as the first rows show opens before the whole list lands (${theme})`, async () => {
    const home = freshHome();
    const notes = {};
    for (let i = 0; i < NOTES; i++) {
      notes[`Folder ${i % 50}/Note ${i}.md`] = noteText(`Note ${i}`, `Body of note ${i}.\n\nSecond paragraph.`);
    }
    // In the form the core writes a note's head, so that only the modified time may differ.
    const newest =
      '---\nid: newest\ntitle: Newest\ntags:\n- kept\npinned: false\n' +
      'created: 2024-01-01T00:00:00+00:00\nmodified: 2025-06-01T00:00:00+00:00\n---\n' +
      '# Newest\n\nThe first line.\n\nKept as it is: *stars*, `code` and a [link](https://example.org).\n';
    notes['Newest.md'] = newest;
    const vault = makeVault(path.join(home, 'Notes'), notes);
    const old = new Date('2024-01-01');
    for (const name of Object.keys(notes)) {
      if (name !== 'Newest.md') fs.utimesSync(path.join(vault, name), old, old);
    }
    fs.mkdirSync(path.join(vault, '.orvelle'));
    fs.writeFileSync(path.join(vault, '.orvelle', 'config.json'), '{}');
    writeSettings(home, { vaults: [{ path: vault, name: 'Notes' }], active_vault: vault, theme });
    const app = await startApp({ home });
    const b = app.browser;
    try {
      await waitForStart(b, 60_000);
      await b.setTimeout({ script: 120_000 });
      // The list's drawn height stands for how many rows it holds: the first rows are a few
      // hundred, the whole list thousands.
      const seen = await b.executeAsync((done) => {
        const height = () => document.querySelector('.note-list .rows')?.offsetHeight ?? 0;
        const look = () => {
          const row = document.querySelector('.note-list .note-row');
          if (!row) return requestAnimationFrame(look);
          const title = row.querySelector('.note-title')?.textContent.trim();
          const atClick = height();
          const clicked = performance.now();
          row.click();
          const shown = () => {
            const editorTitle = document.querySelector('.editor-title')?.value;
            const body = document.querySelector('.ProseMirror')?.textContent ?? '';
            if (editorTitle === title && body.includes('The first line.'))
              return done({ title, atClick, atShown: height(), took: performance.now() - clicked });
            requestAnimationFrame(shown);
          };
          shown();
        };
        look();
      });
      assert.equal(seen.title, 'Newest');
      await waitFor(
        () => b.execute((at) => (document.querySelector('.note-list .rows')?.offsetHeight ?? 0) > at * 5, seen.atClick),
        { timeout: 60_000, timeoutMsg: 'the whole list never came' },
      );
      // The list waits for the note 2 s at most: a machine slower than that lets it land first.
      if (seen.took < 2000) {
        assert.equal(seen.atShown, seen.atClick, 'the whole list landed before the clicked note was drawn');
      }

      const file = path.join(vault, 'Newest.md');
      await typeParagraphAtEnd(b, file, 'Typed at once.');
      await waitFor(async () => !(await (await b.$('.state-label.unsaved')).isExisting()));
      const saved = fs.readFileSync(file, 'utf8');
      const modified = /^modified: .*$/m.exec(saved)?.[0];
      assert.ok(modified, saved);
      assert.equal(saved, newest.replace(/^modified: .*$/m, modified) + '\nTyped at once.\n');
      assert.equal(fs.readFileSync(path.join(vault, 'Folder 7/Note 7.md'), 'utf8'), notes['Folder 7/Note 7.md']);
      await screenshot(b, `startup-first-click-${theme}`);
    } finally {
      await app.stop();
    }
  });
}
