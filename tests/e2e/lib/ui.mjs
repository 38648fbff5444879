// Helpers for driving the interface as a person does: clicks, keys and what the screen shows.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { startApp, waitFor } from './app.mjs';

export const SCREENSHOTS = path.resolve(import.meta.dirname, '../../../build/screenshots');

// The next native file dialogs answer these paths in turn ('' is a cancel). The core reads the
// file only under ORVELLE_AUTOMATION=1, which every test run sets.
export function presetDialogAnswers(home, ...answers) {
  fs.writeFileSync(path.join(home, 'dialog-answers'), answers.map((a) => `${a}\n`).join(''));
}

// A note file with the front matter the core writes.
export function noteText(title, body = '', { id = title.toLowerCase().replace(/\W+/g, '-'), tags = [] } = {}) {
  return `---\nid: ${id}\ntitle: ${title}\ntags: [${tags.join(', ')}]\npinned: false\ncreated: 2024-01-01T00:00:00+00:00\nmodified: 2024-01-01T00:00:00+00:00\n---\n# ${title}\n\n${body}\n`;
}

// A folder with the given notes ({'Alpha.md': 'text', ...}).
export function makeVault(folder, notes = {}) {
  fs.mkdirSync(folder, { recursive: true });
  for (const [name, text] of Object.entries(notes)) {
    fs.mkdirSync(path.dirname(path.join(folder, name)), { recursive: true });
    fs.writeFileSync(path.join(folder, name), text);
  }
  return folder;
}

// Settings as the core stores them; keys left out take the core's defaults.
export function writeSettings(home, settings) {
  const folder = path.join(home, 'config', 'orvelle');
  fs.mkdirSync(folder, { recursive: true, mode: 0o700 });
  fs.writeFileSync(path.join(folder, 'config.json'), JSON.stringify(settings));
}

export function readSettings(home) {
  return JSON.parse(fs.readFileSync(path.join(home, 'config', 'orvelle', 'config.json'), 'utf8'));
}

// Waits until the page root has left its spinner.
export async function waitForStart(browser, timeout = 15_000) {
  await browser.waitUntil(
    () => browser.execute(() => !!document.documentElement.dataset.orvelleReady && !document.querySelector('.startup-spinner')),
    { timeout, timeoutMsg: 'the page did not finish starting' },
  );
}

export const setupScreen = (browser) => browser.$('.vault-setup');
export const mainPage = (browser) => browser.$('.main-page');

// Starts the application in `home` and opens `vault` from the setup screen as a person does
// (when the settings already open a vault, that one stays); answers the app once the main page
// is there, and stops it when it never comes. `beforeOpen(browser)` runs once the page started.
export async function startOnVault(home, vault, { args, startTimeout, openTimeout = 10_000, beforeOpen } = {}) {
  const app = await startApp({ home, ...(args ? { args } : {}) });
  try {
    await waitForStart(app.browser, startTimeout);
    await beforeOpen?.(app.browser);
    if (!(await (await mainPage(app.browser)).isExisting())) {
      presetDialogAnswers(home, vault);
      await clickButton(app.browser, 'Open Notes Folder');
    }
    await (await mainPage(app.browser)).waitForExist({ timeout: openTimeout });
  } catch (err) {
    await app.stop();
    throw err;
  }
  return app;
}

// Clicks the button whose accessible text (or title) is the given text.
export async function clickButton(browser, text) {
  const button = await browser.$(`button=${text}`);
  if (await button.isExisting()) return button.click();
  return (await browser.$(`button[aria-label="${text}"], button[title="${text}"]`)).click();
}

// Writes a PNG of the window under build/screenshots.
export async function screenshot(browser, name) {
  fs.mkdirSync(SCREENSHOTS, { recursive: true });
  // Let the page's transitions end (a spinner's endless one aside) and its images load, then the
  // window paint what the page drew; a second at most.
  await browser.executeAsync((done) => {
    const until = performance.now() + 1_000;
    const settled = () => {
      const moving = document.getAnimations().some((a) => a.playState === 'running' && a.effect?.getComputedTiming().iterations !== Infinity);
      const loading = [...document.images].some((img) => !img.complete);
      if ((moving || loading) && performance.now() < until) requestAnimationFrame(settled);
      else requestAnimationFrame(() => requestAnimationFrame(done));
    };
    settled();
  });
  await browser.saveScreenshot(path.join(SCREENSHOTS, `${name}.png`));
}

// The titles the note list shows, once it shows `count` of them.
export async function noteTitles(browser, count, timeout = 10_000) {
  let titles = [];
  await browser.waitUntil(
    async () => {
      titles = await browser.execute(() => [...document.querySelectorAll('.note-row .note-title')].map((e) => e.textContent.trim()));
      return titles.length >= count;
    },
    { timeout, timeoutMsg: `the list did not show ${count} notes` },
  );
  return titles.sort();
}

// One key per action: the driver drops a repeated character inside one sequence.
export async function typeKeys(browser, text) {
  for (const ch of text) await browser.keys(ch);
}

// Clicks the note's row in the list and waits until the editor shows it, loaded.
export async function openNoteInEditor(browser, title) {
  await (await browser.$(`.note-row*=${title}`)).click();
  await waitFor(async () => (await (await browser.$('.editor-title')).getValue()) === title);
  await (await browser.$('.rich-editor .ProseMirror')).waitForExist();
  await waitFor(() => browser.execute(() => document.querySelector('.rich-editor')?.dataset.loading === 'false'));
}

