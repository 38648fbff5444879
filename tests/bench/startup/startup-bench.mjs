#!/usr/bin/env node
// Start-up figure: wall time from spawning the application to its log line saying the main page
// has loaded (its scripts have run), and the core's resident memory at that moment.
// Run under a display, e.g.: xvfb-run -a node tests/bench/startup/startup-bench.mjs [app] [runs]
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const app = process.argv[2] ?? path.resolve(import.meta.dirname, '../../../build/release/orvelle');
const runs = Number(process.argv[3] ?? 10);

function once() {
  return new Promise((resolve, reject) => {
    const home = fs.mkdtempSync(path.join(os.tmpdir(), 'orvelle-bench-'));
    const env = { ...process.env, HOME: home, XDG_CONFIG_HOME: path.join(home, 'c'), XDG_CACHE_HOME: path.join(home, 'k') };
    const started = process.hrtime.bigint();
    const child = spawn(app, [], { env, stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error(`no start within 20 s:\n${out}`));
    }, 20_000);
    const onData = (d) => {
      out += d;
      const m = out.match(/Main page loaded (\d+) ms after start/);
      if (!m) return;
      const wallMs = Number(process.hrtime.bigint() - started) / 1e6;
      let rssKb = NaN;
      try {
        const status = fs.readFileSync(`/proc/${child.pid}/status`, 'utf8');
        rssKb = Number(status.match(/VmRSS:\s+(\d+) kB/)[1]);
      } catch {
        // the process ended meanwhile
      }
      clearTimeout(timer);
      child.kill('SIGKILL');
      fs.rmSync(home, { recursive: true, force: true });
      resolve({ wallMs, inAppMs: Number(m[1]), rssMb: rssKb / 1024 });
    };
    child.stdout.on('data', onData);
    child.stderr.on('data', onData);
  });
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

const results = [];
await once(); // warm the page cache; not counted
for (let i = 0; i < runs; ++i) results.push(await once());
const wall = results.map((r) => r.wallMs);
const rss = results.map((r) => r.rssMb);
console.log(`cores: ${os.cpus().length}, runs: ${runs}`);
console.log(`spawn to main page loaded: median ${median(wall).toFixed(0)} ms (min ${Math.min(...wall).toFixed(0)}, max ${Math.max(...wall).toFixed(0)})`);
console.log(`core resident memory then: median ${median(rss).toFixed(1)} MB (min ${Math.min(...rss).toFixed(1)}, max ${Math.max(...rss).toFixed(1)})`);
