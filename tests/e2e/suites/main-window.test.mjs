// The main window as a new user meets it: the setup screen, opening a folder through the
// (preset) folder dialog, the main page of that vault, and the start-up error of a vault whose
// folder is gone.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { APP, freshHome, invoke, startApp, waitFor } from '../lib/app.mjs';
import { spawn } from 'node:child_process';
import {
  clickButton,
  noteTitles,
  mainPage,
  makeVault,
  noteText,
  presetDialogAnswers,
  readSettings,
  screenshot,
  setupScreen,
  typeParagraphAtEnd,
  waitForStart,
  writeSettings,
} from '../lib/ui.mjs';

test('a first start shows the setup screen; the chosen folder opens and reopens', async () => {
  const home = freshHome();
  const vault = makeVault(path.join(home, 'My Notes'), {
    'Alpha.md': noteText('Alpha', 'First note.'),
    'Projects/Plan.md': noteText('Plan', 'Steps.'),
  });
  let app = await startApp({ home });
  try {
    await waitForStart(app.browser);
    assert.ok(await (await setupScreen(app.browser)).isDisplayed());
    await screenshot(app.browser, 'setup-light');
    presetDialogAnswers(home, vault);
    await clickButton(app.browser, 'Open Notes Folder');
    await (await mainPage(app.browser)).waitForExist({ timeout: 10_000 });
    assert.equal(await (await setupScreen(app.browser)).isExisting(), false);
    assert.deepEqual(await noteTitles(app.browser, 2), ['Alpha', 'Plan']);
    await screenshot(app.browser, 'main-light');
    assert.ok(fs.existsSync(path.join(vault, '.orvelle')), 'the vault got its hidden folder');
    assert.equal(readSettings(home).active_vault, vault);
  } finally {
    await app.stop();
  }

  app = await startApp({ home });
  try {
    await waitForStart(app.browser);
    await (await mainPage(app.browser)).waitForExist({ timeout: 10_000 });
    assert.equal(await (await setupScreen(app.browser)).isExisting(), false);
  } finally {
    await app.stop();
  }
});

test('a cancelled folder dialog leaves the setup screen as it was', async () => {
  const home = freshHome();
  const app = await startApp({ home });
  try {
    await waitForStart(app.browser);
    presetDialogAnswers(home, '');
    await clickButton(app.browser, 'Open Notes Folder');
    await app.browser.pause(300);
    assert.ok(await (await setupScreen(app.browser)).isDisplayed());
    assert.equal(await (await app.browser.$('.vault-setup .error')).isExisting(), false);
  } finally {
    await app.stop();
  }
});

test('a saved vault whose folder is gone shows the start-up error; removing it keeps the files', async () => {
  const home = freshHome();
  const gone = path.join(home, 'Gone');
  const kept = makeVault(path.join(home, 'Kept'), { 'Note.md': noteText('Note') });
  writeSettings(home, {
    theme: 'dark',
    active_vault: gone,
    vaults: [
      { path: gone, name: 'Gone' },
      { path: kept, name: 'Kept' },
    ],
  });
  const app = await startApp({ home });
  try {
    await waitForStart(app.browser);
    const error = await app.browser.$('.vault-setup .error');
    await error.waitForDisplayed({ timeout: 10_000 });
    assert.match(await error.getText(), /^Could not open the last vault: /);
    await screenshot(app.browser, 'setup-dark');
    assert.equal(await (await app.browser.$('button=Back')).isExisting(), false);

    const rows = await app.browser.$$('.vault-row');
    assert.equal(rows.length, 2);
    await rows[0].moveTo();
    await (await rows[0].$('button[aria-label="Remove from list"]')).click();
    await app.browser.waitUntil(async () => (await app.browser.$$('.vault-row')).length === 1, {
      timeout: 5000,
    });
    assert.match(await (await app.browser.$('.vault-row')).getText(), /Kept/);
    assert.deepEqual(
      readSettings(home).vaults.map((v) => v.path),
      [kept],
    );
    assert.ok(fs.existsSync(path.join(kept, 'Note.md')), 'the files of a vault stay');
  } finally {
    await app.stop();
  }
});

