// The real application ends promptly when its window goes while command tasks are still running
// and queued: the exit code is the loop's, no queued task starts, and every state file is whole.
// Run by CTest under Xvfb (not by the e2e runner): node full_queue_exit.mjs, with ORVELLE_APP.
// Prints the time from the end of the event loop to the end of the process.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

process.env.TZ = 'UTC'; // the application's log times then read as UTC
if (!fs.existsSync(new URL('../node_modules/webdriverio', import.meta.url))) {
  console.log('tests/e2e has no node_modules (npm ci there): not run');
  process.exit(process.env.CI === 'true' ? 1 : 77);
}
const realApp = process.env.ORVELLE_APP;
assert.ok(realApp && fs.existsSync(realApp), 'ORVELLE_APP names the application');

// The driver starts the application itself; a wrapper keeps its exit code, exit time and log.
// The library reads ORVELLE_APP when it loads, so it is loaded once the wrapper is named.
const home = fs.mkdtempSync(path.join(os.tmpdir(), 'orvelle-exit-'));
for (const sub of ['config', 'cache', 'data']) fs.mkdirSync(path.join(home, sub), { recursive: true });
const wrapper = path.join(home, 'orvelle-wrapper.sh');
fs.writeFileSync(
  wrapper,
  `#!/bin/sh\n"${realApp}" "$@" 2>"${home}/app.log"\ncode=$?\n` +
    `date +%s%3N >"${home}/exit-time"\necho "$code" >"${home}/exit-code"\nexit "$code"\n`,
  { mode: 0o755 },
);
process.env.ORVELLE_APP = wrapper;
const { startApp, invoke, waitFor } = await import('../lib/app.mjs');

// Enough notes that counting them keeps tasks busy while the window closes.
const vault = path.join(home, 'Notes');
fs.mkdirSync(vault, { recursive: true });
for (let i = 0; i < 5000; i++) {
  fs.writeFileSync(path.join(vault, `Note ${i}.md`), `# Note ${i}\n\n${'Some words to list. '.repeat(20)}\n`);
}
const settings = path.join(home, 'config', 'orvelle');
fs.mkdirSync(settings, { recursive: true, mode: 0o700 });
fs.writeFileSync(path.join(settings, 'config.json'), JSON.stringify({ vaults: [{ path: vault, name: 'Notes' }] }));

const app = await startApp({ home });
try {
  await waitFor(() => app.browser.execute(() => document.readyState === 'complete' && !!window.__ORVELLE_IPC__));
  const opened = await invoke(app.browser, 'open_vault', { path: vault, requireExisting: false, expected: null });
  assert.equal(opened.ok, true, opened.err);

  // Hundreds of vault counts (small answers, so the page's messages arrive faster than the
  // tasks end) and state saves (each under the vault's write lock, so they wait in
  // line), then the close, all in one go: the loop ends with a full queue. Sent a moment after
  // the driver's call returns, since the window is gone before any answer could come back.
  await app.browser.execute((vault) => {
    const post = (cmd, args) => window.__ORVELLE_IPC__.postMessage(JSON.stringify({ cmd, args })).catch(() => {});
    setTimeout(() => {
      for (let i = 0; i < 400; i++) {
        post('get_vault_stats', {});
        post('save_vault_state', {
          vaultPath: vault,
          vaultState: { sidebar_width: 220, notelist_width: 280, sidebar_collapsed: false, last_open_note: `Note ${i}.md` },
        });
      }
      post('complete_window_close', {});
    }, 100);
  }, vault);

  await waitFor(() => fs.existsSync(path.join(home, 'exit-code')), { timeout: 30_000, interval: 20 });
} finally {
  await app.stop();
}

const log = fs.readFileSync(path.join(home, 'app.log'), 'utf8');
const code = Number(fs.readFileSync(path.join(home, 'exit-code'), 'utf8'));
assert.equal(code, 0, `exit code ${code}\n${log}`);
assert.doesNotMatch(log, /AddressSanitizer|runtime error|LeakSanitizer/, log);

const ended = log.match(/^\[(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3})\] \[info\] \[app_lib\] The event loop ended$/m);
assert.ok(ended, `no end of the event loop in the log\n${log}`);
const dropped = log.match(/(\d+) queued command task\(s\) were not started at exit/);
// The tasks sometimes all finish before the close is handled; the exit is then still checked,
// without queued tasks, and the run says so.
if (!dropped) console.log('warning: the queue was empty when the loop ended; no queued task was dropped');
const exitMs = Number(fs.readFileSync(path.join(home, 'exit-time'), 'utf8')) - Date.parse(`${ended[1].replace(' ', 'T')}Z`);
console.log(`exit ${exitMs} ms after the event loop ended; ${dropped ? dropped[1] : 0} queued task(s) never started`);
// A generous bound: the exit is designed to take under a second.
assert.ok(exitMs < 5000, `the process took ${exitMs} ms to end`);

// Writes in flight finished and refused ones never began: the state file is whole and no
// temporary file is left beside it.
const hidden = path.join(vault, '.orvelle');
const state = JSON.parse(fs.readFileSync(path.join(hidden, 'state.json'), 'utf8'));
assert.match(state.last_open_note, /^Note \d+\.md$/);
// A write still in flight when the exit deadline passes leaves its temporary file, which the
// next opening of the vault sweeps; the log then says so. Otherwise nothing is left.
const leftovers = fs.readdirSync(hidden).filter((name) => name.startsWith('.orvelle-'));
const inFlight = log.match(/(\d+) file write\(s\) were still in flight at exit/);
if (inFlight) {
  assert.ok(leftovers.length <= Number(inFlight[1]), `${leftovers} left for ${inFlight[1]} write(s)`);
  assert.ok(leftovers.every((name) => /^\.orvelle-save-[A-Za-z0-9]{6}$/.test(name)), String(leftovers));
} else {
  assert.deepEqual(leftovers, []);
}
// The ending web process may still be writing its shader cache; a leftover folder fails nothing.
try {
  fs.rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
} catch {}
