#!/usr/bin/env node
// Big-note figures in the real window: open → editable for a 1 MB note, and keystroke → frame
// while typing in a 2 KB note, a 100 KB one and the 1 MB one. Several builds can be compared in one run, one after another:
//   cd tests/e2e && xvfb-run -a -s '-screen 0 1400x1000x24' \
//     node ../bench/bignote/bignote-bench.mjs [label=path/to/orvelle ...] [--runs N] [--keys N]
// Without a build named, ORVELLE_APP or the release build is used.
// For the 1 MB note it also prints where the page spent the load (its `editor:<step>` measures).
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { APP, freshHome, startApp } from "../../e2e/lib/app.mjs";
import {
  clickButton,
  mainPage,
  makeVault,
  presetDialogAnswers,
  waitForStart,
} from "../../e2e/lib/ui.mjs";
import { bigNote } from "./bigNote.mjs";
import { webCpuMs } from "../lib/figures.mjs";

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const at = args.indexOf(name);
  return at >= 0 ? Number(args.splice(at, 2)[1]) : fallback;
};
const RUNS = option("--runs", 5);
const KEYS = option("--keys", 50);
const builds = args.length
  ? args.map((arg) => {
      const at = arg.indexOf("=");
      return at > 0
        ? [arg.slice(0, at), path.resolve(arg.slice(at + 1))]
        : [arg, path.resolve(arg)];
    })
  : [["build", APP]];

const NOTES = { Million: 1_000_000, Hundred: 100_000, Small: 2_000 };
// The last line tells a fully loaded body from one still coming in.
const note = (title, size) =>
  `---\ntitle: ${title}\n---\n${bigNote(size)}\nEnd of ${title}.\n`;
const LOADED = (title) => `End of ${title}.`;

const sorted = (values) => [...values].sort((x, y) => x - y);
const quantile = (values, q) => {
  const s = sorted(values);
  return s[Math.min(s.length - 1, Math.floor(q * s.length))];
};
const list = (values) => values.map((v) => v.toFixed(0)).join(", ");

async function openNote(b, title) {
  await (await b.$(`.note-row*=${title}`)).click();
  await b.waitUntil(
    async () => (await (await b.$(".editor-title")).getValue()) === title,
    {
      timeout: 120_000,
    },
  );
}

// From the click on the row to the frame that shows a key typed into the note's first
// paragraph as soon as it is on screen and editable.
async function timeFirstKey(b, title) {
  await b.executeAsync((wanted, done) => {
    const check = () => {
      const pm = document.querySelector(".rich-editor .ProseMirror");
      if (
        document.querySelector(".editor-title")?.value === wanted &&
        pm?.getAttribute("contenteditable") === "true" &&
        pm.textContent.length > 1000
      )
        done();
      else requestAnimationFrame(check);
    };
    check();
  }, title);
  await (await b.$(".rich-editor .ProseMirror > p")).click();
  await b.keys("Q");
  return b.executeAsync((done) => {
    const check = () => {
      const first = document.querySelector(".rich-editor .ProseMirror > p");
      if (first?.textContent.includes("Q"))
        done(performance.now() - window.__benchOpen);
      else requestAnimationFrame(check);
    };
    check();
  });
}

// From the click on the row to the first frame where the note's body is in and takes keys.
async function timeOpen(b, title, { typeFirst = false } = {}) {
  await b.execute(() => {
    window.__benchOpen = null;
    document.addEventListener(
      "pointerdown",
      () => (window.__benchOpen = performance.now()),
      {
        capture: true,
        once: true,
      },
    );
  });
  await (await b.$(`.note-row*=${title}`)).click();
  const firstKey = typeFirst ? await timeFirstKey(b, title) : null;
  const times = await b.executeAsync((wanted, done) => {
    let firstText = null;
    const endsWith = (pm, last) => {
      for (
        let el = pm?.lastElementChild, n = 0;
        el && n < 3;
        el = el.previousElementSibling, n++
      )
        if (el.textContent === last) return true;
      return false;
    };
    const check = () => {
      const pane = document.querySelector(".rich-editor");
      const pm = pane?.querySelector(".ProseMirror");
      const shown = document.querySelector(".editor-title")?.value === wanted;
      if (shown && firstText === null && pm && pm.textContent.length > 1000)
        firstText = performance.now() - window.__benchOpen;
      const whole = endsWith(pm, `End of ${wanted}.`);
      if (
        shown &&
        whole &&
        pane?.dataset.loading === "false" &&
        pm?.getAttribute("contenteditable") === "true"
      ) {
        // This frame is laid out after its callbacks: lay it out now, so blocks the load
        // held back count in the time.
        void pm.offsetHeight;
        done({
          firstText: firstText ?? performance.now() - window.__benchOpen,
          editable: performance.now() - window.__benchOpen,
        });
      } else requestAnimationFrame(check);
    };
    check();
  }, title);
  // The load's own steps (webui/src/lib/editor/pane/loadMarks.ts), summed per step.
  const steps = await b.execute(() => {
    const sums = {};
    for (const m of performance.getEntriesByType("measure"))
      if (m.name.startsWith("editor:"))
        sums[m.name.slice(7)] = (sums[m.name.slice(7)] ?? 0) + m.duration;
    return sums;
  });
  return { ...times, firstKey, steps };
}