// Two saved vaults, each set up by the core once, with its own layout in state.json.
async function twoVaults(home) {
  const one = makeVault(path.join(home, 'One'), { 'First.md': noteText('First') });
  const two = makeVault(path.join(home, 'Two'), { 'Second.md': noteText('Second') });
  writeSettings(home, { theme: 'dark', restore_last_session: true });
  // Both are opened as a person would: the setup screen, then "Add vault…" in the switcher.
  const setup = await startApp({ home });
  try {
    await waitForStart(setup.browser);
    presetDialogAnswers(home, two, one);
    await clickButton(setup.browser, 'Open Notes Folder');
    await noteTitles(setup.browser, 1);
    await (await setup.browser.$('.vault-trigger')).click();
    await (await setup.browser.$('.vault-item*=Add vault')).click();
    await setup.browser.waitUntil(async () => (await noteTitles(setup.browser, 1))[0] === 'First', {
      timeout: 10_000,
    });
  } finally {
    await setup.stop();
  }
  for (const [vault, width, view] of [
    [one, 250, 'all'],
    [two, 330, 'trash'],
  ]) {
    const file = path.join(vault, '.orvelle', 'state.json');
    const state = JSON.parse(fs.readFileSync(file, 'utf8'));
    fs.writeFileSync(file, JSON.stringify({ ...state, sidebar_width: width, notelist_width: 260, last_view_mode: view }));
  }
  assert.equal(readSettings(home).active_vault, one);
  return { one, two };
}

const sidebarWidth = (browser) =>
  browser.execute(() => Math.round(document.querySelector('.sidebar-panel').getBoundingClientRect().width));

test('the switcher moves between saved vaults with the notes and layout of each', async () => {
  const home = freshHome();
  await twoVaults(home);
  const app = await startApp({ home });
  try {
    await waitForStart(app.browser);
    assert.deepEqual(await noteTitles(app.browser, 1), ['First']);
    assert.equal(await sidebarWidth(app.browser), 250);
    await screenshot(app.browser, 'main-dark');

    await (await app.browser.$('.vault-trigger')).click();
    await (await app.browser.$('.vault-item-name=Two')).waitForDisplayed();
    await (await app.browser.$('.vault-item-name=Two')).click();

    await app.browser.waitUntil(
      () => app.browser.execute((two) => document.querySelector('.main-page')?.dataset.vault === two, path.join(home, 'Two')),
      { timeout: 10_000, timeoutMsg: 'the main page of the second vault did not show' },
    );
    await app.browser.waitUntil(async () => (await sidebarWidth(app.browser)) === 330, { timeout: 5000 });
    assert.equal(readSettings(home).active_vault, path.join(home, 'Two'));

    await (await app.browser.$('.vault-trigger')).click();
    await (await app.browser.$('.vault-item-name=One')).click();
    await app.browser.waitUntil(async () => (await sidebarWidth(app.browser)) === 250, { timeout: 10_000 });
    assert.deepEqual(await noteTitles(app.browser, 1), ['First']);
  } finally {
    await app.stop();
  }
});

test('outside writes reach the list, and a burst refreshes it only a few times', async () => {
  const home = freshHome();
  const { one } = await twoVaults(home);
  const app = await startApp({ home });
  try {
    await waitForStart(app.browser);
    await noteTitles(app.browser, 1);
    fs.writeFileSync(path.join(one, 'Outside.md'), noteText('Outside'));
    await noteTitles(app.browser, 2);

    const counted = Number(await (await mainPage(app.browser)).getAttribute('data-list-refreshes'));
    for (let i = 0; i < 200; i++) fs.writeFileSync(path.join(one, `Burst ${i}.md`), noteText(`Burst ${i}`));
    // The list draws only the rows in view: wait for the last note to arrive, then for quiet.
    await app.browser.waitUntil(
      async () => (await noteTitles(app.browser, 2)).length > 2 &&
        (await app.browser.execute(() => document.querySelector('.note-row')?.textContent ?? '')).includes('Burst'),
      { timeout: 15_000 },
    );
    await app.browser.pause(1500);
    const refreshes = Number(await (await mainPage(app.browser)).getAttribute('data-list-refreshes')) - counted;
    console.log(`list refreshes for 200 outside writes: ${refreshes}`);
    assert.ok(refreshes >= 1 && refreshes <= 5, `refreshes: ${refreshes}`);
  } finally {
    await app.stop();
  }
});

