// Daily notes, their template and the tasks view in the real window: the daily-note action, a
// template written in Settings and used by the next day's note, a task ticked and another dragged
// to a day of the calendar, and a note edited from outside that the view follows. Every step is
// checked on the screen and on disk.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startApp, waitFor, freshHome } from '../lib/app.mjs';
import { noteText, screenshot } from '../lib/ui.mjs';

const MONTHS = ['January', 'February', 'March', 'April', 'May', 'June', 'July', 'August', 'September', 'October', 'November', 'December'];
const pad = (n) => String(n).padStart(2, '0');
const dayKey = (d) => `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
const longTitle = (d) => `${MONTHS[d.getMonth()]} ${d.getDate()}, ${d.getFullYear()}`;
const inDays = (n) => {
  const d = new Date();
  return new Date(d.getFullYear(), d.getMonth(), d.getDate() + n);
};

const today = inDays(0);
const tomorrow = inDays(1);
const later = inDays(2);

let app;
let b;
let vault;
let plan;

const frontmatterTitle = (text) => /^title: ['"]?(.*?)['"]?$/m.exec(text)?.[1];
const bodyOf = (text) => text.slice(text.indexOf('\n---\n', 3) + 5);
const rowTexts = () => b.execute(() => [...document.querySelectorAll('.task-row .task-text')].map((e) => e.textContent.trim()));

async function click(selector) {
  const el = await b.$(selector);
  await el.waitForDisplayed({ timeout: 10_000 });
  await el.click();
}

async function setDark(dark) {
  await b.execute((on) => {
    document.documentElement.classList.toggle('dark', on);
    document.documentElement.setAttribute('data-theme', on ? 'dark' : 'light');
  }, dark);
}

async function shots(name) {
  await screenshot(b, `${name}-light`);
  await setDark(true);
  await screenshot(b, `${name}-dark`);
  await setDark(false);
}

// Shows the month of `date` in a calendar whose header has the given step button, then clicks it.
async function clickDay(calendar, date) {
  const cell = `${calendar} button.day[data-date="${dayKey(date)}"]`;
  if (!(await (await b.$(cell)).isExisting())) await click(`${calendar} button[aria-label="Next month"]`);
  await click(cell);
}

before(async () => {
  const home = freshHome();
  vault = path.join(home, 'Notes');
  fs.mkdirSync(path.join(vault, '.orvelle'), { recursive: true });
  fs.writeFileSync(path.join(vault, '.orvelle', 'config.json'), '{}');
  plan = path.join(vault, 'Plan.md');
  fs.writeFileSync(
    plan,
    noteText('Plan', `- [ ] Buy milk due:${dayKey(tomorrow)}\n- [ ] Call Bob !high\n- [x] Old thing\nNot a task`, { id: 'plan-1' }),
  );
  const settings = path.join(home, 'config', 'orvelle');
  fs.mkdirSync(settings, { recursive: true, mode: 0o700 });
  fs.writeFileSync(
    path.join(settings, 'config.json'),
    JSON.stringify({ vaults: [{ path: vault, name: 'Notes' }], active_vault: vault, theme: 'light', daily_title_format: 'long' }),
  );
  app = await startApp({ home });
  b = app.browser;
  await waitFor(() => b.execute(() => !!document.querySelector('.main-page .note-list')), { timeout: 20_000 });
});

after(async () => {
  await app?.stop();
});

test('the daily-note action opens one note for today, titled in the chosen format', async () => {
  const file = path.join(vault, 'Daily', `${dayKey(today)}.md`);
  await click('button[aria-label="Daily Note"]');
  await waitFor(() => fs.existsSync(file));
  const first = fs.readFileSync(file, 'utf8');
  assert.equal(frontmatterTitle(first), longTitle(today));
  await waitFor(() => b.execute((p) => document.querySelector('.editor-slot')?.dataset.openNote === p, file));

  await click('button[aria-label="Daily Note"]');
  await waitFor(() => b.execute(() => document.querySelector('.notelist-title')?.textContent?.trim() === 'Daily Notes'));
  await waitFor(() => b.execute((d) => !!document.querySelector(`.daily-calendar button.day.has-note[data-date="${d}"]`), dayKey(today)));
  assert.deepEqual(fs.readdirSync(path.join(vault, 'Daily')), [`${dayKey(today)}.md`]);
  assert.equal(fs.readFileSync(file, 'utf8'), first, 'the second press reuses the note unchanged');
  await shots('daily-note');
});

test('a template written in Settings starts the next daily note', async () => {
  await click('button[aria-label="Settings"]');
  await click('button.settings-tab=General');
  await click('#daily-template-edit');
  const editor = await b.$('#daily-template-editor');
  await editor.waitForDisplayed({ timeout: 5_000 });
  assert.equal(await editor.getValue(), '# {{title}}\n\n', 'a new template starts from the title heading');
  // Typed line by line: the driver's element typing drops line breaks, and its key actions drop
  // a character typed twice in a row.
  await editor.clearValue();
  for (const line of ['## {{title}}', 'Plan for {{date}}']) {
    await editor.addValue(line);
    await b.keys(['Enter']);
  }
  await click('#daily-template-save');
  const template = path.join(vault, '.orvelle', 'daily-template.md');
  await waitFor(() => fs.existsSync(template) && fs.readFileSync(template, 'utf8') === '## {{title}}\nPlan for {{date}}\n');
  await waitFor(() =>
    b.execute(() => document.querySelector('.daily-template .state')?.textContent?.trim() === 'Template saved. Only new daily notes will use it.'),
  );
  await (await b.$('.daily-template')).scrollIntoView();
  await shots('settings-daily-template');

  // Switched off, the file keeps its text behind the marker; switched on again, it is plain.
  await click('#daily-template-toggle');
  await waitFor(() => fs.readFileSync(template, 'utf8').startsWith('---\norvelle_daily_template_enabled: false\n---\n'));
  await click('#daily-template-toggle');
  await waitFor(() => fs.readFileSync(template, 'utf8') === '## {{title}}\nPlan for {{date}}\n');
  await b.keys(['Escape']);
  await waitFor(() => b.execute(() => !document.querySelector('#daily-template-toggle')));

  await clickDay('.daily-calendar', tomorrow);
  const file = path.join(vault, 'Daily', `${dayKey(tomorrow)}.md`);
  await waitFor(() => fs.existsSync(file));
  const text = fs.readFileSync(file, 'utf8');
  assert.equal(frontmatterTitle(text), longTitle(tomorrow));
  assert.equal(bodyOf(text), `## ${longTitle(tomorrow)}\nPlan for ${dayKey(tomorrow)}\n`);
  await waitFor(() => b.execute((p) => document.querySelector('.editor-slot')?.dataset.openNote === p, file));
});

