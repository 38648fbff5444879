// An agent's edit in the real application, sent as a signed request at the loopback endpoint
// while the note is open in the editor: a window with an unsaved draft declines (the agent is told
// to retry, and neither the draft nor the note on disk changes), an edit at the current revision
// once the draft is saved then shows in the editor, and a window that does not answer makes the edit fail after the wait, while the other
// window shows the banner and takes no input.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { freshHome, invoke, waitFor } from '../lib/app.mjs';
import { bridge as signedRequest } from '../lib/mcpBridge.mjs';
import { makeVault, noteText, openRowInNewWindow, screenshot, startOnVault, typeKeys } from '../lib/ui.mjs';

const home = freshHome();
const vault = makeVault(path.join(home, 'Notes'), {
  'Plan.md': noteText('Plan', 'First line of the plan.', { id: '5b0f3c1e-8f4e-4c2a-9a57-0d7a3e1b2c44' }),
  'Other.md': noteText('Other', 'Another note.', { id: '0c6a0c2e-2f7e-4a8b-9d1e-3b5c7d9e1f20' }),
});
const notePath = path.join(vault, 'Plan.md');
let app;
let connection;
const bridge = (action, args) => signedRequest(connection, action, args);

const disk = () => fs.readFileSync(notePath, 'utf8');
const revision = () => crypto.createHash('sha256').update(fs.readFileSync(notePath)).digest('hex');
const editorText = (b) => b.execute(() => document.querySelector('.main-page .ProseMirror')?.textContent ?? '');
const dark = (b, on) =>
  b.execute((value) => {
    document.documentElement.setAttribute('data-theme', value ? 'dark' : 'light');
    document.documentElement.classList.toggle('dark', value);
  }, on);

async function caretToEnd(b) {
  await (await b.$('.main-page .ProseMirror')).click();
  await b.keys(['Control', 'End']);
  await b.keys(['Control']);
}

// The watcher's pass over the file just saved holds the write lock for a moment, and an edit
// that comes then is told to retry; an agent does so, and so does this one.
async function whileWriteBusy(send) {
  const until = Date.now() + 15_000;
  for (;;) {
    const answer = await send();
    const busy =
      answer.status === 409 &&
      answer.body?.error === 'Another native note operation is running. Retry when it finishes.';
    if (!busy || Date.now() > until) return answer;
    await new Promise((resolve) => setTimeout(resolve, 200));
  }
}

before(async () => {
  app = await startOnVault(home, vault, { startTimeout: 60_000 });
  const b = app.browser;
  const granted = await invoke(b, 'mcp_set_access', { vault: { path: vault, bookmarkId: null }, mode: 'write' });
  assert.deepEqual(granted, { ok: true, value: { mode: 'write', ready: true } });
  const settings = JSON.parse(fs.readFileSync(path.join(home, 'config', 'orvelle', 'config.json'), 'utf8'));
  const id = settings.vaults.find((v) => v.path === vault).mcp_grant_id;
  connection = JSON.parse(fs.readFileSync(path.join(home, 'config', 'orvelle', 'mcp', `${id}.json`), 'utf8'));
  const row = await b.$('.note-row*=Plan');
  await row.click();
  await b.waitUntil(async () => (await (await b.$('.editor-title')).getValue()) === 'Plan', { timeout: 10_000 });
  await (await b.$('.main-page .ProseMirror')).waitForExist({ timeout: 10_000 });
});

after(async () => {
  await app?.stop();
  fs.rmSync(home, { recursive: true, force: true });
});

