// An edit in the rich editor changes only what the person edited: a long, hand-written chapter
// is opened in the real window, one paragraph gets a few typed characters, and once the save
// is on disk every other block of the file is compared with the original byte for byte.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { freshHome, waitFor } from '../lib/app.mjs';
import { clickButton, makeVault, noteText, openNoteInEditor, screenshot, startOnVault } from '../lib/ui.mjs';

const BODY = `<a id="creating-a-project-directory"></a>
Creating a Project Directory
============================

You'll start by making a directory to store your code. It doesn't matter
to the compiler where your code lives, but we suggest making a *projects*
directory in your home directory. See the [installation
chapter][install] if you have not set up the toolchain yet.

[install]: ch01-01-installation.html
[style]: https://example.org/style-guide "House style"

Open a terminal and enter the following commands to make a projects
directory and a directory for the first project within it, as the
[style guide][style] suggests.

\`\`\`console
$ mkdir ~/projects
$ cd ~/projects
\`\`\`

<details>
<summary>On Windows</summary>

Use \`mkdir %USERPROFILE%\\projects\` in the command prompt.

</details>

| Platform | Command |
|:---------|:-------:|
| Linux    | \`rustc main.rs\` |
| Windows  | \`a \\| b\` |

![Counting words with \`egrep -o '\\w+'\` in a shell](cowsay.png)

Regardless of your operating system, the string \`Hello, world!\` should
print to the terminal; see [troubleshooting][trouble] for help.[^1]

[^1]: Install the formatter with [\`rustup component add rustfmt\`](https://example.org/fmt).

[trouble]: ch01-01-installation.html#troubleshooting`;

const TYPED = ' zqxw';

// The list shows newest first: a saved note moves to the top once the list hears of its save.
// Clicking the next note's row before that, the click could land on the row that moved there.
const topRowIs = (b, title) =>
  b.execute((title) => document.querySelector('.note-row .note-title')?.textContent.trim() === title, title);

// The body blocks of a note file: the text after the frontmatter, split at blank lines.
function bodyBlocks(text) {
  const body = text.replace(/^---\n[\s\S]*?\n---\n/, '');
  return body.split(/\n[ \t]*\n/).map((block) => block.replace(/\n+$/, ''));
}

test('typing into one paragraph leaves every other block of the file byte for byte', async () => {
  const home = freshHome();
  const vault = makeVault(path.join(home, 'Notes'), { 'Chapter.md': noteText('Chapter', BODY) });
  const note = path.join(vault, 'Chapter.md');
  const original = fs.readFileSync(note, 'utf8');
  const app = await startOnVault(home, vault);
  try {
    const row = await app.browser.$('.note-row*=Chapter');
    await row.waitForExist({ timeout: 10_000 });
    await row.click();
    const editor = await app.browser.$('.rich-editor .ProseMirror');
    await editor.waitForExist({ timeout: 10_000 });
    const paragraph = await editor.$('p*=Open a terminal');
    await paragraph.waitForExist({ timeout: 10_000 });
    await paragraph.click();
    // One key per action: the driver drops a repeated character inside one sequence.
    for (const ch of TYPED) await app.browser.keys(ch);
    await waitFor(() => fs.readFileSync(note, 'utf8').includes(TYPED.trim()), { timeout: 15_000 });
    await waitFor(async () => !(await (await app.browser.$('.state-label.unsaved')).isExisting()));
    const saved = fs.readFileSync(note, 'utf8');
    const before = bodyBlocks(original);
    const after = bodyBlocks(saved);
    assert.equal(after.length, before.length, `the blocks of the file:\n${saved}`);
    const edited = after.findIndex((block) => block.includes(TYPED.trim()));
    assert.ok(before[edited].startsWith('Open a terminal'), 'the typed characters are in that paragraph');
    for (let i = 0; i < before.length; i++) {
      if (i !== edited) assert.equal(after[i], before[i], `block ${i} is unchanged`);
    }
    // The edited paragraph holds its old words and the typed ones, nothing else; its link may
    // be written inline now, pointing where the reference pointed.
    const words = (text) =>
      text
        .replace(TYPED, '')
        .replace('][style]', '](https://example.org/style-guide "House style")')
        .replace(/\s+/g, ' ');
    assert.equal(words(after[edited]), words(before[edited]));
    // Undone back to the text as it was read, the file is saved as it was, to its last line
    // break; only the time it was modified moves.
    for (let i = 0; i < 5 && fs.readFileSync(note, 'utf8').includes(TYPED.trim()); i++) {
      await app.browser.keys(['Control', 'z']);
      await app.browser.keys(['Control']);
      await new Promise((resolve) => setTimeout(resolve, 300));
    }
    await waitFor(() => !fs.readFileSync(note, 'utf8').includes(TYPED.trim()), { timeout: 15_000 });
    await waitFor(async () => !(await (await app.browser.$('.state-label.unsaved')).isExisting()));
    const unmodified = (text) => text.replace(/^modified: .*$/m, 'modified:');
    assert.equal(unmodified(fs.readFileSync(note, 'utf8')), unmodified(original));
    await screenshot(app.browser, 'editor-fidelity-light');
    await app.browser.execute(() => document.documentElement.classList.add('dark'));
    await screenshot(app.browser, 'editor-fidelity-dark');
  } finally {
    await app.stop();
  }
});