test('ticking a task in the tasks view writes [x] into its line', async () => {
  await click('.sidebar-nav .nav-item[data-view="tasks"]');
  await waitFor(async () => (await rowTexts()).length === 2);
  assert.deepEqual(await rowTexts(), ['Buy milk', 'Call Bob'], 'done tasks hidden, dated first');
  await shots('tasks-list');

  const before = fs.readFileSync(plan, 'utf8');
  const row = await b.$('//div[contains(@class,"task-row")][.//span[normalize-space(.)="Call Bob"]]');
  await (await row.$('.task-check')).click();
  await waitFor(() => fs.readFileSync(plan, 'utf8').includes('- [x] Call Bob !high'));
  // The tick and the note's modified date change; every other byte stays.
  const after = fs.readFileSync(plan, 'utf8');
  const stamp = after.match(/^modified: (.+)$/m)?.[1];
  assert.ok(stamp && Date.parse(stamp) > Date.parse('2024-01-01T00:00:00Z'), `modified moved on (${stamp})`);
  assert.equal(
    after,
    before.replace('- [ ] Call Bob', '- [x] Call Bob').replace(/^modified: .+$/m, `modified: ${stamp}`),
    'only that line and the modified date changed',
  );
  await waitFor(async () => JSON.stringify(await rowTexts()) === JSON.stringify(['Buy milk']));

  await click('button[title="Hide completed tasks"]');
  await waitFor(async () => (await rowTexts()).length === 3);
  const done = await b.execute(() => [...document.querySelectorAll('.task-row.done .task-text')].map((e) => e.textContent.trim()));
  assert.deepEqual(done.sort(), ['Call Bob', 'Old thing']);
});

test('dragging a task onto a calendar day sets its due date', async () => {
  await click('button[title="Calendar view"]');
  await clickDay('.tasks-calendar', tomorrow);
  const row = '.agenda .task-row';
  await waitFor(() => b.execute((sel) => [...document.querySelectorAll(sel)].some((r) => r.textContent.includes('Buy milk')), row));
  await shots('tasks-calendar');

  const target = `.tasks-calendar button.day[data-date="${dayKey(later)}"]`;
  if (!(await (await b.$(target)).isExisting())) await click('.tasks-calendar button[aria-label="Next month"]');
  await b.execute(
    (sel, targetSel) => {
      const source = [...document.querySelectorAll(sel)].find((r) => r.textContent.includes('Buy milk'));
      const day = document.querySelector(targetSel);
      const data = new DataTransfer();
      const at = (el) => {
        const box = el.getBoundingClientRect();
        return { bubbles: true, cancelable: true, dataTransfer: data, clientX: box.left + 4, clientY: box.top + 4 };
      };
      source.dispatchEvent(new DragEvent('dragstart', at(source)));
      day.dispatchEvent(new DragEvent('dragenter', at(day)));
      day.dispatchEvent(new DragEvent('dragover', at(day)));
      day.dispatchEvent(new DragEvent('drop', at(day)));
      source.dispatchEvent(new DragEvent('dragend', at(source)));
    },
    row,
    target,
  );
  await waitFor(() => fs.readFileSync(plan, 'utf8').includes(`- [ ] Buy milk due:${dayKey(later)}`));
  assert.ok(!fs.readFileSync(plan, 'utf8').includes(`due:${dayKey(tomorrow)}`), 'the old date is gone');
  await waitFor(() => b.execute((sel) => !!document.querySelector(`${sel} .day-count`), target));
});

