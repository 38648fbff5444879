// Media in a note in the real window: a vault image, math, a diagram drawn on request and
// highlighted code; a vault SVG with a script runs nothing; links with other schemes are refused.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { freshHome, invoke, waitFor } from '../lib/app.mjs';
import { png, seal } from '../lib/content-fixtures.mjs';
import { makeVault, noteText, screenshot, startOnVault, writeSettings } from '../lib/ui.mjs';


// Were the script to run, it would tell the page through a message.
const EVIL_SVG = `<svg xmlns="http://www.w3.org/2000/svg" width="40" height="40">
<rect width="40" height="40" fill="red"/>
<script>try { parent.postMessage('svg-script-ran', '*'); } catch (e) {} document.title = 'svg-script-ran';</script>
</svg>`;

const BODY = [
  'A harbour photo from the vault:',
  '',
  '![Harbour](.orvelle/attachments/harbour%20photo.png)',
  '',
  'Euler wrote $e^{i\\pi} + 1 = 0$ inline.',
  '',
  '$$',
  '\\int_0^1 x^2\\,dx = \\frac{1}{3}',
  '$$',
  '',
  '```mermaid',
  'graph TD; A[Write] --> B[Render]; B --> C[Read]',
  '```',
  '',
  '```js',
  'const answer = 42; // the answer',
  'function greet(name) { return `hi ${name}`; }',
  '```',
  '',
  '![evil](img/evil.svg)',
  '',
  'Links: [web](https://example.com/page), [script](javascript:alert(1)), [file](file:///etc/passwd).',
].join('\n');

async function openMediaNote(t, { dark = false } = {}) {
  const home = freshHome();
  const vault = makeVault(path.join(home, 'Notes'), { 'Media.md': noteText('Media', BODY) });
  fs.mkdirSync(path.join(vault, '.orvelle', 'attachments'), { recursive: true });
  fs.writeFileSync(path.join(vault, '.orvelle', 'attachments', 'harbour photo.png'), png(240, 120));
  fs.mkdirSync(path.join(vault, 'img'));
  fs.writeFileSync(path.join(vault, 'img', 'evil.svg'), EVIL_SVG);
  if (dark) writeSettings(home, { theme: 'dark' });
  const app = await startOnVault(home, vault, {
    // Every refused script or eval the page meets, and every message a frame sends.
    beforeOpen: (b) =>
      b.execute(() => {
        window.__violations = [];
        window.__messages = [];
        document.addEventListener('securitypolicyviolation', (e) =>
          window.__violations.push(`${e.violatedDirective} ${e.blockedURI}`),
        );
        window.addEventListener('message', (e) => window.__messages.push(String(e.data)));
      }),
  });
  const b = app.browser;
  const row = await b.$('.note-row*=Media');
  try {
    await row.waitForExist({ timeout: 10_000 });
  } catch (err) {
    await app.stop();
    throw err;
  }
  await row.click();
  await (await b.$('.rich-editor .ProseMirror')).waitForExist({ timeout: 10_000 });
  await b.waitUntil(() => b.execute(() => !!document.querySelector('.ProseMirror .math-block .katex')), {
    timeout: 10_000,
    timeoutMsg: 'the formula was not typeset',
  });
  return { app, vault, home };
}

async function renderDiagram(b) {
  const area = await b.$('.mermaid-diagram');
  await area.waitForExist({ timeout: 5_000 });
  assert.equal(await b.execute(() => document.querySelector('.mermaid-diagram svg')), null, 'nothing drawn before the click');
  await (await b.$('button=▶ Render diagram')).click();
  await b.waitUntil(() => b.execute(() => !!document.querySelector('.mermaid-diagram .mermaid-svg svg')), {
    timeout: 20_000,
    timeoutMsg: 'the diagram was not drawn',
  });
}

