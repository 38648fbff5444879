// The tasks view's first opening on a vault with many tasks in the real window: it draws the
// first screen the core cuts before the whole listing is in, and those rows are the top of the
// whole list once it is; a tick in it writes only that line.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startApp, waitFor, freshHome } from '../lib/app.mjs';
import { noteText, screenshot } from '../lib/ui.mjs';

const NOTES = 1500;
const TASKS = 40;
let app;
let b;
let vault;

const rowTexts = () => b.execute(() => [...document.querySelectorAll('.task-row .task-text')].map((e) => e.textContent.trim()));

before(async () => {
  const home = freshHome();
  vault = path.join(home, 'Notes');
  fs.mkdirSync(path.join(vault, '.orvelle'), { recursive: true });
  fs.writeFileSync(path.join(vault, '.orvelle', 'config.json'), '{}');
  for (let n = 0; n < NOTES; n++) {
    const lines = [];
    for (let k = 0; k < TASKS; k++) {
      const m = n * TASKS + k;
      const due = m % 3 === 0 ? ` due:2030-${String(1 + (m % 12)).padStart(2, '0')}-${String(1 + (m % 28)).padStart(2, '0')}` : '';
      lines.push(`- [${m % 5 === 0 ? 'x' : ' '}] Task ${String(m).padStart(6, '0')} of note ${n}${due}${m % 7 === 0 ? ' !high' : ''}`);
    }
    fs.mkdirSync(path.join(vault, `F${n % 10}`), { recursive: true });
    fs.writeFileSync(path.join(vault, `F${n % 10}`, `N${n}.md`), noteText(`N${n}`, lines.join('\n'), { id: `n-${n}` }));
  }
  const settings = path.join(home, 'config', 'orvelle');
  fs.mkdirSync(settings, { recursive: true, mode: 0o700 });
  fs.writeFileSync(path.join(settings, 'config.json'), JSON.stringify({ vaults: [{ path: vault, name: 'Notes' }], active_vault: vault, theme: 'light' }));
  app = await startApp({ home });
  b = app.browser;
  await waitFor(() => b.execute(() => !!document.querySelector('.note-row')), { timeout: 60_000 });
});

after(async () => {
  await app?.stop();
});

test('the first opening draws the top of the whole list before the whole listing is in', async () => {
  // The first rows drawn, and whether the whole listing was in by then, as the page saw them.
  await b.execute(() => {
    window.__firstRows = null;
    const seen = () => {
      const rows = [...document.querySelectorAll('.task-row .task-text')].map((e) => e.textContent.trim());
      if (rows.length === 0) return;
      window.__firstRows = { rows, whole: performance.getEntriesByName('tasks:answer').length > 0 };
      observer.disconnect();
    };
    const observer = new MutationObserver(seen);
    observer.observe(document.body, { childList: true, subtree: true });
    document.querySelector('.sidebar-nav .nav-item[data-view="tasks"]').click();
  });
  await waitFor(() => b.execute(() => window.__firstRows !== null), { timeout: 60_000 });
  const first = await b.execute(() => window.__firstRows);
  await waitFor(() => b.execute(() => performance.getEntriesByName('tasks:answer').length > 0), { timeout: 60_000 });
  await waitFor(() => b.execute(() => !document.querySelector('.task-scroller .tasks-empty')));
  const whole = await rowTexts();
  assert.equal(first.whole, false, 'the first rows came before the whole listing');
  assert.ok(first.rows.length >= 5, first.rows.join(', '));
  assert.deepEqual(first.rows, whole.slice(0, first.rows.length), 'the first screen is the top of the whole list');
  // Open tasks by due date: the earliest day first, done tasks hidden.
  assert.match(first.rows[0], /^Task \d{6} of note \d+$/);
  const screened = await b.execute(() => performance.getEntriesByName('tasks:screen').length);
  assert.equal(screened, 1, 'the first screen was asked for once');
  await screenshot(b, 'tasks-first-screen-whole-light');
  await b.execute(() => {
    document.documentElement.classList.add('dark');
    document.documentElement.setAttribute('data-theme', 'dark');
  });
  await screenshot(b, 'tasks-first-screen-whole-dark');
  await b.execute(() => {
    document.documentElement.classList.remove('dark');
    document.documentElement.setAttribute('data-theme', 'light');
  });
});

test('a tick on the top row writes only its line, and the row leaves the open tasks', async () => {
  const [top] = await rowTexts();
  const note = path.join(vault, `F${Number(top.split(' ').at(-1)) % 10}`, `N${top.split(' ').at(-1)}.md`);
  const text = fs.readFileSync(note, 'utf8');
  const row = await b.$(`//div[contains(@class,"task-row")][.//span[normalize-space(.)="${top}"]]`);
  await (await row.$('.task-check')).click();
  await waitFor(() => fs.readFileSync(note, 'utf8').includes(`- [x] ${top}`));
  const after = fs.readFileSync(note, 'utf8');
  const stamp = after.match(/^modified: (.+)$/m)?.[1];
  assert.equal(
    after,
    text.replace(`- [ ] ${top}`, `- [x] ${top}`).replace(/^modified: .+$/m, `modified: ${stamp}`),
    'only that line and the modified date changed',
  );
  await waitFor(async () => !(await rowTexts()).includes(top));
});
