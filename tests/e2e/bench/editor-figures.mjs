// Prints the editor's in-window figures: open-to-editable time for 10 KB, 100 KB and 1 MB notes
// and the keystroke-to-paint latency while typing in a 100 KB note (WebDriver key actions; in
// the page, from the key event to the animation frame requested after its input event).
//   ORVELLE_APP=... xvfb-run -a -s '-screen 0 1400x1000x24' node bench/editor-figures.mjs
import os from 'node:os';
import path from 'node:path';
import { freshHome, startApp } from '../lib/app.mjs';
import { clickButton, mainPage, makeVault, presetDialogAnswers, waitForStart } from '../lib/ui.mjs';

const BLOCKS = [
  (i) => `## Section ${i}\n`,
  (i) => `Paragraph ${i} with **bold**, *italic*, a [link](https://example.com/${i}) and \`code\`; it costs $5.\n`,
  (i) => `- item ${i}\n- second item\n    - nested ${i}\n`,
  (i) => `- [ ] task ${i} !high\n- [x] done ${i}\n`,
  (i) => `| a | b |\n| --- | --- |\n| ${i} | cell |\n`,
  (i) => `\`\`\`js\nconst value${i} = ${i} * 2;\n\`\`\`\n`,
  (i) => `> quoted line ${i}\n`,
];

function note(title, size) {
  const parts = [];
  let length = 0;
  for (let i = 0; length < size; i++) {
    const block = BLOCKS[i % BLOCKS.length](i);
    parts.push(block);
    length += block.length + 1;
  }
  return `---\ntitle: ${title}\n---\n${parts.join('\n')}`;
}

const sizes = [
  ['Ten', 10_000],
  ['Hundred', 100_000],
  ['Million', 1_000_000],
];
const home = freshHome();
const vault = makeVault(
  path.join(home, 'Bench'),
  Object.fromEntries(sizes.map(([title, size]) => [`${title}.md`, note(title, size)])),
);
const app = await startApp({ home });
const b = app.browser;
try {
  await waitForStart(b);
  presetDialogAnswers(home, vault);
  await clickButton(b, 'Open Notes Folder');
  await (await mainPage(b)).waitForExist({ timeout: 10_000 });
  await (await b.$('.note-row')).waitForExist({ timeout: 10_000 });
  console.log(`cores: ${os.cpus().length}`);
  for (const [title, size] of sizes) {
    const runs = [];
    for (let run = 0; run < 3; run++) {
      // Open another note first so each run is a real load.
      const other = sizes.find(([t]) => t !== title)[0];
      await (await b.$(`.note-row*=${other}`)).click();
      await b.waitUntil(async () => (await (await b.$('.editor-title')).getValue()) === other, { timeout: 60_000 });
      await b.pause(300);
      await b.execute(() => {
        window.__benchOpen = null;
        document.addEventListener('pointerdown', () => (window.__benchOpen = performance.now()), {
          capture: true,
          once: true,
        });
      });
      await (await b.$(`.note-row*=${title}`)).click();
      const ms = await b.executeAsync((wanted, done) => {
        const check = () => {
          const pane = document.querySelector('.rich-editor');
          const pm = pane?.querySelector('.ProseMirror');
          const title = document.querySelector('.editor-title')?.value;
          if (title === wanted && pane?.dataset.loading === 'false' && pm?.getAttribute('contenteditable') === 'true') {
            done(performance.now() - window.__benchOpen);
          } else requestAnimationFrame(check);
        };
        check();
      }, title);
      runs.push(ms);
    }
    runs.sort((x, y) => x - y);
    console.log(`open to editable, ${size / 1000} KB note: median ${runs[1].toFixed(0)} ms (runs ${runs.map((r) => r.toFixed(0)).join(', ')})`);
  }

  await (await b.$('.note-row*=Hundred')).click();
  await b.waitUntil(async () => (await (await b.$('.editor-title')).getValue()) === 'Hundred', { timeout: 60_000 });
  await (await b.$('.ProseMirror')).click();
  await b.execute(() => {
    window.__latencies = [];
    const editor = document.querySelector('.ProseMirror');
    let keyAt = null;
    // From the key event's own time stamp to the frame that draws the change: the frame
    // requested after the input event runs just before that frame is painted.
    editor.addEventListener(
      'keydown',
      (event) => {
        const stamp = event.timeStamp;
        keyAt = stamp > 0 && stamp <= performance.now() ? stamp : performance.now();
      },
      { capture: true },
    );
    editor.addEventListener('input', () => {
      const start = keyAt;
      keyAt = null;
      if (start === null) return;
      requestAnimationFrame(() => window.__latencies.push(performance.now() - start));
    });
  });
  const text = 'the quick brown fox jumps over a lazy dog '.repeat(5);
  for (const ch of text) await b.keys(ch);
  await b.pause(500);
  const latencies = (await b.execute(() => window.__latencies)).sort((x, y) => x - y);
  const at = (q) => latencies[Math.min(latencies.length - 1, Math.floor(q * latencies.length))];
  console.log(
    `keystroke to paint, 100 KB note, ${latencies.length} keys: p50 ${at(0.5).toFixed(1)} ms, p99 ${at(0.99).toFixed(1)} ms`,
  );
} finally {
  await app.stop();
}
