// Runs the suite files side by side, each in a node test process under an X server of its own (a
// shared display would share the clipboard and the input focus). Every suite starts the
// application in a fresh home on free ports, so they do not meet otherwise. A file's output is
// printed, indented, once it ends; the closing lines are the counts of all files together.
//   node run-suites.mjs [suite files...]     ORVELLE_E2E_JOBS=<n> (default: a quarter of the processors, at least 2; 1 below 4)
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const here = import.meta.dirname;
// Suites that must not run beside another one: they run alone after the others.
const ALONE = new Set([]);

const files = process.argv.length > 2
  ? process.argv.slice(2).map((f) => path.resolve(f))
  : fs.readdirSync(path.join(here, 'suites'))
      .filter((f) => f.endsWith('.test.mjs'))
      .sort()
      .map((f) => path.join(here, 'suites', f));
// A suite file spends much of its time waiting on the window (saves after an idle pause, the
// application's start): two files at once kept two cores busy and ended sooner than one at a time.
// Below four processors the windows share them with the builds: one at a time keeps a start
// within its limits (two at a time on two cores, a start once took over 45 s).
const cores = os.availableParallelism();
const jobs = Math.max(1, Number(process.env.ORVELLE_E2E_JOBS) || (cores < 4 ? 1 : Math.max(2, Math.floor(cores / 4))));

// The longest file takes a few minutes on two busy cores.
const FILE_LIMIT_MS = 20 * 60_000;

const totals = new Map();
const failedFiles = [];
const failedTests = [];  // "file: test name — first line of its error", printed last

function runFile(file, slot) {
  return new Promise((resolve) => {
    const started = Date.now();
    // Each slot searches for a free display from its own number, so two starting at once do
    // not race for the same one.
    // A session bus of its own: without one, the first call on the bus starts one through X11
    // autolaunch, which once left an application waiting at its start for ever.
    const child = spawn(
      'dbus-run-session',
      ['--', 'xvfb-run', '-a', '-n', String(200 + slot * 20), '-s', '-screen 0 1400x1000x24',
        process.execPath, '--test', '--test-reporter=spec', file],
      { cwd: here, stdio: ['ignore', 'pipe', 'pipe'], detached: true },
    );
    // A file that hangs is stopped and fails, instead of holding the whole run.
    let overran = false;
    const limit = setTimeout(() => {
      overran = true;
      try {
        process.kill(-child.pid, 'SIGKILL');
      } catch {
        // already gone
      }
    }, FILE_LIMIT_MS);
    let out = '';
    // A test process that printed its closing counts but does not end (a handle left open) is
    // ended after a grace time; its counts then decide.
    let finishedButHung = false;
    let grace = null;
    const watch = () => {
      if (grace === null && /^ℹ duration_ms /m.test(out)) {
        grace = setTimeout(() => {
          finishedButHung = true;
          try {
            process.kill(-child.pid, 'SIGKILL');
          } catch {
            // already gone
          }
        }, 60_000);
      }
    };
    child.stdout.on('data', (d) => {
      out += d;
      watch();
    });
    child.stderr.on('data', (d) => (out += d));
    child.on('close', (code, signal) => {
      clearTimeout(limit);
      if (overran) out += `\n(the test file ran over ${FILE_LIMIT_MS / 60_000} minutes and was stopped)\n`;
      if (grace !== null) clearTimeout(grace);
      if (finishedButHung) {
        const count = (key) => Number(out.match(new RegExp(`^ℹ ${key} (\\d+)$`, 'm'))?.[1] ?? -1);
        code = count('fail') === 0 && count('cancelled') === 0 && count('pass') > 0 ? 0 : 1;
        out += '\n(the test process did not end after its last test and was stopped)\n';
      }
      for (const [, key, value] of out.matchAll(/^ℹ (\w+) ([\d.]+)$/gm)) {
        if (key !== 'duration_ms') totals.set(key, (totals.get(key) ?? 0) + Number(value));
      }
      const name = path.relative(here, file);
      const ok = code === 0;
      if (!ok) {
        failedFiles.push(name);
        // node's spec reporter repeats the failures after "✖ failing tests:"; keep each test's
        // name and the first line of what it threw.
        const tail = out.split(/^✖ failing tests:$/m)[1] ?? '';
        for (const [, test, error] of tail.matchAll(/^✖ (.+?)(?: \([\d.]+ms\))?\n\s*(.*)$/gm)) {
          failedTests.push(`${name}: ${test} — ${error.slice(0, 200)}`);
        }
        if (code !== 1 || failedTests.every((t) => !t.startsWith(name))) failedTests.push(`${name}: exit ${code ?? signal}`);
      }
      const seconds = ((Date.now() - started) / 1000).toFixed(0);
      process.stdout.write(
        `=== ${name} (${ok ? 'passed' : `FAILED, exit ${code ?? signal}`}, ${seconds} s)\n` +
          out.replace(/^/gm, '  ').trimEnd() + '\n',
      );
      resolve();
    });
  });
}

async function runAll(list, width) {
  const queue = [...list];
  await Promise.all(
    Array.from({ length: Math.min(width, queue.length) }, async (_, slot) => {
      while (queue.length > 0) await runFile(queue.shift(), slot);
    }),
  );
}

const started = Date.now();
await runAll(files.filter((f) => !ALONE.has(path.basename(f))), jobs);
await runAll(files.filter((f) => ALONE.has(path.basename(f))), 1);

if (failedFiles.length > 0) process.stdout.write(`failed files: ${failedFiles.join(', ')}\n`);
for (const key of ['tests', 'suites', 'pass', 'fail', 'cancelled', 'skipped', 'todo']) {
  process.stdout.write(`ℹ ${key} ${totals.get(key) ?? 0}\n`);
}
process.stdout.write(`ℹ duration_ms ${Date.now() - started}\n`);
for (const line of failedTests) process.stdout.write(`✖ ${line}\n`);
process.exit(failedFiles.length > 0 ? 1 : 0);