const SECTION_BODY = `Before the section.

<details>
<summary>On Windows</summary>
<p>Use the command prompt.</p>
</details>

After the section.`;

test('the toggle of a collapsible section shows its content and the note keeps it open or closed', async () => {
  const home = freshHome();
  const vault = makeVault(path.join(home, 'Notes'), { 'Setup.md': noteText('Setup', SECTION_BODY) });
  const note = path.join(vault, 'Setup.md');
  const original = fs.readFileSync(note, 'utf8');
  const app = await startOnVault(home, vault);
  try {
    const row = await app.browser.$('.note-row*=Setup');
    await row.waitForExist({ timeout: 10_000 });
    await row.click();
    const editor = await app.browser.$('.rich-editor .ProseMirror');
    await editor.waitForExist({ timeout: 10_000 });
    const summary = await editor.$('summary*=On Windows');
    await summary.waitForDisplayed({ timeout: 10_000 });
    const content = await editor.$('p*=Use the command prompt');
    await content.waitForExist({ timeout: 10_000 });
    assert.equal(await content.isDisplayed(), false, 'a closed section hides its content');
    const toggle = await editor.$('.editor-details > .details-toggle');

    await toggle.click();
    await content.waitForDisplayed({ timeout: 10_000 });
    await waitFor(() => /<details[^>]*\bopen\b/.test(fs.readFileSync(note, 'utf8')), { timeout: 15_000 });
    await waitFor(async () => !(await (await app.browser.$('.state-label.unsaved')).isExisting()));
    // The core rewrites the frontmatter's modified time; the body is compared.
    const opened = fs.readFileSync(note, 'utf8').replace(/^---\n[\s\S]*?\n---\n/, '');
    const head = original.replace(/^---\n[\s\S]*?\n---\n/, '').split('<details>')[0];
    const tail = original.slice(original.indexOf('</details>') + '</details>'.length);
    assert.ok(opened.startsWith(head), `the text before the section is unchanged:\n${opened}`);
    assert.ok(opened.endsWith(tail), `the text after the section is unchanged:\n${opened}`);
    assert.match(opened, /On Windows/);
    assert.match(opened, /Use the command prompt\./);
    await screenshot(app.browser, 'details-open-light');
    await app.browser.execute(() => document.documentElement.classList.add('dark'));
    await screenshot(app.browser, 'details-open-dark');
    await app.browser.execute(() => document.documentElement.classList.remove('dark'));

    await toggle.click();
    await content.waitForDisplayed({ timeout: 10_000, reverse: true });
    await waitFor(() => !/<details[^>]*\bopen\b/.test(fs.readFileSync(note, 'utf8')), { timeout: 15_000 });
    await screenshot(app.browser, 'details-closed-light');
  } finally {
    await app.stop();
  }
});

// Opens the note Start and chooses the text editor there: the mode stays on for the notes
// opened after it.
async function intoTextEditor(b) {
  const start = await b.$('.note-row*=Start');
  await start.waitForExist({ timeout: 10_000 });
  await start.click();
  await (await b.$('.rich-editor .ProseMirror')).waitForExist({ timeout: 10_000 });
  await (await b.$('#editor-mode-select')).click();
  await (await b.$('[role="option"]*=Markdown source')).click();
  await (await b.$('.source-editor .cm-content')).waitForExist({ timeout: 10_000 });
}

