// Callouts and secret blocks in the real window: a note holding both renders, a secret
// unlocks with its passphrase through the page, and the file on disk keeps only the envelope.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { freshHome, waitFor } from '../lib/app.mjs';
import { seal } from '../lib/content-fixtures.mjs';
import { makeVault, noteText, screenshot, startOnVault } from '../lib/ui.mjs';


const ENVELOPE = seal('door code 9137', 'blue whale', 'Office door');
const BODY = [
  '> [!note] A plain note',
  '> Notes keep their **formatting**.',
  '',
  '> [!tip] Tip',
  '> - one',
  '> - two',
  '',
  '> [!warning]- Folded warning',
  '> Hidden until unfolded.',
  '',
  '> [!danger] Danger',
  '> Careful.',
  '',
  '> [!example]+ Nested',
  '> > [!quote] Cite',
  '> > Words.',
  '',
  '```orvelle-secret',
  ENVELOPE,
  '```',
  '',
  '```orvelle-secret',
  seal('shown in the screenshot', 'pw', 'Second secret'),
  '```',
  '',
  'After the secrets.',
].join('\n');

async function openVault(t) {
  const home = freshHome();
  const vault = makeVault(path.join(home, 'Notes'), { 'Content.md': noteText('Content', BODY) });
  const app = await startOnVault(home, vault);
  const row = await app.browser.$('.note-row*=Content');
  try {
    await row.waitForExist({ timeout: 10_000 });
  } catch (err) {
    await app.stop();
    throw err;
  }
  await row.click();
  await (await app.browser.$('.rich-editor .ProseMirror .callout')).waitForExist({ timeout: 10_000 });
  return { app, note: path.join(vault, 'Content.md') };
}

async function setTheme(browser, dark) {
  await browser.execute((on) => document.documentElement.classList.toggle('dark', on), dark);
}

test('callouts and secret blocks render, and a secret unlocks only for display', async (t) => {
  const opened = await openVault(t);
  const { app, note } = opened;
  const { browser } = app;
  try {
    const boxes = await browser.execute(() =>
      [...document.querySelectorAll('.ProseMirror .callout')].map((box) => ({
        type: box.dataset.callout,
        group: box.dataset.calloutGroup,
        folded: box.classList.contains('is-folded'),
        title: box.querySelector('.callout-title').value,
        border: getComputedStyle(box).borderLeftColor,
      })),
    );
    assert.deepEqual(
      boxes.map((b) => [b.type, b.title, b.folded]),
      [
        ['note', 'A plain note', false],
        ['tip', 'Tip', false],
        ['warning', 'Folded warning', true],
        ['danger', 'Danger', false],
        ['example', 'Nested', false],
        ['quote', 'Cite', false],
      ],
    );
    assert.equal(boxes[0].border, 'rgb(68, 138, 255)', 'the note group colour');
    assert.equal(await browser.execute(() => document.querySelectorAll('.ProseMirror blockquote').length), 0);
    assert.equal(
      await browser.execute(() => document.querySelector('.callout.is-folded .callout-content').offsetHeight),
      0,
      'a folded callout hides its content',
    );
    const titles = await browser.execute(() =>
      [...document.querySelectorAll('.secret-block .secret-title')].map((e) => e.textContent),
    );
    assert.deepEqual(titles, ['Office door', 'Second secret']);
    assert.ok(!(await browser.execute(() => document.body.textContent.includes('9137'))));

    // The page may run no eval, yet the web cryptography it uses is there.
    assert.ok(await browser.execute(() => window.isSecureContext && !!crypto.subtle));

    const secrets = await browser.$$('.secret-block');
    const second = secrets[1];
    await (await second.$('.secret-passphrase')).setValue('pw');
    await (await second.$('button=Unlock')).click();
    await (await second.$('.secret-plaintext')).waitForExist({ timeout: 20_000 });

    const first = secrets[0];
    await (await first.$('.secret-passphrase')).setValue('wrong');
    await (await first.$('button=Unlock')).click();
    const error = await first.$('.secret-error');
    await browser.waitUntil(async () => (await error.getText()) !== '', { timeout: 20_000 });
    assert.equal(await error.getText(), 'Unable to unlock secret. Check the passphrase or payload.');

    await setTheme(browser, false);
    await screenshot(browser, 'editor-content-callouts-secrets-light');
    await setTheme(browser, true);
    await screenshot(browser, 'editor-content-callouts-secrets-dark');
    await setTheme(browser, false);

    await (await first.$('.secret-passphrase')).setValue('blue whale');
    await (await first.$('button=Unlock')).click();
    const plain = await first.$('.secret-plaintext');
    await plain.waitForExist({ timeout: 20_000 });
    assert.equal(await plain.getText(), 'door code 9137');

    // An edit elsewhere is saved; the file keeps the envelope and never the plaintext.
    await (await browser.$('p*=After the secrets')).click();
    await browser.keys(['End']);
    for (const ch of ' Edited.') await browser.keys(ch);
    await waitFor(() => fs.readFileSync(note, 'utf8').includes('After the secrets. Edited.'), { timeout: 20_000 });
    const saved = fs.readFileSync(note, 'utf8');
    assert.ok(!saved.includes('9137'), 'no plaintext on disk');
    assert.ok(!saved.includes('shown in the screenshot'), 'no plaintext on disk');
    assert.ok(saved.includes(`\`\`\`orvelle-secret\n${ENVELOPE}\n\`\`\``), 'the envelope is kept byte for byte');
    assert.ok(saved.includes('> [!warning]- Folded warning\n> Hidden until unfolded.\n'), 'callouts kept');
  } finally {
    await app.stop();
  }
});

test('the creation dialog encrypts the selection into a secret block', async (t) => {
  const opened = await openVault(t);
  const { app, note } = opened;
  const { browser } = app;
  try {
    // The dialog is opened by the Secret slash command.
    await (await browser.$('p*=After the secrets')).click();
    await browser.keys(['End', 'Enter']);
    await browser.keys('/');
    await (await browser.$('.trigger-menu[role="listbox"]')).waitForDisplayed({ timeout: 5000 });
    for (const ch of 'secret') await browser.keys(ch);
    await browser.keys('Enter');
    const dialog = await browser.$('.secret-dialog');
    await dialog.waitForExist({ timeout: 5000 });
    await (await dialog.$('.secret-dialog-text')).setValue('recovery words');
    await (await dialog.$('.secret-dialog-passphrase')).setValue('pw2');
    await (await dialog.$('.secret-dialog-confirm')).setValue('pw2');
    await screenshot(browser, 'editor-content-secret-dialog');
    await (await dialog.$('button=Encrypt')).click();
    await dialog.waitForExist({ reverse: true, timeout: 20_000 });
    await waitFor(() => (fs.readFileSync(note, 'utf8').match(/```orvelle-secret/g) ?? []).length === 3, {
      timeout: 20_000,
    });
    assert.ok(!fs.readFileSync(note, 'utf8').includes('recovery words'));
  } finally {
    await app.stop();
  }
});