test('a note with a vault image, math, a diagram and code renders them', async (t) => {
  const opened = await openMediaNote(t);
  const { app } = opened;
  const b = app.browser;
  try {
    const image = await b.execute(() => {
      const img = document.querySelector('.ProseMirror img[alt="Harbour"]');
      return img && { src: img.getAttribute('src'), complete: img.complete, width: img.naturalWidth };
    });
    assert.ok(image, 'the image is in the editor');
    assert.match(image.src, /^asset:\/\/localhost\/%2F.*harbour%20photo\.png$/);
    await b.waitUntil(
      () => b.execute(() => document.querySelector('.ProseMirror img[alt="Harbour"]').naturalWidth === 240),
      { timeout: 10_000, timeoutMsg: 'the vault image did not load' },
    );

    const math = await b.execute(() => ({
      inline: !!document.querySelector('.ProseMirror .math-inline .katex .katex-mathml math'),
      display: !!document.querySelector('.ProseMirror .math-block .katex-display'),
      fraction: !!document.querySelector('.ProseMirror .math-block .mfrac'),
    }));
    assert.deepEqual(math, { inline: true, display: true, fraction: true });

    const code = await b.execute(() =>
      [...document.querySelectorAll('.ProseMirror pre code [class^="hljs-"]')].map((s) => [s.className, s.textContent]),
    );
    assert.ok(code.some(([cls, text]) => cls === 'hljs-keyword' && text === 'const'), JSON.stringify(code));
    assert.ok(code.some(([cls, text]) => cls === 'hljs-comment' && text.includes('the answer')));
    const keywordColour = await b.execute(
      () => getComputedStyle(document.querySelector('.ProseMirror .hljs-keyword')).color,
    );
    const plainColour = await b.execute(() => getComputedStyle(document.querySelector('.ProseMirror pre code')).color);
    assert.notEqual(keywordColour, plainColour, 'keywords are coloured');

    await renderDiagram(b);
    const diagram = await b.execute(() => {
      const svg = document.querySelector('.mermaid-diagram .mermaid-svg svg');
      return {
        id: svg.id,
        labels: [...svg.querySelectorAll('.nodeLabel, text')].map((n) => n.textContent.trim()).filter(Boolean),
        buttons: [...document.querySelectorAll('.mermaid-toolbar button')].map((x) => x.title),
      };
    });
    assert.match(diagram.id, /^mermaid-\d+$/);
    for (const label of ['Write', 'Render', 'Read']) assert.ok(diagram.labels.includes(label), JSON.stringify(diagram.labels));
    assert.deepEqual(diagram.buttons, ['Copy as PNG', 'Save as PNG or SVG', 'Re-render diagram']);

    // Nothing the page ran needed a script source or eval the policy refuses.
    const violations = await b.execute(() => window.__violations);
    assert.deepEqual(violations.filter((v) => v.startsWith('script-src')), []);
    await screenshot(b, 'editor-media-light');
    await b.execute(() => document.querySelector('.ProseMirror pre code.language-js')?.scrollIntoView({ block: 'center' }));
    await screenshot(b, 'editor-media-light-code');
  } finally {
    await app.stop();
  }
});

test('the same note in the dark theme', async (t) => {
  const opened = await openMediaNote(t, { dark: true });
  const { app } = opened;
  try {
    assert.ok(await app.browser.execute(() => document.documentElement.classList.contains('dark')));
    await renderDiagram(app.browser);
    await screenshot(app.browser, 'editor-media-dark');
    await app.browser.execute(() =>
      document.querySelector('.ProseMirror pre code.language-js')?.scrollIntoView({ block: 'center' }),
    );
    await screenshot(app.browser, 'editor-media-dark-code');
  } finally {
    await app.stop();
  }
});

test('an SVG with a script inside the vault runs nothing, as an image or in a frame', async (t) => {
  const opened = await openMediaNote(t);
  const { app, vault } = opened;
  const b = app.browser;
  try {
    await b.waitUntil(
      () => b.execute(() => document.querySelector('.ProseMirror img[alt="evil"]')?.naturalWidth === 40),
      { timeout: 10_000, timeoutMsg: 'the vault SVG was not shown' },
    );
    // Loaded straight into a frame, where a script could run, the answer's sandbox stops it.
    const svgUrl = `asset://localhost/${encodeURIComponent(path.join(vault, 'img', 'evil.svg'))}`;
    await b.executeAsync((url, done) => {
      const frame = document.createElement('iframe');
      frame.onload = () => setTimeout(done, 500);
      frame.src = url;
      document.body.appendChild(frame);
    }, svgUrl);
    const seen = await b.execute(() => ({ messages: window.__messages, title: document.title }));
    assert.ok(!seen.messages.includes('svg-script-ran'), JSON.stringify(seen));
    assert.notEqual(seen.title, 'svg-script-ran');
  } finally {
    await app.stop();
  }
});