test('a second launch with a Markdown file brings the note up in the running window', async () => {
  const home = freshHome();
  const { one } = await twoVaults(home);
  const app = await startApp({ home });
  try {
    await waitForStart(app.browser);
    await noteTitles(app.browser, 1);
    const file = path.join(one, 'First.md');
    const env = { ...process.env, HOME: home, XDG_CONFIG_HOME: path.join(home, 'config'),
      XDG_CACHE_HOME: path.join(home, 'cache'), XDG_DATA_HOME: path.join(home, 'data') };
    const code = await new Promise((resolve) => spawn(APP, [file], { env, stdio: 'ignore' }).on('exit', resolve));
    assert.equal(code, 0);
    await app.browser.waitUntil(
      () => app.browser.execute(() => document.querySelector('.editor-slot')?.dataset.openNote ?? ''),
      { timeout: 10_000 },
    );
    const open = await app.browser.execute(() => document.querySelector('.editor-slot').dataset.openNote);
    assert.equal(open, file);
    const pending = await app.browser.execute(() =>
      window.__ORVELLE_IPC__.postMessage(JSON.stringify({ cmd: 'get_pending_open_file', args: {} })),
    );
    assert.equal(JSON.parse(pending).ok, null, 'the request was acknowledged');
  } finally {
    await app.stop();
  }
});

// The editor's code arrives after the first rows: a note pressed in the frame its row appears
// waits for it, then opens, takes typing and saves it, in either theme.
for (const theme of ['light', 'dark']) {
  test(`a note pressed as the first row appears opens and saves what is typed (${theme})`, async () => {
    const home = freshHome();
    const plan = noteText('Plan', 'First line of the plan.');
    const later = noteText('Later', 'Another note.');
    const vault = makeVault(path.join(home, 'Notes'), { 'Plan.md': plan, 'Later.md': later });
    fs.mkdirSync(path.join(vault, '.orvelle'));
    fs.writeFileSync(path.join(vault, '.orvelle', 'config.json'), '{}');
    writeSettings(home, { vaults: [{ path: vault, name: 'Notes' }], active_vault: vault, theme });
    // The newest note comes first.
    fs.utimesSync(path.join(vault, 'Later.md'), new Date('2024-01-01'), new Date('2024-01-01'));
    const app = await startApp({ home });
    const b = app.browser;
    try {
      await waitForStart(b);
      await b.setTimeout({ script: 30_000 });
      const pressed = await b.executeAsync((done) => {
        const look = () => {
          const row = document.querySelector('.note-list .note-row');
          if (!row) return requestAnimationFrame(look);
          const editorThere = document.querySelector('.editor-pane') !== null;
          row.click();
          done({ title: row.querySelector('.note-title')?.textContent.trim(), editorThere });
        };
        look();
      });
      assert.equal(pressed.title, 'Plan');
      await b.waitUntil(async () => (await (await b.$('.editor-title')).getValue()) === 'Plan', {
        timeout: 15_000,
        timeoutMsg: `the note did not open (the editor was ${pressed.editorThere ? '' : 'not '}there)`,
      });
      const file = path.join(vault, 'Plan.md');
      await typeParagraphAtEnd(b, file, 'Typed at once.');
      const text = fs.readFileSync(file, 'utf8');
      assert.ok(text.endsWith('# Plan\n\nFirst line of the plan.\n\nTyped at once.\n'), text);
      assert.ok(text.startsWith('---\nid: plan\ntitle: Plan\n'), text);
      assert.equal(fs.readFileSync(path.join(vault, 'Later.md'), 'utf8'), later);
      await waitFor(async () => !(await (await b.$('.state-label.unsaved')).isExisting()));
      await screenshot(b, `startup-note-opened-${theme}`);
    } finally {
      await app.stop();
    }
  });
}

test('the close button ends the application without a tray', async () => {
  const home = freshHome();
  await twoVaults(home);
  const app = await startApp({ home });
  try {
    await waitForStart(app.browser);
    await noteTitles(app.browser, 1);
    const pid = await appPid(home);
    assert.ok(pid);
    try {
      await (await app.browser.$('.titlebar-controls button[aria-label="Close"]')).click();
    } catch {
      // The window may be gone before the driver hears the click end.
    }
    await waitUntilGone(pid);
  } finally {
    await app.stop();
  }
});

async function appPid(home) {
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (fs.realpathSync(`/proc/${entry}/exe`) !== fs.realpathSync(APP)) continue;
      if (fs.readFileSync(`/proc/${entry}/environ`, 'utf8').split('\0').includes(`HOME=${home}`)) return Number(entry);
    } catch {
      // gone meanwhile
    }
  }
  return null;
}

async function waitUntilGone(pid) {
  const until = Date.now() + 10_000;
  while (Date.now() < until) {
    try {
      const state = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1]?.[0];
      if (state === 'Z') return;
    } catch {
      return;
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`process ${pid} still runs`);
}