// A note opened straight into the text editor (the mode stays on from the note before) shows
// its body as it stands. Typed into, it is written back with exactly that change: its last
// line break, a blank line at its end, or no line break at its end included.
test('typing into a note opened in the text editor keeps every other byte of its file', async () => {
  const home = freshHome();
  const endings = { 'Ends.md': '\n', 'Blank.md': '\n\n', 'Bare.md': '' };
  const notes = { 'Start.md': noteText('Start', 'Where the mode is chosen.') };
  for (const [name, ending] of Object.entries(endings)) {
    notes[name] = noteText(name.replace('.md', ''), BODY).replace(/\n$/, ending);
  }
  const vault = makeVault(path.join(home, 'Notes'), notes);
  const app = await startOnVault(home, vault);
  const b = app.browser;
  try {
    await intoTextEditor(b);
    for (const name of Object.keys(endings)) {
      const note = path.join(vault, name);
      const original = fs.readFileSync(note, 'utf8');
      const title = name.replace('.md', '');
      await (await b.$(`.note-row*=${title}`)).click();
      // Every note holds this line: the one drawn is the last note's until this one is shown.
      await waitFor(async () => (await (await b.$('.editor-title')).getValue()) === title);
      const line = await (await b.$('.source-editor')).$('.cm-line*=Open a terminal');
      await line.waitForExist({ timeout: 10_000 });
      await line.click();
      await b.keys('End');
      for (const ch of TYPED) await b.keys(ch);
      await waitFor(() => fs.readFileSync(note, 'utf8').includes(TYPED.trim()), { timeout: 15_000 });
      await waitFor(async () => !(await (await b.$('.state-label.unsaved')).isExisting()));
      const unmodified = (text) => text.replace(/^modified: .*$/m, 'modified:');
      const expected = original.replace(/^(Open a terminal.*)$/m, `$1${TYPED}`);
      assert.equal(unmodified(fs.readFileSync(note, 'utf8')), unmodified(expected), `${name} as saved`);
      await waitFor(() => topRowIs(b, title));
    }
    await screenshot(b, 'editor-fidelity-source-light');
    await b.execute(() => document.documentElement.classList.add('dark'));
    await screenshot(b, 'editor-fidelity-source-dark');
  } finally {
    await app.stop();
  }
});

test('typing at the end of the last paragraph in the rich editor keeps the file ending', async () => {
  const home = freshHome();
  const endings = { 'Ends.md': '\n', 'Blank.md': '\n\n', 'Bare.md': '' };
  const last = 'The last paragraph ends here.';
  const notes = {};
  for (const [name, ending] of Object.entries(endings)) {
    notes[name] = noteText(name.replace('.md', ''), `${BODY}\n\n${last}`).replace(/\n$/, ending);
  }
  const vault = makeVault(path.join(home, 'Notes'), notes);
  const app = await startOnVault(home, vault);
  const b = app.browser;
  try {
    for (const name of Object.keys(endings)) {
      const note = path.join(vault, name);
      const original = fs.readFileSync(note, 'utf8');
      // Every note ends in the same paragraph: until this one is loaded, the one drawn is the
      // last note's, and the load takes the caret a click put there.
      const title = name.replace('.md', '');
      await openNoteInEditor(b, title);
      const paragraph = await (await b.$('.rich-editor .ProseMirror')).$(`p*=${last}`);
      await paragraph.waitForExist({ timeout: 10_000 });
      await paragraph.click();
      await b.keys(['Control', 'End']);
      for (const ch of TYPED) await b.keys(ch);
      await waitFor(() => fs.readFileSync(note, 'utf8').includes(TYPED.trim()), { timeout: 15_000 });
      await waitFor(async () => !(await (await b.$('.state-label.unsaved')).isExisting()));
      const unmodified = (text) => text.replace(/^modified: .*$/m, 'modified:');
      const expected = original.replace(last, `${last}${TYPED}`);
      assert.equal(unmodified(fs.readFileSync(note, 'utf8')), unmodified(expected), `${name} as saved`);
      await waitFor(() => topRowIs(b, title));
    }
  } finally {
    await app.stop();
  }
});

// A version restored while the note shows in the text editor is written with the version's
// body as it stands: the restored text brings its own ending.
test('a version restored in the text editor writes the version body as it stands', async () => {
  const home = freshHome();
  const version = noteText('Alpha', 'Line one.\n\nThe old middle line.\n\nLine three.');
  const vault = makeVault(path.join(home, 'Notes'), {
    'Start.md': noteText('Start', 'Where the mode is chosen.'),
    'Alpha.md': noteText('Alpha', 'Line one.\n\nThe new middle line.\n\nLine three.', { id: 'alpha' }),
  });
  const folder = path.join(vault, '.orvelle', 'history', 'alpha');
  fs.mkdirSync(folder, { recursive: true });
  fs.writeFileSync(path.join(folder, '2025-03-04T05-06-07.089.md'), version);
  const note = path.join(vault, 'Alpha.md');
  const app = await startOnVault(home, vault);
  const b = app.browser;
  try {
    await intoTextEditor(b);
    await (await b.$('.note-row*=Alpha')).click();
    await (await (await b.$('.source-editor')).$('.cm-line*=The new middle line')).waitForExist({ timeout: 10_000 });
    await clickButton(b, 'Version history');
    const restore = await b.$('button=Restore this version');
    await restore.waitForEnabled({ timeout: 10_000 });
    await restore.click();
    await waitFor(() => fs.readFileSync(note, 'utf8').includes('The old middle line.'), { timeout: 15_000 });
    await waitFor(async () => !(await (await b.$('.state-label.unsaved')).isExisting()));
    const body = (text) => text.replace(/^---\n[\s\S]*?\n---\n/, '');
    assert.equal(body(fs.readFileSync(note, 'utf8')), body(version));
  } finally {
    await app.stop();
  }
});
