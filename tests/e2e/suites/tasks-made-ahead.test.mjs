// The tasks view's first opening after the note list's first load, whose listing had the core
// make every note's task records in the background: notes changed and removed on disk after
// that are shown as they are now, not as the records made before.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startApp, waitFor, freshHome } from '../lib/app.mjs';
import { noteText, screenshot } from '../lib/ui.mjs';

const NOTES = 300;
let app;
let b;
let vault;

const notePath = (n) => path.join(vault, `F${n % 5}`, `N${n}.md`);
const rowTexts = () => b.execute(() => [...document.querySelectorAll('.task-row .task-text')].map((e) => e.textContent.trim()));

before(async () => {
  const home = freshHome();
  vault = path.join(home, 'Notes');
  fs.mkdirSync(path.join(vault, '.orvelle'), { recursive: true });
  fs.writeFileSync(path.join(vault, '.orvelle', 'config.json'), '{}');
  for (let n = 0; n < NOTES; n++) {
    fs.mkdirSync(path.dirname(notePath(n)), { recursive: true });
    const body = n % 3 === 0 ? 'No tasks here.' : `- [ ] Task of note ${n} due:2031-01-${String(1 + (n % 28)).padStart(2, '0')}\n- [x] Done in note ${n}`;
    fs.writeFileSync(notePath(n), noteText(`N${n}`, body, { id: `n-${n}` }));
  }
  const settings = path.join(home, 'config', 'orvelle');
  fs.mkdirSync(settings, { recursive: true, mode: 0o700 });
  fs.writeFileSync(path.join(settings, 'config.json'), JSON.stringify({ vaults: [{ path: vault, name: 'Notes' }], active_vault: vault, theme: 'light' }));
  app = await startApp({ home });
  b = app.browser;
  await waitFor(() => b.execute(() => !!document.querySelector('.note-row')), { timeout: 60_000 });
  // Notes written just now are read once they have settled, two seconds on: the records are
  // made well within this wait.
  await new Promise((resolve) => setTimeout(resolve, 8000));
});

after(async () => {
  await app?.stop();
});

test('notes changed on disk after the records were made show as they are now', async () => {
  // The earliest task moves to a note that had none, and the note holding the next one goes.
  fs.writeFileSync(notePath(3), noteText('N3', '- [ ] Written after the list due:2030-06-01', { id: 'n-3' }));
  fs.rmSync(notePath(1));
  await b.execute(() => document.querySelector('.sidebar-nav .nav-item[data-view="tasks"]').click());
  await waitFor(async () => (await rowTexts())[0] === 'Written after the list', { timeout: 30_000 });
  await waitFor(() => b.execute(() => performance.getEntriesByName('tasks:answer').length > 0), { timeout: 30_000 });
  const rows = await rowTexts();
  assert.equal(rows[0], 'Written after the list');
  assert.ok(!rows.includes('Task of note 1'), 'the removed note is gone');
  assert.ok(rows.includes('Task of note 2'), rows.slice(0, 5).join(', '));
  assert.ok(!rows.some((row) => row.startsWith('Done in note')), 'done tasks stay hidden');
  await screenshot(b, 'tasks-made-ahead-light');
  await b.execute(() => {
    document.documentElement.classList.add('dark');
    document.documentElement.setAttribute('data-theme', 'dark');
  });
  await screenshot(b, 'tasks-made-ahead-dark');
});
