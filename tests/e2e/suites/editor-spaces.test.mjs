// Spaces typed in the rich editor reach the file as typed: two spaces between words or after
// a full stop stay two U+0020, and a paragraph that already holds runs of spaces keeps them
// when another block or the paragraph itself is edited.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { freshHome, waitFor } from '../lib/app.mjs';
import { makeVault, noteText, openNoteInEditor, startOnVault, typeKeys } from '../lib/ui.mjs';

// The body after the frontmatter and the title heading `noteText` writes.
const body = (text) => text.replace(/^---\n[\s\S]*?\n---\n# [^\n]*\n\n/, '');

// Clicks the paragraph holding `text`, goes to its end and types `typed` a key at a time, then
// waits for the save that holds `mark`.
async function typeAtEnd(b, note, text, typed, mark) {
  const paragraph = await (await b.$('.rich-editor .ProseMirror')).$(`p*=${text}`);
  await paragraph.waitForExist({ timeout: 10_000 });
  await paragraph.click();
  await b.keys('End');
  await typeKeys(b, typed);
  await waitFor(() => fs.readFileSync(note, 'utf8').includes(mark), { timeout: 15_000 });
  await waitFor(async () => !(await (await b.$('.state-label.unsaved')).isExisting()));
  return body(fs.readFileSync(note, 'utf8'));
}

test('spaces typed between words and kept in a paragraph are written byte for byte', async () => {
  const home = freshHome();
  const vault = makeVault(path.join(home, 'Notes'), {
    'Typed.md': noteText('Typed', 'First words.\n\nSecond paragraph.'),
    'Kept.md': noteText('Kept', 'Kept  two  spaces.   And three.\n\nOther block.'),
  });
  const app = await startOnVault(home, vault);
  const b = app.browser;
  try {
    const typed = path.join(vault, 'Typed.md');
    await openNoteInEditor(b, 'Typed');
    let out = await typeAtEnd(b, typed, 'First words', '  Then  more.', 'more.');
    assert.equal(out, 'First words.  Then  more.\n\nSecond paragraph.\n', JSON.stringify(out));

    // A second space typed beside one already there, in the middle of a line.
    const second = await (await b.$('.rich-editor .ProseMirror')).$('p*=Second paragraph');
    await second.click();
    await b.keys('Home');
    for (let i = 0; i < 'Second'.length; i++) await b.keys('ArrowRight');
    await typeKeys(b, ' ');
    await waitFor(() => fs.readFileSync(typed, 'utf8').includes('Second  paragraph'), { timeout: 15_000 });
    await waitFor(async () => !(await (await b.$('.state-label.unsaved')).isExisting()));
    out = body(fs.readFileSync(typed, 'utf8'));
    assert.equal(out, 'First words.  Then  more.\n\nSecond  paragraph.\n', JSON.stringify(out));

    const kept = path.join(vault, 'Kept.md');
    await openNoteInEditor(b, 'Kept');
    out = await typeAtEnd(b, kept, 'Other block', ' here', 'block. here');
    assert.equal(out, 'Kept  two  spaces.   And three.\n\nOther block. here\n', JSON.stringify(out));
    out = await typeAtEnd(b, kept, 'Kept', ' Done', 'Done');
    assert.equal(
      out,
      'Kept  two  spaces.   And three. Done\n\nOther block. here\n',
      JSON.stringify(out),
    );
  } finally {
    await app.stop();
  }
});
