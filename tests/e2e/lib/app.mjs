// Starts the real application under WebKitWebDriver and hands a webdriverio session to a test.
import { spawn } from 'node:child_process';
import net from 'node:net';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { remote } from 'webdriverio';

export const APP = process.env.ORVELLE_APP ?? path.resolve(import.meta.dirname, '../../../build/release/orvelle');

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.unref();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

async function waitForPort(port, deadlineMs) {
  const until = Date.now() + deadlineMs;
  while (Date.now() < until) {
    const ok = await new Promise((resolve) => {
      const socket = net.connect(port, '127.0.0.1', () => {
        socket.end();
        resolve(true);
      });
      socket.on('error', () => resolve(false));
    });
    if (ok) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`WebKitWebDriver did not listen on ${port}`);
}

function childrenOf(pid) {
  const found = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (ppid === pid) found.push(Number(entry));
    } catch {
      // the process ended while we looked
    }
  }
  return found;
}

function alive(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2)[0] !== 'Z';
  } catch {
    return false;
  }
}

// A fresh home for each run, so settings and caches never leak between tests or into the user's.
export function freshHome() {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'orvelle-e2e-'));
  for (const sub of ['config', 'cache', 'data']) fs.mkdirSync(path.join(home, sub), { recursive: true });
  return home;
}

// Every wait's limit is stretched by this factor: a loaded two-core CI machine takes seconds for
// what takes milliseconds here. A wait that is met returns at once, so only failures take longer.
export const TIME_SCALE = Math.max(1, Number(process.env.ORVELLE_E2E_TIME_SCALE) || 3);

// ORVELLE_E2E_SLOW_WAITS=<ms> prints every wait that took longer, or ran out, with the line that
// waited: a wait that runs out and is caught costs its whole limit on every run.
const SLOW_WAITS = Number(process.env.ORVELLE_E2E_SLOW_WAITS) || 0;
async function traced(wait, limit) {
  if (!SLOW_WAITS) return wait();
  const started = Date.now();
  const site = new Error().stack.split('\n').find((line) => line.includes('/suites/')) ?? '(harness)';
  let outcome = 'met';
  try {
    return await wait();
  } catch (error) {
    outcome = 'ran out';
    throw error;
  } finally {
    const took = Date.now() - started;
    if (took >= SLOW_WAITS || outcome !== 'met') process.stderr.write(`slow wait: ${outcome} after ${took} of ${limit} ms ${site.trim()}\n`);
  }
}

// Under a heavy load WebKit's driver now and then answers an input action with a bare "unknown
// error" (its interaction dispatcher still busy with the last one): the action is sent again
// after a pause, a few times, before the error stands.
function resendRefusedActions(browser) {
  browser.overwriteCommand('performActions', async (original, actions) => {
    for (let attempt = 1; ; attempt++) {
      try {
        return await original(actions);
      } catch (error) {
        if (attempt >= 3 || !/unknown error when running "actions"/.test(String(error?.message))) throw error;
        process.stderr.write(`input action refused by the driver, sent again (${attempt})\n`);
        await new Promise((r) => setTimeout(r, 300 * attempt));
      }
    }
  });
}

function stretchWaits(browser) {
  // 5 s is the browser's own limit for a wait that names none.
  const stretched = (original, condition, options) => {
    const timeout = (options?.timeout ?? 5_000) * TIME_SCALE;
    return traced(() => original(condition, { ...options, timeout }), timeout);
  };
  browser.overwriteCommand('waitUntil', stretched);
  // The element waits go through the element's own waitUntil.
  browser.overwriteCommand('waitUntil', stretched, true);
}

const SHADER_CACHE = process.env.MESA_SHADER_CACHE_DIR ?? path.join(os.tmpdir(), `orvelle-e2e-shader-cache-${os.userInfo().uid}`);

