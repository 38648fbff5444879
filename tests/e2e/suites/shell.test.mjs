// Single instance, the pending open-file queue and the close protocol, with real processes: a
// later launch hands its command line to the running application and exits.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { APP, freshHome, startApp, invoke, waitFor } from '../lib/app.mjs';

// The environment startApp gives the application, so a later launch finds the same instance.
function appEnv(home) {
  return {
    ...process.env,
    HOME: home,
    XDG_CONFIG_HOME: path.join(home, 'config'),
    XDG_CACHE_HOME: path.join(home, 'cache'),
    XDG_DATA_HOME: path.join(home, 'data'),
  };
}

// Runs a later launch and resolves with its exit code; it must end by itself, quickly.
function laterLaunch(home, args, cwd = home) {
  return new Promise((resolve, reject) => {
    const child = spawn(APP, args, { cwd, env: appEnv(home), stdio: ['ignore', 'ignore', 'pipe'] });
    let stderr = '';
    child.stderr.on('data', (d) => (stderr += d));
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error(`the later launch did not end: ${stderr}`));
    }, 10_000);
    child.on('exit', (code) => {
      clearTimeout(timer);
      resolve({ code, stderr });
    });
  });
}

// The application's own process: the one whose HOME is this test's home.
function appPids(home) {
  const pids = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (fs.realpathSync(`/proc/${entry}/exe`) !== fs.realpathSync(APP)) continue;
      const environ = fs.readFileSync(`/proc/${entry}/environ`, 'utf8').split('\0');
      const state = fs.readFileSync(`/proc/${entry}/stat`, 'utf8').split(') ')[1]?.[0];
      if (environ.includes(`HOME=${home}`) && state !== 'Z') pids.push(Number(entry));
    } catch {
      // the process ended while we looked
    }
  }
  return pids;
}

// The page's own modules install the event entry point when they load, which may be after the
// document is complete: wait for the page root to finish starting.
async function pageReady(browser) {
  await waitFor(() => browser.execute(() => !!window.__ORVELLE_IPC__ && !!document.documentElement.dataset.orvelleReady));
}

// Records every event the core sends to the page, and keeps the interface out of the way so the
// queue is only ever taken by the test.
async function recordEvents(browser) {
  await browser.execute(() => {
    window.__seenEvents = [];
    window.__ORVELLE_EVENT__ = (name, payload) => window.__seenEvents.push([name, payload]);
  });
}

// Sends a command a moment after the driver's call returns: the window may be gone before any
// answer could arrive.
async function fire(browser, cmd) {
  await browser.execute((cmd) => {
    setTimeout(() => {
      window.__ORVELLE_IPC__.postMessage(JSON.stringify({ cmd, args: {} })).catch(() => {});
    }, 100);
  }, cmd);
}

test('a later launch with a Markdown path queues it in the running application', async () => {
  const app = await startApp();
  try {
    await pageReady(app.browser);
    await recordEvents(app.browser);
    const notes = path.join(app.home, 'notes');
    fs.mkdirSync(notes);
    fs.writeFileSync(path.join(notes, 'todo.md'), '# Todo\n');
    fs.writeFileSync(path.join(notes, 'next.md'), '# Next\n');

    const later = await laterLaunch(app.home, ['--verbose', 'todo.md', 'next.md'], notes);
    assert.equal(later.code, 0, later.stderr);
    const events = await waitFor(() => app.browser.execute(() => window.__seenEvents.length > 0 && window.__seenEvents));
    assert.deepEqual(events, [['open-file-pending', 'null']]);

    const todo = path.join(notes, 'todo.md');
    assert.deepEqual(await invoke(app.browser, 'get_pending_open_file'), { ok: true, value: { id: 1, path: todo } });
    assert.deepEqual(await invoke(app.browser, 'get_pending_open_file'), { ok: true, value: { id: 1, path: todo } });
    assert.deepEqual(await invoke(app.browser, 'ack_pending_open_file', { id: 1 }), { ok: true, value: null });
    assert.deepEqual(await invoke(app.browser, 'ack_pending_open_file', { id: 1 }), {
      ok: false,
      err: 'File-open request is no longer pending',
    });
    assert.deepEqual(await invoke(app.browser, 'get_pending_open_file'), { ok: true, value: null });

    // A file that is gone by the time the interface asks does not hold back the next one.
    assert.equal((await laterLaunch(app.home, [path.join(notes, 'missing.md')])).code, 0);
    assert.equal((await laterLaunch(app.home, [path.join(notes, 'next.md')])).code, 0);
    assert.deepEqual(await invoke(app.browser, 'get_pending_open_file'), {
      ok: true,
      value: { id: 3, path: path.join(notes, 'next.md') },
    });

    // Without arguments a later launch only brings the window forward.
    assert.equal((await laterLaunch(app.home, [])).code, 0);
    assert.equal(appPids(app.home).length, 1, 'still one instance');
  } finally {
    await app.stop();
  }
});

test('completing the close of the main window without a tray ends the application', async () => {
  const app = await startApp();
  try {
    await pageReady(app.browser);
    assert.equal(appPids(app.home).length, 1);
    await fire(app.browser, 'complete_window_close');
    await waitFor(() => appPids(app.home).length === 0, { timeout: 10_000 });
  } finally {
    await app.stop();
  }
});

test('a tray nobody shows is created without harm and closing does not hide to it', async () => {
  const home = freshHome();
  fs.mkdirSync(path.join(home, 'config', 'orvelle'), { recursive: true });
  fs.writeFileSync(
    path.join(home, 'config', 'orvelle', 'config.json'),
    JSON.stringify({ show_tray_icon: true, close_to_tray: true }),
  );
  // No status-notifier host: a window hidden to the icon could never come back. A bus that
  // cannot be reached keeps a desktop session's own panel out of the test.
  const bus = process.env.DBUS_SESSION_BUS_ADDRESS;
  process.env.DBUS_SESSION_BUS_ADDRESS = `unix:path=${path.join(home, 'no-bus')}`;
  let app;
  try {
    app = await startApp({ home });
  } finally {
    if (bus === undefined) delete process.env.DBUS_SESSION_BUS_ADDRESS;
    else process.env.DBUS_SESSION_BUS_ADDRESS = bus;
  }
  try {
    await pageReady(app.browser);
    assert.deepEqual(await invoke(app.browser, 'is_mobile_platform'), { ok: true, value: false });
    await fire(app.browser, 'complete_window_close');
    await waitFor(() => appPids(home).length === 0, { timeout: 10_000 });
  } finally {
    await app.stop();
  }
});
