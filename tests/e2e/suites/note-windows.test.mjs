// Note windows in the real application: opened from the note list, edited there, closed with the
// window manager's close and found saved; one window per note; and a window whose web process
// died or hangs still closes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { freshHome, waitFor } from '../lib/app.mjs';
import { makeVault, noteText, openRowInNewWindow, presetDialogAnswers, screenshot, startOnVault, writeSettings } from '../lib/ui.mjs';

const noteRowByTitle = (title) =>
  `//div[contains(@class,"note-row")][.//span[contains(@class,"note-title") and normalize-space(.)="${title}"]]`;

// WebKitWebDriver sends no context-menu event for a secondary-button click: raise it at the row.
async function openInNewWindow(b, title) {
  const row = await b.$(noteRowByTitle(title));
  await row.waitForDisplayed({ timeout: 10_000 });
  await openRowInNewWindow(b, row);
}

// The WebKitWebProcess children of the application.
function webProcesses(appPid) {
  const found = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      const name = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
      if (ppid === appPid && name.startsWith('WebKitWebProces')) found.push(Number(entry));
    } catch {
      // gone meanwhile
    }
  }
  return found;
}

function applicationPid(home) {
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const environ = fs.readFileSync(`/proc/${entry}/environ`, 'utf8');
      const cmd = fs.readFileSync(`/proc/${entry}/cmdline`, 'utf8');
      if (environ.includes(`HOME=${home}\0`) && cmd.split('\0')[0].endsWith('/orvelle')) return Number(entry);
    } catch {
      // not ours
    }
  }
  throw new Error('the application process was not found');
}

async function setUp(notes, { theme = 'light' } = {}) {
  const home = freshHome();
  const vault = makeVault(path.join(home, 'Notes'), notes);
  writeSettings(home, { theme });
  const app = await startOnVault(home, vault);
  return { home, vault, app, b: app.browser, main: await app.browser.getWindowHandle() };
}

// Opens the note's window from the list and switches the session to it.
async function openNoteWindow(ctx, title) {
  const before = new Set(await ctx.b.getWindowHandles());
  await openInNewWindow(ctx.b, title);
  const handle = await waitFor(async () => (await ctx.b.getWindowHandles()).find((h) => !before.has(h)));
  await ctx.b.switchToWindow(handle);
  await ctx.b.$('.note-window .ProseMirror').waitForExist({ timeout: 10_000 });
  return handle;
}

async function labels(b) {
  return b.executeAsync((done) =>
    window.__ORVELLE_IPC__
      .postMessage(JSON.stringify({ cmd: 'plugin:window|get_all_windows', args: {} }))
      .then((t) => done(JSON.parse(t).ok)),
  );
}

test('a note edited in its own window is saved when the window manager closes it', async () => {
  const ctx = await setUp({ 'Alpha.md': noteText('Alpha', 'First line.'), 'Beta.md': noteText('Beta', 'Other.') });
  const { b, vault } = ctx;
  try {
    await openNoteWindow(ctx, 'Alpha');
    assert.equal(await b.execute(() => document.querySelector('.nw-title')?.textContent), 'Alpha');
    assert.equal(await b.getTitle(), 'Orvelle');
    await (await b.$('.note-window .ProseMirror')).click();
    await b.keys(['Control', 'End']);
    await b.keys(['Control']);
    await b.keys(['Enter']);
    for (const ch of 'Typed in its window') await b.keys(ch);
    // The edit is not on disk yet: the close must save it.
    await waitFor(() => b.execute(() => !!document.querySelector('.nw-dirty')));
    assert.ok(!fs.readFileSync(path.join(vault, 'Alpha.md'), 'utf8').includes('Typed in its window'));
    await screenshot(b, 'note-window-light');

    // The window manager's close, as the window button asks for it.
    await b.execute(() => void window.__ORVELLE_IPC__.postMessage(JSON.stringify({ cmd: 'plugin:window|close', args: {} })));
    await waitFor(async () => (await b.switchToWindow(ctx.main), (await labels(b)).length === 1), { timeout: 10_000 });
    assert.match(fs.readFileSync(path.join(vault, 'Alpha.md'), 'utf8'), /Typed in its window/);
  } finally {
    await ctx.app.stop();
  }
});