export async function startApp({ home = freshHome(), args = [], binary = APP } = {}) {
  const firstPort = await freePort();
  const env = {
    ...process.env,
    ORVELLE_AUTOMATION: '1',
    HOME: home,
    XDG_CONFIG_HOME: path.join(home, 'config'),
    XDG_CACHE_HOME: path.join(home, 'cache'),
    XDG_DATA_HOME: path.join(home, 'data'),
    // The answers of the next native file dialogs, one line each (see tests/e2e/lib/ui.mjs).
    ORVELLE_DIALOG_ANSWERS: path.join(home, 'dialog-answers'),
    // The software renderer compiles its shaders again in every fresh cache folder, seconds of
    // processor time per start: all runs share one cache, which holds nothing of the app's.
    MESA_SHADER_CACHE_DIR: SHADER_CACHE,
  };
  // On a starved machine the application at times cannot reach the X server at its start, and
  // the driver then waits out its session limit: the start is tried again with a new driver.
  let driver;
  let driverLog = '';
  let browser;
  for (let attempt = 1; ; attempt++) {
    const port = attempt === 1 ? firstPort : await freePort();
    driver = spawn('WebKitWebDriver', [`--host=127.0.0.1`, `--port=${port}`], {
      env,
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    driverLog = '';
    let noDisplay = false;
    driver.stdout.on('data', (d) => (driverLog += d));
    driver.stderr.on('data', (d) => {
      driverLog += d;
      if (!noDisplay && /Cannot open the display/.test(driverLog)) {
        noDisplay = true;
        driver.kill('SIGKILL');
      }
    });
    // Benches read the application's log (ORVELLE_TRACE=1 lines) from this file.
    const logFile = process.env.ORVELLE_BENCH_TRACE;
    if (logFile) driver.stderr.on('data', (d) => fs.appendFileSync(logFile, d));
    await waitForPort(port, 10_000);
    try {
      browser = await remote({
        hostname: '127.0.0.1',
        port,
        path: '/',
        logLevel: 'error',
        connectionRetryCount: 0,
        capabilities: {
          'wdio:enforceWebDriverClassic': true,
          'webkitgtk:browserOptions': { binary, args },
        },
      });
      break;
    } catch (error) {
      const apps = childrenOf(driver.pid);
      driver.kill('SIGKILL');
      for (const pid of apps.filter(alive)) process.kill(pid, 'SIGKILL');
      if (!noDisplay || attempt >= 3) throw new Error(`session failed: ${error.message}\n${driverLog}`);
      process.stderr.write(`the application could not open the display, started again (${attempt})\n`);
      await new Promise((r) => setTimeout(r, 1_000 * attempt));
    }
  }
  stretchWaits(browser);
  resendRefusedActions(browser);
  const stop = async () => {
    // The driver does not take the application down with it, and a window the page closed
    // itself leaves no session to delete: end the application by its PID as well, or its
    // inherited pipes keep the test process waiting for ever.
    const apps = childrenOf(driver.pid);
    try {
      await browser.deleteSession();
    } catch {
      // the application may already be gone
    }
    driver.kill('SIGTERM');
    const until = Date.now() + 3_000;
    while (apps.some(alive) && Date.now() < until) await new Promise((r) => setTimeout(r, 50));
    for (const pid of apps.filter(alive)) process.kill(pid, 'SIGKILL');
    // A restart in the same home must not meet the old instance still holding its lock; a
    // killed process on a starved machine can take many seconds to be gone.
    const gone = Date.now() + 5_000 * TIME_SCALE;
    while (apps.some(alive) && Date.now() < gone) await new Promise((r) => setTimeout(r, 50));
    driver.stdout.destroy();
    driver.stderr.destroy();
  };
  return { browser, stop, home };
}

// Calls the core through the page's bridge and returns {ok, value} or {ok: false, err}. (Not
// `error`: webdriverio takes a script result with an `error` key for a driver failure.) The
// promise always resolves inside the page, so a refused call is a result, not a driver error.
export async function invoke(browser, cmd, args = {}) {
  return postRaw(browser, JSON.stringify({ cmd, args }));
}

// Sends a raw text to the bridge, with or without the page's token. Without it the text goes
// straight to the bridge's address, as a script that went around the injected object would.
export const BRIDGE_URL = 'orvelle://app/__orvelle_ipc__';
export async function postRaw(browser, text, { viaToken = true, headers = {} } = {}) {
  return browser.execute(
    (text, viaToken, headers, url) => {
      const post = viaToken
        ? (m) => window.__ORVELLE_IPC__.postMessage(m)
        : (m) => fetch(url, { method: 'POST', headers, body: m }).then((r) => r.text());
      return new Promise((resolve) => {
        let pending;
        try {
          pending = post(text);
        } catch (e) {
          resolve({ ok: false, err: String(e && e.message !== undefined ? e.message : e) });
          return;
        }
        pending.then(
          (t) => {
            const reply = JSON.parse(t);
            resolve('ok' in reply ? { ok: true, value: reply.ok } : { ok: false, err: reply.err });
          },
          (e) => resolve({ ok: false, err: 'rejected: ' + (e && e.message !== undefined ? e.message : String(e)) }),
        );
      });
    },
    text,
    viaToken,
    headers,
    BRIDGE_URL,
  );
}

export async function waitFor(fn, { timeout = 10_000, interval = 50 } = {}) {
  timeout *= TIME_SCALE;
  return traced(async () => {
    const until = Date.now() + timeout;
    let last;
    while (Date.now() < until) {
      last = await fn();
      if (last) return last;
      await new Promise((r) => setTimeout(r, interval));
    }
    throw new Error(`condition not met within ${timeout} ms (last: ${JSON.stringify(last)})`);
  }, timeout);
}