// Where the first element matching `selector` that holds `text` lies against the editor's
// scrolling body (pixels from its top), and whether it is wholly inside it; null when none is drawn.
export function placeInEditorBody(browser, selector, text) {
  return browser.execute(
    (selector, text) => {
      const body = document.querySelector('.editor-body').getBoundingClientRect();
      const el = [...document.querySelectorAll(selector)].find((e) => e.textContent.includes(text));
      if (!el) return null;
      const box = el.getBoundingClientRect();
      return {
        top: Math.round(box.top - body.top),
        bottom: Math.round(box.bottom - body.top),
        height: Math.round(body.height),
        inside: box.top >= body.top && box.bottom <= body.bottom,
      };
    },
    selector,
    text,
  );
}

// Waits until `element` has stood at one place over `frames` frames the window drew. After a scroll
// to a far part of a long note, the blocks that come near the screen are laid out at their own
// heights in the window's next frame, not the reserved ones, and what lies below them moves: the
// driver's click aims at the element's centre as the layout is when it is asked, so a click right
// after the scroll aimed where the element was in a frame never drawn and put the caret in a
// paragraph above it. A person clicks on what the screen shows.
export async function waitUntilStill(browser, element, { frames = 3, timeout = 15_000 } = {}) {
  await waitFor(
    () =>
      browser.executeAsync(
        (el, frames, done) => {
          const place = () => {
            const box = el.getBoundingClientRect();
            return [box.left, box.top, box.width, box.height].map(Math.round).join();
          };
          const first = place();
          let left = frames;
          const look = () => {
            if (place() !== first) done(false);
            else if (--left === 0) done(true);
            else requestAnimationFrame(look);
          };
          requestAnimationFrame(look);
        },
        element,
        frames,
      ),
    { timeout },
  );
}

// Opens the outline and waits until its entry for `heading` is shown; the caller clicks it.
export async function outlineEntry(browser, heading) {
  await (await browser.$('button.outline-button')).click();
  const entry = await browser.$(`.outline-entry*=${heading}`);
  await entry.waitForDisplayed({ timeout: 15_000 });
  return entry;
}

// Once the open note is loaded, types a new paragraph at its end and waits until `file` has it.
export async function typeParagraphAtEnd(browser, file, text) {
  await browser.waitUntil(() => browser.execute(() => document.querySelector('.rich-editor')?.dataset.loading === 'false'));
  await (await browser.$('.ProseMirror')).click();
  await browser.keys(['Control', 'End']);
  await browser.keys(['Control']);
  await browser.keys(['Enter']);
  await typeKeys(browser, text);
  await waitFor(() => fs.readFileSync(file, 'utf8').includes(text), { timeout: 15_000 });
}

// Rows are redrawn as the list changes; an element that went stale is looked up again.
export async function retryStale(action) {
  for (let attempt = 0; ; attempt++) {
    try {
      return await action();
    } catch (error) {
      if (attempt >= 5 || !/stale/i.test(String(error?.message ?? error))) throw error;
      await new Promise((r) => setTimeout(r, 100));
    }
  }
}

// WebKitWebDriver sends no context-menu event for a secondary-button click, so the event a
// right click produces is raised at the element's centre.
export async function rightClickElement(browser, element) {
  await element.moveTo();
  await browser.execute((target) => {
    const box = target.getBoundingClientRect();
    const at = { bubbles: true, cancelable: true, button: 2, clientX: box.left + box.width / 2, clientY: box.top + box.height / 2 };
    target.dispatchEvent(new MouseEvent('contextmenu', at));
  }, element);
}

// Chooses "Open in New Window" from the context menu of a note row, raised near its left edge.
export async function openRowInNewWindow(browser, row) {
  await browser.execute((target) => {
    const box = target.getBoundingClientRect();
    const at = { bubbles: true, cancelable: true, button: 2, clientX: box.left + 20, clientY: box.top + box.height / 2 };
    target.dispatchEvent(new MouseEvent('contextmenu', at));
  }, row);
  const item = await browser.$('//*[contains(@class,"context-menu")]//button[normalize-space(.)="Open in New Window"]');
  await item.waitForDisplayed({ timeout: 5_000 });
  await item.click();
}

// Owns the X clipboard with these bytes until stopped; the app reads the display it runs on.
export function plantClipboard(file, type) {
  assert.ok(process.env.DISPLAY, 'the test needs the X display of the app (run it under xvfb-run)');
  const owner = spawn('xclip', ['-quiet', '-selection', 'clipboard', '-t', type, '-i', file], {
    env: { ...process.env, DISPLAY: process.env.DISPLAY },
    stdio: 'ignore',
  });
  return () => {
    if (owner.exitCode === null) process.kill(owner.pid);
  };
}

// The attachments stored in the vault, by name.
export const attachmentsOf = (vault) => {
  const folder = path.join(vault, '.orvelle', 'attachments');
  // The store writes a hidden temporary file first and renames it once complete.
  return fs.existsSync(folder) ? fs.readdirSync(folder).filter((n) => !n.startsWith('.')).sort() : [];
};