test('open_url refuses file: and javascript:, and the live preview follows neither', async (t) => {
  const opened = await openMediaNote(t);
  const { app } = opened;
  const b = app.browser;
  try {
    for (const url of ['file:///etc/passwd', 'javascript:alert(1)', 'JAVASCRIPT:alert(1)']) {
      assert.deepEqual(await invoke(b, 'open_url', { url }), { ok: false, err: 'Unsupported URL scheme' }, url);
    }
    await (await b.$('#editor-mode-select')).click();
    await (await b.$('[role="option"]*=Live preview')).click();
    const link = await b.$('.lp-link=web');
    await link.waitForExist({ timeout: 10_000 });
    // The live preview makes only web, mail and path links followable.
    const followable = await b.execute(() => [...document.querySelectorAll('.lp-link')].map((e) => e.textContent));
    assert.ok(!followable.includes('script') && !followable.includes('file'), JSON.stringify(followable));
  } finally {
    await app.stop();
  }
});

// A one-page PDF with a line of text, offsets computed so that readers accept it.
function tinyPdf(text) {
  const objects = [
    '<< /Type /Catalog /Pages 2 0 R >>',
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>',
    null,
    '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>',
  ];
  const stream = `BT /F1 18 Tf 30 100 Td (${text}) Tj ET`;
  objects[3] = `<< /Length ${stream.length} >>\nstream\n${stream}\nendstream`;
  let out = '%PDF-1.4\n';
  const offsets = [];
  objects.forEach((body, i) => {
    offsets.push(out.length);
    out += `${i + 1} 0 obj\n${body}\nendobj\n`;
  });
  const xref = out.length;
  out += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const o of offsets) out += `${String(o).padStart(10, '0')} 00000 n \n`;
  out += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return Buffer.from(out, 'latin1');
}

test('a vault image shows in the live preview, and a PDF block shows its frame in the rich editor', async () => {
  const home = freshHome();
  const vault = makeVault(path.join(home, 'Notes'), {
    'Trips/Preview.md': noteText(
      'Preview',
      ['The harbour:', '', '![Harbour](../.orvelle/attachments/harbour%20photo.png)', '', '<div data-pdf-src="docs/tide table.pdf" data-pdf-name="Tide table" class="pdf-embed"></div>', '', 'End.'].join('\n'),
    ),
  });
  fs.mkdirSync(path.join(vault, '.orvelle', 'attachments'), { recursive: true });
  fs.writeFileSync(path.join(vault, '.orvelle', 'attachments', 'harbour photo.png'), png(240, 120));
  fs.mkdirSync(path.join(vault, 'docs'));
  fs.writeFileSync(path.join(vault, 'docs', 'tide table.pdf'), tinyPdf('High tide 06:40'));
  writeSettings(home, { pdf_preview: true, pdf_height: 320 });
  const app = await startOnVault(home, vault);
  const b = app.browser;
  try {
    await (await b.$('.note-row*=Preview')).click();
    await waitFor(() => b.execute(() => document.querySelector('.ProseMirror')?.textContent.includes('The harbour')));

    // PDF sources count from the vault folder.
    const frame = await waitFor(() =>
      b.execute(() => {
        const f = document.querySelector('.ProseMirror .pdf-embed iframe');
        return f && { src: f.getAttribute('src'), height: f.getAttribute('height'), label: document.querySelector('.ProseMirror .pdf-embed .pdf-label')?.textContent };
      }),
    ).catch(async (error) => {
      throw new Error(`${error.message}: ${await b.execute(() => document.querySelector('.ProseMirror')?.innerHTML)}`);
    });
    assert.equal(frame.src, `asset://localhost/${encodeURIComponent(path.join(vault, 'docs', 'tide table.pdf'))}`);
    assert.equal(frame.label, 'Tide table');
    assert.equal(frame.height, '320px');
    await screenshot(b, 'editor-pdf-frame-light');

    await (await b.$('#editor-mode-select')).click();
    await (await b.$('[role="option"]*=Live preview')).click();
    const shown = await waitFor(
      () =>
        b.execute(() => {
          const img = document.querySelector('.lp-image img');
          return img && img.complete && img.naturalWidth > 0 && { src: img.getAttribute('src'), width: img.naturalWidth };
        }),
      { timeout: 10_000 },
    );
    assert.equal(shown.width, 240);
    assert.equal(shown.src, `asset://localhost/${encodeURIComponent(path.join(vault, '.orvelle', 'attachments', 'harbour photo.png'))}`);
    await screenshot(b, 'live-preview-vault-image-light');

    // The text on disk keeps the reference as written.
    assert.ok(fs.readFileSync(path.join(vault, 'Trips', 'Preview.md'), 'utf8').includes('](../.orvelle/attachments/harbour%20photo.png)'));
  } finally {
    await app.stop();
  }
});