test('a window with an unsaved draft declines the agent edit, which applies once the draft is saved', async () => {
  const b = app.browser;
  const before = disk();
  const current = revision();
  await caretToEnd(b);
  await typeKeys(b, ' Draft words');
  assert.ok(!disk().includes('Draft words'), 'the draft is not saved yet');

  // The revision is the disk's own, so only the draft stands in the way: the window declines
  // instead of saving the draft for the agent.
  const declined = await bridge('edit_note', {
    path: 'Plan.md',
    expectedRevision: current,
    find: 'First line',
    replace: 'Agent line',
  });
  assert.deepEqual(declined, {
    status: 409,
    body: {
      error: 'An editor has unsaved changes, an active composition or another operation. Save your notes and retry.',
      ok: false,
    },
    signed: true,
  });
  assert.equal(disk(), before, 'the gate neither saved the draft nor applied the edit');
  assert.ok((await editorText(b)).includes('First line of the plan. Draft words'));
  // The draft saves itself as always.
  await waitFor(() => disk().includes('First line of the plan. Draft words'), { timeout: 15_000 });
  // The file is written before the save's answer reaches the window; until then the window still
  // counts the draft as unsaved and rightly declines, so retry as the agent is told to, once it shows saved.
  await waitFor(() => b.execute(() => document.querySelector('.main-page .state-label.unsaved') === null));
  // The window takes the next request once it has let go of this one.
  await waitFor(() => b.execute(() => document.querySelector('.mcp-status') === null));

  const edited = await whileWriteBusy(() =>
    bridge('edit_note', {
      path: 'Plan.md',
      expectedRevision: revision(),
      find: 'First line',
      replace: 'Agent line',
    }),
  );
  assert.equal(edited.status, 200, JSON.stringify(edited.body));
  assert.deepEqual(edited.body, {
    ok: true,
    result: { applied: true, changed: true, path: 'Plan.md', rereadRequired: true, revision: revision() },
  });
  assert.ok(disk().includes('Agent line of the plan. Draft words'), disk());
  await waitFor(async () => (await editorText(b)).includes('Agent line of the plan. Draft words'));
  assert.equal(await b.execute(() => document.querySelector('.mcp-status')), null);

  // The editor is editable again and keeps what the agent wrote.
  await caretToEnd(b);
  await typeKeys(b, ' after');
  await waitFor(async () => (await editorText(b)).includes('Agent line of the plan. Draft words after'));
  await waitFor(() => disk().includes('Draft words after'), { timeout: 15_000 });
  await screenshot(b, 'mcp-edit-applied');
  await dark(b, true);
  await screenshot(b, 'mcp-edit-applied-dark');
  await dark(b, false);
});

test('a window that does not answer fails the edit after the wait, and the draft stays', async () => {
  const b = app.browser;
  const main = await b.getWindowHandle();
  const handles = new Set(await b.getWindowHandles());
  // Open "Other" in a window of its own, then make that window deaf to the prepare request.
  const row = await b.$('.note-row*=Other');
  await openRowInNewWindow(b, row);
  const noteWindow = await waitFor(async () => (await b.getWindowHandles()).find((h) => !handles.has(h)));
  await b.switchToWindow(noteWindow);
  await b.$('.note-window .ProseMirror').waitForExist({ timeout: 10_000 });
  await b.execute(() => {
    const deliver = window.__ORVELLE_EVENT__;
    window.__ORVELLE_EVENT__ = (name, payload) => {
      if (name !== 'mcp-prepare') deliver(name, payload);
    };
  });
  await b.switchToWindow(main);

  await caretToEnd(b);
  await typeKeys(b, ' second');
  // A window with a draft would decline at once; this one waits until its draft is saved.
  await waitFor(() => disk().includes('Draft words after second'), { timeout: 15_000 });
  await waitFor(() => b.execute(() => document.querySelector('.main-page .state-label.unsaved') === null));
  const before = revision();
  const pending = bridge('edit_note', {
    path: 'Plan.md',
    expectedRevision: before,
    find: 'Agent line',
    replace: 'Lost line',
  });
  // The main window has frozen its clean editor and shows the banner meanwhile.
  await waitFor(() => b.execute(() => document.querySelector('.mcp-status')?.textContent ?? ''), { timeout: 5_000 });
  assert.equal(await b.execute(() => document.querySelector('.mcp-status').textContent), 'Applying an MCP edit…');
  assert.equal(await b.execute(() => document.querySelector('.mcp-window-shell').inert), true);
  assert.ok(disk().includes('Draft words after second'), disk());
  await screenshot(b, 'mcp-edit-applying');
  await dark(b, true);
  await screenshot(b, 'mcp-edit-applying-dark');
  await dark(b, false);
  // Keys during the edit change nothing.
  await b.keys(['x', 'y']);
  assert.ok(!(await editorText(b)).includes('secondxy'));

  const answer = await pending;
  assert.deepEqual(answer, {
    status: 409,
    body: { error: 'An editor did not respond. Reopen Orvelle and retry.', ok: false },
    signed: true,
  });
  assert.ok(!disk().includes('Lost line'));
  assert.ok(disk().includes('Draft words after second'));
  await waitFor(() => b.execute(() => document.querySelector('.mcp-status') === null));
  // The focus is back in the editor, which takes typing again.
  await waitFor(() => b.execute(() => !!document.activeElement?.closest('.ProseMirror')));
  await typeKeys(b, ' back');
  await waitFor(async () => (await editorText(b)).includes('second back'));
});
