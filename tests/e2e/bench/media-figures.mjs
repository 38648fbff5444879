// Prints the time from the click on a note holding 200 formulas to the moment every one of them
// is typeset in the real window, beside a note of the same length in plain text.
//   ORVELLE_APP=... xvfb-run -a -s '-screen 0 1400x1000x24' node bench/media-figures.mjs
import os from 'node:os';
import path from 'node:path';
import { freshHome, startApp } from '../lib/app.mjs';
import { clickButton, mainPage, makeVault, presetDialogAnswers, waitForStart } from '../lib/ui.mjs';

const FORMULAS = 200;
const formula = (i) =>
  i % 2 === 0
    ? `$$\n\\sum_{k=1}^{${i + 2}} \\frac{k^2}{${i + 1}} = \\int_0^{${i}} x\\,dx\n$$\n`
    : `Inline $a_{${i}}^2 + b_{${i}}^2 = c_{${i}}^2$ in a line.\n`;
const text = (i) => `Paragraph ${i} with a few words to make it the same length as before.\n`;
const note = (title, block) =>
  `---\ntitle: ${title}\n---\n${Array.from({ length: FORMULAS }, (_, i) => block(i)).join('\n')}`;

const home = freshHome();
const vault = makeVault(path.join(home, 'Bench'), {
  'Formulas.md': note('Formulas', formula),
  'Plain.md': note('Plain', text),
});
const app = await startApp({ home });
const b = app.browser;
try {
  await waitForStart(b);
  presetDialogAnswers(home, vault);
  await clickButton(b, 'Open Notes Folder');
  await (await mainPage(b)).waitForExist({ timeout: 10_000 });
  await (await b.$('.note-row')).waitForExist({ timeout: 10_000 });
  console.log(`cores: ${os.cpus().length}`);
  for (const [title, other, ready] of [
    ['Formulas', 'Plain', FORMULAS],
    ['Plain', 'Formulas', 0],
  ]) {
    const runs = [];
    for (let run = 0; run < 5; run++) {
      await (await b.$(`.note-row*=${other}`)).click();
      await b.waitUntil(async () => (await (await b.$('.editor-title')).getValue()) === other, { timeout: 60_000 });
      await b.pause(300);
      await b.execute(() => {
        document.addEventListener('pointerdown', () => (window.__benchOpen = performance.now()), {
          capture: true,
          once: true,
        });
      });
      await (await b.$(`.note-row*=${title}`)).click();
      const ms = await b.executeAsync(
        (wanted, need, done) => {
          const isReady = () => document.querySelectorAll('.ProseMirror .katex').length >= need;
          const check = () => {
            const pane = document.querySelector('.rich-editor');
            if (document.querySelector('.editor-title')?.value === wanted && pane?.dataset.loading === 'false' && isReady()) {
              done(performance.now() - window.__benchOpen);
            } else requestAnimationFrame(check);
          };
          check();
        },
        title,
        ready,
      );
      runs.push(ms);
    }
    runs.sort((x, y) => x - y);
    console.log(`open to typeset, ${title} (${FORMULAS} blocks): median ${runs[2].toFixed(0)} ms (runs ${runs.map((r) => r.toFixed(0)).join(', ')})`);
  }
} finally {
  await app.stop();
}