// Every kind of block and mark the editor draws, in one note, for the light and dark screenshots.
const EVERYTHING = [
  'Plain text with **bold**, *italic*, ~~struck~~, ==marked==, `code`, H~2~O, x^2^ and a [link](https://example.com).',
  '',
  '## A second-level heading',
  '',
  '- a bullet',
  '    - a nested bullet',
  '1. first',
  '2. second',
  '',
  '- [ ] an open task !high',
  '- [x] a finished task',
  '',
  '> A quotation that spans',
  '> two lines.',
  '',
  '| Left | Right |',
  '| --- | ---: |',
  '| cell | 42 |',
  '',
  '> [!tip] A callout',
  '> With a list:',
  '> - inside',
  '',
  '```orvelle-secret',
  seal('kept secret', 'pw', 'A locked secret'),
  '```',
  '',
  '![Harbour](.orvelle/attachments/harbour%20photo.png)',
  '',
  'Inline $a^2 + b^2 = c^2$ and a block:',
  '',
  '$$',
  '\\sum_{k=1}^{n} k = \\frac{n(n+1)}{2}',
  '$$',
  '',
  '```mermaid',
  'graph LR; A[Idea] --> B[Note]',
  '```',
  '',
  '```python',
  'def area(r):',
  '    return 3.14159 * r * r  # circle',
  '```',
  '',
  '---',
  '',
  'The end.',
].join('\n');

test('a note with every kind of content, light and dark', async (t) => {
  const home = freshHome();
  const vault = makeVault(path.join(home, 'Notes'), { 'Everything.md': noteText('Everything', EVERYTHING) });
  fs.mkdirSync(path.join(vault, '.orvelle', 'attachments'), { recursive: true });
  fs.writeFileSync(path.join(vault, '.orvelle', 'attachments', 'harbour photo.png'), png(240, 120));
  const app = await startOnVault(home, vault);
  const b = app.browser;
  try {
    const row = await b.$('.note-row*=Everything');
    await row.waitForExist({ timeout: 10_000 });
    await row.click();
    await (await b.$('.rich-editor .ProseMirror .callout')).waitForExist({ timeout: 10_000 });
    await renderDiagram(b);
    // Code is coloured and images decoded after the note is drawn, a while later on a busy machine.
    const missing = () =>
      b.execute(() => {
        const pm = document.querySelector('.ProseMirror');
        const has = (selector) => !!pm.querySelector(selector);
        const img = pm.querySelector('img[alt="Harbour"]');
        const drawn = {
          table: has('table'),
          task: has('ul[data-type="taskList"] input[type="checkbox"], li[data-type="taskItem"]'),
          callout: has('.callout'),
          secret: /A locked secret/.test(pm.textContent),
          image: !!img && img.complete && img.naturalWidth === 240,
          math: pm.querySelectorAll('.katex').length >= 2,
          diagram: has('.mermaid-svg svg'),
          code: has('pre code .hljs-keyword'),
          rule: has('hr'),
        };
        return Object.entries(drawn).filter(([, ok]) => !ok).map(([name]) => name);
      });
    let last = [];
    await waitFor(async () => (last = await missing()).length === 0, { timeout: 15_000 }).catch(() => {});
    assert.deepEqual(last, [], 'every kind of content is drawn');
    for (const dark of [false, true]) {
      await b.execute((on) => document.documentElement.classList.toggle('dark', on), dark);
      const height = await b.execute(() => {
        const body = document.querySelector('.editor-body');
        return Math.ceil(body.scrollHeight / body.clientHeight);
      });
      for (let page = 0; page < Math.min(height, 4); page++) {
        await b.execute((n) => {
          const body = document.querySelector('.editor-body');
          body.scrollTop = n * body.clientHeight * 0.9;
        }, page);
        await b.pause(200);
        await screenshot(b, `editor-everything-${dark ? 'dark' : 'light'}-${page + 1}`);
      }
    }
  } finally {
    await app.stop();
  }
});