test('the view follows a note edited outside the application', async () => {
  await click('button[title="List view"]');
  await waitFor(async () => (await rowTexts()).includes('Buy milk'));
  const text = fs.readFileSync(plan, 'utf8');
  fs.writeFileSync(plan, text.replace('Buy milk', 'Buy oat milk').replace('Not a task', '- [ ] Water plants !low'));
  await waitFor(async () => {
    const texts = await rowTexts();
    return texts.includes('Buy oat milk') && texts.includes('Water plants') && !texts.includes('Buy milk');
  });
  const prio = await b.execute(() =>
    [...document.querySelectorAll('.task-row')].find((r) => r.textContent.includes('Water plants'))?.querySelector('.task-prio')?.textContent.trim(),
  );
  assert.equal(prio, 'LOW');
});

test('a task far down a long list is ticked after scrolling to it', async () => {
  const chores = path.join(vault, 'Chores.md');
  const lines = Array.from({ length: 400 }, (_, i) => `- [ ] Chore ${String(i + 1).padStart(3, '0')}`);
  fs.writeFileSync(chores, noteText('Chores', lines.join('\n'), { id: 'chores-1' }));
  const scroller = '.tasks-view .task-scroller';
  await waitFor(() => b.execute((sel) => document.querySelector(sel)?.scrollHeight > 400 * 40, scroller), { timeout: 10_000 });
  const drawn = await b.execute(() => document.querySelectorAll('.task-row').length);
  assert.ok(drawn < 100, `only the rows in sight are drawn (${drawn})`);

  // Undated tasks sort by text, so the last chore ends the list.
  await b.execute((sel) => {
    const box = document.querySelector(sel);
    box.scrollTop = box.scrollHeight;
  }, scroller);
  // Scrolled to the end, the list stays there while the rows drawn near it are measured.
  await waitFor(() =>
    b.execute((sel) => {
      const box = document.querySelector(sel);
      const rows = box.querySelectorAll('.task-row');
      const end = rows[rows.length - 1]?.getBoundingClientRect().bottom;
      return box.scrollHeight - box.clientHeight - box.scrollTop <= 1 && end <= box.getBoundingClientRect().bottom + 1;
    }, scroller),
  );
  await new Promise((resolve) => setTimeout(resolve, 500));
  assert.ok(
    await b.execute((sel) => {
      const box = document.querySelector(sel);
      return box.scrollHeight - box.clientHeight - box.scrollTop <= 1;
    }, scroller),
    'still at the end once the rows are measured',
  );
  const last = '//div[contains(@class,"task-row")][.//span[normalize-space(.)="Chore 400"]]';
  await (await b.$(last)).waitForDisplayed({ timeout: 10_000 });
  await (await (await b.$(last)).$('.task-check')).click();
  await waitFor(() => fs.readFileSync(chores, 'utf8').includes('- [x] Chore 400'));
  const text = fs.readFileSync(chores, 'utf8');
  assert.ok(text.includes('- [ ] Chore 399\n- [x] Chore 400'), 'only that line changed');
  await waitFor(() => b.execute((xpath) => {
    const row = document.evaluate(xpath, document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue;
    return row?.classList.contains('done');
  }, last));
  await shots('tasks-long-list');
});


test('notes changed while the view was closed show their new tasks when it opens again', async () => {
  await click('.sidebar-nav .nav-item[data-view="all"]');
  await waitFor(() => b.execute(() => !document.querySelector('.tasks-view')));
  fs.writeFileSync(plan, fs.readFileSync(plan, 'utf8').replace('Buy oat milk', 'Buy rice'));
  fs.rmSync(path.join(vault, 'Chores.md'));
  // The watcher reports both while the view is closed.
  await new Promise((resolve) => setTimeout(resolve, 1500));
  await click('.sidebar-nav .nav-item[data-view="tasks"]');
  // The chores sorted right after the dated task, so they would be drawn at the top.
  const current = (texts) => texts.includes('Buy rice') && !texts.includes('Buy oat milk') && !texts.some((t) => t.startsWith('Chore '));
  await waitFor(async () => current(await rowTexts()));
  // Still so once the whole vault's answer is in.
  await new Promise((resolve) => setTimeout(resolve, 1500));
  const texts = await rowTexts();
  assert.ok(current(texts), texts.join(', '));
  assert.ok(texts.includes('Water plants'), 'the other notes keep their tasks');
});