test('opening the same note again brings its window forward instead of a second one', async () => {
  const ctx = await setUp({ 'Alpha.md': noteText('Alpha', 'Text.') }, { theme: 'dark' });
  const { b } = ctx;
  try {
    const first = await openNoteWindow(ctx, 'Alpha');
    await screenshot(b, 'note-window-dark');
    await b.switchToWindow(ctx.main);
    await openInNewWindow(b, 'Alpha');
    await b.pause(800);
    assert.deepEqual((await b.getWindowHandles()).length, 2);
    const open = await labels(b);
    assert.equal(open.filter((l) => l.startsWith('note-')).length, 1);

    // Once it is closed with its own button, a new request opens a new window.
    await b.switchToWindow(first);
    await (await b.$('.nw-controls button[aria-label="Close"]')).click();
    await b.switchToWindow(ctx.main);
    await waitFor(async () => (await labels(b)).length === 1);
    await openInNewWindow(b, 'Alpha');
    const again = await waitFor(async () => (await labels(b)).find((l) => l.startsWith('note-')));
    assert.ok(!open.includes(again), 'a fresh label');
  } finally {
    await ctx.app.stop();
  }
});

// The titles of the X windows on the display (the session's own view of them dies with a page).
function windowTitles() {
  const tree = execFileSync('xwininfo', ['-root', '-tree'], { encoding: 'utf8' });
  return [...tree.matchAll(/^\s*0x[0-9a-f]+ "([^"]*)"/gm)].map((m) => m[1]);
}

test('a note window whose web process was killed still closes', async () => {
  const ctx = await setUp({ 'Alpha.md': noteText('Alpha', 'Text.') });
  const { b, home } = ctx;
  try {
    const pid = applicationPid(home);
    const before = new Set(webProcesses(pid));
    await openNoteWindow(ctx, 'Alpha');
    const [noteProcess] = webProcesses(pid).filter((p) => !before.has(p));
    assert.ok(noteProcess, 'the note window has a web process of its own');
    await b.switchToWindow(ctx.main);
    const label = (await labels(b)).find((l) => l.startsWith('note-'));
    assert.ok(windowTitles().includes('Alpha - Orvelle'));
    // The page stops answering, a close request arrives, then its process dies: the window goes.
    // Should the "not responding" dialog come first on a slow machine, it is answered "wait":
    // only the crash itself may close the window.
    presetDialogAnswers(home, 'wait');
    process.kill(noteProcess, 'SIGSTOP');
    await closeFromCore(b, label);
    await new Promise((r) => setTimeout(r, 300));
    process.kill(noteProcess, 'SIGKILL');
    // WebDriver ends its session when a page it knows crashes, so the display is asked instead.
    await waitFor(() => !windowTitles().includes('Alpha - Orvelle'), { timeout: 10_000 });
    assert.ok(windowTitles().includes('Orvelle'), 'the main window lives on');
  } finally {
    await ctx.app.stop();
  }
});

test('a note window whose page hangs closes once the user chooses to close anyway', async () => {
  const ctx = await setUp({ 'Alpha.md': noteText('Alpha', 'Text.') });
  const { b, home } = ctx;
  let stopped = null;
  try {
    const pid = applicationPid(home);
    const before = new Set(webProcesses(pid));
    await openNoteWindow(ctx, 'Alpha');
    [stopped] = webProcesses(pid).filter((p) => !before.has(p));
    assert.ok(stopped);
    await b.switchToWindow(ctx.main);
    // The "not responding" dialog answers "close" once it is shown.
    presetDialogAnswers(home, 'close');
    process.kill(stopped, 'SIGSTOP');
    const label = (await labels(b)).find((l) => l.startsWith('note-'));
    await closeFromCore(b, label);
    await b.pause(1000);
    assert.equal((await labels(b)).length, 2, 'a slow page gets its time first');
    await waitFor(async () => (await labels(b)).length === 1, { timeout: 10_000 });
    assert.equal(fs.readFileSync(path.join(home, 'dialog-answers'), 'utf8'), '', 'the dialog was asked');
  } finally {
    if (stopped) {
      try {
        process.kill(stopped, 'SIGKILL');
      } catch {
        // already gone
      }
    }
    await ctx.app.stop();
  }
});

// A close request for another window by its label, the request the tray's quit sends each window
// (Xvfb runs no window manager whose close button a test could press).
async function closeFromCore(b, label) {
  const reply = await b.executeAsync((label, done) => {
    window.__ORVELLE_IPC__
      .postMessage(JSON.stringify({ cmd: 'plugin:window|close', args: { label } }))
      .then((t) => done(JSON.parse(t)));
  }, label);
  assert.ok('ok' in reply, JSON.stringify(reply));
}