// The maths renderer and the code highlighter come after the editor's own code: a note that needs
// them, opened the moment its row shows, draws them once they arrive, and a save made with or
// without them writes the typed text and nothing else.
test('a note with maths and code opened at start draws both, and typing changes only the typed text', async () => {
  const body = [
    'Intro words.',
    '',
    'Inline $a^2 + b^2 = c^2$ maths.',
    '',
    '$$',
    '\\frac{1}{2}',
    '$$',
    '',
    '```python',
    'def area(r):  return 3.14 * r ** 2',
    '```',
    '',
    '```',
    'plain   fence',
    '```',
    '',
    'Closing words.',
  ].join('\n');
  const home = freshHome();
  const vault = makeVault(path.join(home, 'Notes'), { 'Sums.md': noteText('Sums', body) });
  const note = path.join(vault, 'Sums.md');
  const original = fs.readFileSync(note, 'utf8');
  const app = await startOnVault(home, vault);
  const b = app.browser;
  try {
    const row = await b.$('.note-row*=Sums');
    await row.waitForExist({ timeout: 10_000 });
    await row.click();
    await (await b.$('.rich-editor .ProseMirror')).waitForExist({ timeout: 10_000 });
    const drawn = () =>
      b.execute(() => ({
        inline: !!document.querySelector('.ProseMirror .math-inline .katex .katex-mathml math'),
        display: !!document.querySelector('.ProseMirror .math-block .katex-display .mfrac'),
        pending: document.querySelectorAll('.ProseMirror .math-pending').length,
        keyword: [...document.querySelectorAll('.ProseMirror pre code .hljs-keyword')].map((e) => e.textContent),
      }));
    await b.waitUntil(async () => (await drawn()).inline && (await drawn()).keyword.length > 0, {
      timeout: 10_000,
      timeoutMsg: 'the maths or the code colours were not drawn',
    });
    assert.deepEqual(await drawn(), { inline: true, display: true, pending: 0, keyword: ['def', 'return'] });
    // The renderer's style sheet came with it: the formula's MathML copy is hidden, the colours shown.
    const styled = await b.execute(() => ({
      mathml: getComputedStyle(document.querySelector('.ProseMirror .katex-mathml')).position,
      keyword: getComputedStyle(document.querySelector('.ProseMirror .hljs-keyword')).color,
      plain: getComputedStyle(document.querySelector('.ProseMirror pre code')).color,
    }));
    assert.equal(styled.mathml, 'absolute');
    assert.notEqual(styled.keyword, styled.plain);

    const paragraph = await (await b.$('.rich-editor .ProseMirror')).$('p*=Closing words');
    await paragraph.click();
    await b.keys('End');
    const typed = ' and more';
    for (const ch of typed) await b.keys(ch);
    await waitFor(() => fs.readFileSync(note, 'utf8').includes(typed), { timeout: 15_000 });
    await waitFor(async () => !(await (await b.$('.state-label.unsaved')).isExisting()));
    // The save stamps the note's modified time; every other byte is the file's own or typed.
    const unstamped = (text) => text.replace(/^modified: .*\n/m, '');
    assert.equal(
      unstamped(fs.readFileSync(note, 'utf8')),
      unstamped(original.replace('Closing words.', `Closing words.${typed}`)),
    );
  } finally {
    await app.stop();
  }
});