async function timeKeys(b, title) {
  await openNote(b, title);
  await b.waitUntil(
    async () =>
      b.execute(
        (last) =>
          document.querySelector(".rich-editor")?.dataset.loading === "false" &&
          [...(document.querySelector(".ProseMirror")?.children ?? [])]
            .slice(-3)
            .some((el) => el.textContent === last),
        LOADED(title),
      ),
    { timeout: 120_000 },
  );
  // Type into the middle of the note, in a paragraph.
  await b.execute(() => {
    const paragraphs = document.querySelectorAll(".ProseMirror > p");
    const target = paragraphs[Math.floor(paragraphs.length / 2)];
    target.scrollIntoView({ block: "center" });
  });
  const target = await b.$$(".ProseMirror > p");
  await target[Math.floor(target.length / 2)].click();
  await b.execute(() => {
    window.__latencies = [];
    const editor = document.querySelector(".ProseMirror");
    // The next note is shown in the same editor: its listeners would count each key again.
    for (const [type, listener, capture] of window.__benchKeyListeners ?? [])
      editor.removeEventListener(type, listener, capture);
    let keyAt = null;
    // From the key event's own time stamp to the frame that draws the change: the frame
    // requested after the input event runs just before that frame is painted.
    const onKey = (event) => {
      const stamp = event.timeStamp;
      keyAt =
        stamp > 0 && stamp <= performance.now() ? stamp : performance.now();
    };
    const onInput = () => {
      const start = keyAt;
      keyAt = null;
      if (start === null) return;
      requestAnimationFrame(() =>
        window.__latencies.push(performance.now() - start),
      );
    };
    window.__benchKeyListeners = [
      ["keydown", onKey, true],
      ["input", onInput, false],
    ];
    for (const [type, listener, capture] of window.__benchKeyListeners)
      editor.addEventListener(type, listener, capture);
  });
  const text = "the quick brown fox jumps over a lazy dog "
    .repeat(10)
    .slice(0, KEYS);
  const cpuBefore = webCpuMs();
  for (const ch of text) await b.keys(ch);
  await b.waitUntil(
    async () => (await b.execute(() => window.__latencies.length)) >= KEYS - 2,
    {
      timeout: 60_000,
    },
  );
  // Includes the page's share of the driver's own calls, the same for every build.
  const cpuPerKey = (webCpuMs() - cpuBefore) / KEYS;
  return { latencies: await b.execute(() => window.__latencies), cpuPerKey };
}

async function measure(label, binary) {
  const home = freshHome();
  const vault = makeVault(
    path.join(home, "Bench"),
    Object.fromEntries(
      Object.entries(NOTES).map(([title, size]) => [
        `${title}.md`,
        note(title, size),
      ]),
    ),
  );
  const app = await startApp({ home, binary });
  const b = app.browser;
  await b.setTimeout({ script: 600_000 });
  try {
    await waitForStart(b, 60_000);
    presetDialogAnswers(home, vault);
    await clickButton(b, "Open Notes Folder");
    await (await mainPage(b)).waitForExist({ timeout: 30_000 });
    await (await b.$(".note-row")).waitForExist({ timeout: 30_000 });
    const opens = [];
    for (let run = 0; run < RUNS; run++) {
      // Another note first, so each run is a real load.
      await openNote(b, "Small");
      await b.pause(500);
      opens.push(await timeOpen(b, "Million"));
    }
    // A key typed as soon as the note shows: with the load still running, or waiting for it.
    const keyed = [];
    for (let run = 0; run < RUNS; run++) {
      await openNote(b, "Small");
      await b.pause(500);
      keyed.push((await timeOpen(b, "Million", { typeFirst: true })).firstKey);
    }
    const editable = opens.map((o) => o.editable);
    const firstText = opens.map((o) => o.firstText);
    console.log(
      `${label}: 1 MB note, click → editable: median ${quantile(editable, 0.5).toFixed(0)} ms (runs ${list(editable)}); ` +
        `→ first text shown: median ${quantile(firstText, 0.5).toFixed(0)} ms`,
    );
    const names = [...new Set(opens.flatMap((o) => Object.keys(o.steps)))];
    if (names.length)
      console.log(
        `${label}: 1 MB note, the load's steps (median ms): ` +
          names
            .map((n) => `${n} ${quantile(opens.map((o) => o.steps[n] ?? 0), 0.5).toFixed(0)}`)
            .join(", "),
      );
    console.log(
      `${label}: 1 MB note, click → a key typed at once is shown: median ${quantile(keyed, 0.5).toFixed(0)} ms (runs ${list(keyed)})`,
    );
    // The 2 KB note first: what a key costs in the same window and load, whatever the size.
    for (const [title, name] of [
      ["Small", "2 KB"],
      ["Hundred", "100 KB"],
      ["Million", "1 MB"],
    ]) {
      const { latencies, cpuPerKey } = await timeKeys(b, title);
      console.log(
        `${label}: ${name} note, ${latencies.length} keys, key → frame: p50 ${quantile(latencies, 0.5).toFixed(1)} ms, ` +
          `p90 ${quantile(latencies, 0.9).toFixed(1)} ms, max ${Math.max(...latencies).toFixed(1)} ms; ` +
          `web process ${cpuPerKey.toFixed(1)} ms of processor time per key`,
      );
    }
  } finally {
    await app.stop();
    fs.rmSync(home, { recursive: true, force: true });
  }
}

console.log(
  `nproc ${os.cpus().length}; load average ${fs.readFileSync("/proc/loadavg", "utf8").trim()}`,
);
for (const [label, binary] of builds) await measure(label, binary);
console.log(`load average ${fs.readFileSync("/proc/loadavg", "utf8").trim()}`);
