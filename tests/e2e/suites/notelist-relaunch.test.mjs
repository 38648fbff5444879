// The note list across launches: what the core kept of the list at one launch must never show a
// note as it was before the user changed it with the application closed.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startApp, waitFor, freshHome } from '../lib/app.mjs';

function note(id, title, body, day) {
  const date = `2024-01-0${day}T00:00:00+00:00`;
  return `---\nid: ${id}\ntitle: ${title}\ntags: []\npinned: false\ncreated: ${date}\nmodified: ${date}\n---\n${body}\n`;
}

const home = freshHome();
const vault = path.join(home, 'Notes');
const kept = path.join(home, 'cache', 'orvelle', 'catalogue');
let app;

after(async () => {
  await app?.stop();
});

const listedTitles = (b) =>
  b.execute(() => [...document.querySelectorAll('.note-list .note-row .note-title')].map((t) => t.textContent.trim()));

async function launch() {
  app = await startApp({ home });
  await waitFor(() => app.browser.execute(() => !!document.querySelector('.note-list .note-row')), { timeout: 30_000 });
  return app.browser;
}

test('a note changed, added or deleted while the application was closed is listed as it is now', async () => {
  fs.mkdirSync(path.join(vault, 'Projects'), { recursive: true });
  fs.mkdirSync(path.join(vault, '.orvelle'), { recursive: true });
  fs.writeFileSync(path.join(vault, '.orvelle', 'config.json'), '{}');
  fs.writeFileSync(path.join(vault, 'Alpha.md'), note('alpha-1', 'Alpha', 'First note.', 5));
  fs.writeFileSync(path.join(vault, 'Projects', 'Plan.md'), note('plan-1', 'Plan', 'Steps.', 4));
  fs.writeFileSync(path.join(vault, 'Projects', 'Old.md'), note('old-1', 'Old', 'Done long ago.', 2));
  const settings = path.join(home, 'config', 'orvelle');
  fs.mkdirSync(settings, { recursive: true, mode: 0o700 });
  fs.writeFileSync(
    path.join(settings, 'config.json'),
    JSON.stringify({ vaults: [{ path: vault, name: 'Notes' }], active_vault: vault, theme: 'light' }),
  );
  // The core keeps a note's row only once its file has been left alone for a few seconds.
  await waitFor(() => Date.now() - fs.statSync(path.join(vault, 'Alpha.md')).ctimeMs > 3_000, { timeout: 20_000 });

  let b = await launch();
  await waitFor(async () => (await listedTitles(b)).length === 3, { timeout: 20_000 });
  assert.deepEqual(await listedTitles(b), ['Alpha', 'Plan', 'Old']);
  // The list was kept on disk for the next launch.
  await waitFor(() => fs.existsSync(kept) && fs.readdirSync(kept).some((f) => !f.startsWith('.')), { timeout: 20_000 });
  const [file] = fs.readdirSync(kept).filter((f) => !f.startsWith('.'));
  const keptBytes = fs.readFileSync(path.join(kept, file));
  assert.ok(keptBytes.includes('Alpha') && keptBytes.includes('Old'), 'the kept file holds the rows');
  await app.stop();
  app = undefined;

  // Changed with the application closed: the same size, so only the file's times tell.
  fs.writeFileSync(path.join(vault, 'Alpha.md'), note('alpha-1', 'Omega', 'First note.', 5));
  fs.rmSync(path.join(vault, 'Projects', 'Old.md'));
  fs.writeFileSync(path.join(vault, 'Projects', 'New.md'), note('new-1', 'New', 'Just written.', 3));

  b = await launch();
  await waitFor(async () => (await listedTitles(b)).length === 3, { timeout: 20_000 });
  assert.deepEqual(await listedTitles(b), ['Omega', 'Plan', 'New']);
});
