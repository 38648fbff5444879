// A vault through the bridge of the real application: open it, list, read and save notes, a
// refused stale save, a rename that rewrites links with its events, the trash, a change made by
// another program reported as file-changed, and a search for a word of it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startApp, invoke, waitFor, freshHome } from '../lib/app.mjs';

const CONFLICT = 'Save conflict: note changed on disk. Your edits have not been written.';

function note(id, title, body) {
  return `---\nid: ${id}\ntitle: ${title}\ntags: []\npinned: false\ncreated: 2024-01-01T00:00:00+00:00\nmodified: 2024-01-01T00:00:00+00:00\n---\n${body}\n`;
}

let app;
let vault;

before(async () => {
  const home = freshHome();
  vault = path.join(home, 'Notes');
  fs.mkdirSync(path.join(vault, 'Projects'), { recursive: true });
  fs.writeFileSync(path.join(vault, 'Alpha.md'), note('alpha-1', 'Alpha', '# Alpha\n\nFirst note.'));
  fs.writeFileSync(path.join(vault, 'Links.md'), note('links-1', 'Links', '# Links\n\nSee [[Alpha]].'));
  fs.writeFileSync(path.join(vault, 'Projects', 'Plan.md'), note('plan-1', 'Plan', '# Plan\n\nSteps.'));
  // A saved vault: open_vault admits only folders that are saved or picked in the dialog.
  const settings = path.join(home, 'config', 'orvelle');
  fs.mkdirSync(settings, { recursive: true, mode: 0o700 });
  fs.writeFileSync(path.join(settings, 'config.json'), JSON.stringify({ vaults: [{ path: vault, name: 'Notes' }] }));

  app = await startApp({ home });
  await waitFor(() => app.browser.execute(() => document.readyState === 'complete' && !!window.__ORVELLE_IPC__));
  // Record every event the core sends to this window, next to the page's own handler.
  await waitFor(() => app.browser.execute(() => typeof window.__ORVELLE_EVENT__ === 'function'));
  await app.browser.execute(() => {
    window.__events = [];
    const pageHandler = window.__ORVELLE_EVENT__;
    window.__ORVELLE_EVENT__ = (name, payload) => {
      window.__events.push({ name, payload });
      return pageHandler(name, payload);
    };
  });
});

after(async () => {
  await app?.stop();
});

// Payload texts travel back unparsed: the driver's transfer does not keep key order.
const events = async (name) =>
  (await app.browser.execute((name) => window.__events.filter((e) => e.name === name).map((e) => e.payload), name)).map(
    (text) => JSON.parse(text),
  );

test('an unsaved folder that was never picked is refused', async () => {
  const r = await invoke(app.browser, 'open_vault', { path: '/tmp', requireExisting: false, expected: null });
  assert.deepEqual(r, { ok: false, err: 'Choose this folder in the folder dialog before opening it as a vault.' });
});

test('opening the vault sets up its hidden folder and makes it active', async () => {
  const r = await invoke(app.browser, 'open_vault', { path: vault, requireExisting: false, expected: null });
  assert.equal(r.ok, true, r.err);
  assert.equal(r.value.active_vault, vault);
  assert.equal(r.value.vaults.length, 1);
  assert.equal(fs.readFileSync(path.join(vault, '.orvelle', '.gitignore'), 'utf8'), 'trash/\nindex.json\nstate.json\n');
  assert.ok(fs.statSync(path.join(vault, '.orvelle', 'trash')).isDirectory());
});

test('notes are listed, read and saved, and a stale save writes nothing', async () => {
  const list = await invoke(app.browser, 'get_notes', { notebookPath: null });
  assert.equal(list.ok, true, list.err);
  assert.deepEqual(list.value.map((n) => n.relative_path).sort(), ['Alpha.md', 'Links.md', 'Projects/Plan.md']);

  const file = path.join(vault, 'Projects', 'Plan.md');
  const read = await invoke(app.browser, 'read_note', { vaultPath: vault, path: file });
  assert.equal(read.ok, true, read.err);
  assert.equal(read.value.content, '# Plan\n\nSteps.');

  const saved = await invoke(app.browser, 'save_note', {
    vaultPath: vault,
    path: file,
    meta: read.value.meta,
    body: '# Plan\n\nSteps, then more steps.',
    expectedRaw: read.value.raw,
  });
  assert.equal(saved.ok, true, saved.err);
  assert.equal(saved.value.raw, fs.readFileSync(file, 'utf8'));
  assert.match(saved.value.raw, /more steps/);

  const stale = await invoke(app.browser, 'save_note', {
    vaultPath: vault,
    path: file,
    meta: read.value.meta,
    body: '# Plan\n\nOverwritten.',
    expectedRaw: read.value.raw,
  });
  assert.deepEqual(stale, { ok: false, err: CONFLICT });
  assert.equal(fs.readFileSync(file, 'utf8'), saved.value.raw);
});

test('renaming a linked note rewrites the link and tells every window', async () => {
  const old = path.join(vault, 'Alpha.md');
  const r = await invoke(app.browser, 'rename_note', { vaultPath: vault, path: old, newTitle: 'Omega' });
  assert.equal(r.ok, true, r.err);
  assert.equal(r.value, path.join(vault, 'Omega.md'));
  assert.match(fs.readFileSync(path.join(vault, 'Links.md'), 'utf8'), /\[\[Omega\]\]/);

  const moved = await waitFor(async () => (await events('vault-path-moved')).find((e) => e.old_path === old));
  assert.deepEqual(Object.keys(moved), ['vault_path', 'old_path', 'new_path', 'old_raw', 'new_raw', 'old_title', 'new_title']);
  assert.equal(moved.new_path, r.value);
  assert.equal(moved.new_title, 'Omega');
  const rewritten = await waitFor(async () =>
    (await events('vault-links-rewritten')).find((e) => e.path === path.join(vault, 'Links.md')),
  );
  assert.match(rewritten.old_raw, /\[\[Alpha\]\]/);
  assert.match(rewritten.new_raw, /\[\[Omega\]\]/);
  assert.equal(rewritten.renames.length, 1);
});

test('a note goes to the trash and comes back', async () => {
  const file = path.join(vault, 'Links.md');
  assert.deepEqual(await invoke(app.browser, 'delete_note', { vaultPath: vault, path: file }), { ok: true, value: null });
  assert.equal(fs.existsSync(file), false);
  const trash = await invoke(app.browser, 'get_trash');
  assert.equal(trash.ok, true, trash.err);
  assert.equal(trash.value.notes.length, 1);
  const restored = await invoke(app.browser, 'restore_note', {
    vaultPath: vault,
    trashPath: trash.value.notes[0].path,
    destNotebook: null,
  });
  assert.deepEqual(restored, { ok: true, value: file });
  assert.equal(fs.existsSync(file), true);
});

test('a note written by another program is reported and becomes searchable', async () => {
  const file = path.join(vault, 'Outside.md');
  fs.writeFileSync(file, note('outside-1', 'Outside', '# Outside\n\nA word like xylophonist.'));
  const changed = await waitFor(async () => (await events('file-changed')).find((e) => e.path === file));
  assert.deepEqual(Object.keys(changed), ['vault_path', 'event_type', 'path', 'note']);
  assert.equal(changed.vault_path, vault);
  assert.equal(changed.note.meta.title, 'Outside');

  const hit = await waitFor(async () => {
    const r = await invoke(app.browser, 'search_notes', { query: 'xylophonist', limit: null, offset: null });
    return r.ok && r.value.total === 1 ? r.value : null;
  });
  assert.equal(hit.results[0].path, file);
});
