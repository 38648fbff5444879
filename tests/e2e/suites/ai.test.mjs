// The AI assistant as a person uses it, against a loopback server that speaks the providers'
// formats: the AI tab lists the provider's models and tests the connection; an action on a
// selection streams its answer into the popup and, applied, changes the note on disk; checked
// images of the note go with a request.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { freshHome, invoke, waitFor } from '../lib/app.mjs';
import { openaiStream, startAiFixture } from '../lib/aiFixture.mjs';
import { clickButton, makeVault, noteText, readSettings, screenshot, startOnVault, writeSettings } from '../lib/ui.mjs';

async function startWithFixture(home, vault, fixture) {
  // Under automation the core may send the hosted providers' requests to this computer.
  process.env.ORVELLE_AI_OPENAI_ORIGIN = fixture.origin;
  process.env.ORVELLE_AI_ANTHROPIC_ORIGIN = fixture.origin;
  return startOnVault(home, vault);
}

async function openAiTab(browser) {
  await (await browser.$('button[aria-label="Settings"]')).click();
  await (await browser.$('[role="dialog"]')).waitForDisplayed({ timeout: 5_000 });
  await (await browser.$('button.settings-tab=AI')).click();
}

const dark = (browser, on) =>
  browser.execute((value) => {
    document.documentElement.setAttribute('data-theme', value ? 'dark' : 'light');
    document.documentElement.classList.toggle('dark', value);
  }, on);

test('the AI tab lists the provider models, saves the choice and passes the connection test', async () => {
  const fixture = await startAiFixture({
    openaiModels: [
      { id: 'gpt-4o', object: 'model' },
      { id: 'o3-mini', object: 'model' },
      { id: 'whisper-1', object: 'model' },
      { id: 'text-embedding-3-small', object: 'model' },
    ],
  });
  const home = freshHome();
  const vault = makeVault(path.join(home, 'Notes'), { 'Alpha.md': noteText('Alpha', 'First note.') });
  const app = await startWithFixture(home, vault, fixture);
  try {
    const { browser } = app;
    await openAiTab(browser);
    await (await browser.$('button=OpenAI')).click();
    const key = await browser.$('[data-testid="ai-api-key"]');
    await key.waitForDisplayed({ timeout: 5_000 });
    await key.setValue('sk-e2e-secret');

    const select = await browser.$('select[data-testid="ai-provider-model"]');
    await select.waitForExist({ timeout: 10_000 });
    const labels = await browser.execute(() =>
      [...document.querySelectorAll('select[data-testid="ai-provider-model"] option')]
        .map((o) => o.textContent.trim())
        .filter(Boolean),
    );
    // Only chat models are offered, sorted by name.
    assert.deepEqual(labels, ['gpt-4o', 'o3-mini']);
    const listing = fixture.requests.find((r) => r.url === '/v1/models');
    assert.equal(listing.headers.authorization, 'Bearer sk-e2e-secret');

    await select.selectByAttribute('value', 'o3-mini');
    await waitFor(() => readSettings(home).openai_model === 'o3-mini');
    const saved = readSettings(home);
    assert.equal(saved.ai_provider, 'openai');
    assert.equal(saved.ai_model, 'o3-mini');
    // The key is on disk only sealed.
    assert.ok(!JSON.stringify(saved).includes('sk-e2e-secret'));
    assert.match(saved.openai_api_key, /^orvelle-sealed:v1:/);

    await (await browser.$('button=Test Connection')).click();
    const success = await browser.$('div*=Connection successful!');
    await success.waitForDisplayed({ timeout: 10_000 });
    await success.scrollIntoView({ block: 'center' });
    const tested = fixture.requests.find((r) => r.method === 'POST');
    assert.equal(tested.url, '/v1/chat/completions');
    assert.deepEqual(JSON.parse(tested.body), {
      model: 'o3-mini',
      messages: [{ role: 'user', content: 'Hi' }],
      stream: false,
      max_completion_tokens: 20,
    });
    await screenshot(browser, 'settings-ai-openai-light');
    await dark(browser, true);
    await screenshot(browser, 'settings-ai-openai-dark');
    await dark(browser, false);

    // A compatible server on another computer over plain http is warned about before use.
    await (await browser.$('button=OpenAI Compatible')).click();
    await (await browser.$('[data-testid="ai-server-url"]')).setValue('http://192.0.2.7:1234');
    await (await browser.$('input[placeholder="Leave empty if no auth required"]')).setValue('key');
    await (await browser.$('p*=An API key is sent only over https')).waitForDisplayed({ timeout: 5_000 });
    await screenshot(browser, 'settings-ai-compatible-light');
    await dark(browser, true);
    await screenshot(browser, 'settings-ai-compatible-dark');
  } finally {
    await app.stop();
    await fixture.close();
  }
});

async function openNote(browser, title) {
  await (await browser.$(`.note-row*=${title}`)).click();
  await browser.waitUntil(async () => (await (await browser.$('.editor-title')).getValue()) === title, {
    timeout: 10_000,
    timeoutMsg: `${title} did not open`,
  });
  await (await browser.$('.rich-editor .ProseMirror')).waitForExist();
  await browser.waitUntil(() =>
    browser.execute(() => document.querySelector('.rich-editor')?.dataset.loading === 'false'),
  );
}

const paragraph = (browser, text) =>
  browser.$(`//div[contains(@class, "ProseMirror")]//p[contains(., "${text}")]`);

const popupTitle = async (browser) => (await browser.$('.ai-popup h3')).getText();
const resultText = (browser) =>
  browser.execute(() => document.querySelector('[data-testid="ai-result"]')?.textContent ?? '');

// OpenAI as the provider, its requests sent to the fixture server; the key is kept plain in
// the settings file, as an older file would hold it.
function aiSettings(home) {
  writeSettings(home, { theme: 'light', ai_provider: 'openai', ai_model: 'gpt-4o', openai_api_key: 'sk-e2e' });
}

test('"Improve" on a selection streams the answer, and applying it saves the note after a version of the old text', async () => {
  const fixture = await startAiFixture();
  const home = freshHome();
  const old = 'This sentense has teh typos.';
  const vault = makeVault(path.join(home, 'Notes'), {
    'Draft.md': noteText('Draft', `Intro line.\n\n${old}\n\nClosing line.`),
  });
  aiSettings(home);
  const app = await startWithFixture(home, vault, fixture);
  try {
    const { browser } = app;
    await openNote(browser, 'Draft');
    // Select the second paragraph with the keyboard.
    await (await paragraph(browser, 'sentense')).click();
    await browser.keys(['Home']);
    await browser.keys(['Shift', 'End']);
    await browser.keys(['Shift']);
    assert.equal(await browser.execute(() => window.getSelection()?.toString()), old);

    await clickButton(browser, 'AI Actions');
    await (await browser.$('.ai-popup')).waitForDisplayed({ timeout: 5_000 });
    assert.equal(await popupTitle(browser), 'AI Actions');
    await screenshot(browser, 'ai-popup-selection-light');

    fixture.next({ chunks: openaiStream(['This sentence ', 'has the ', 'typos fixed.']), pauseMs: 700 });
    await clickButton(browser, 'Improve Writing');
    // The text arrives piece by piece while the popup says it is generating.
    await waitFor(async () => (await resultText(browser)).startsWith('This sentence'));
    const partial = await resultText(browser);
    assert.notEqual(partial, 'This sentence has the typos fixed.');
    assert.equal(await popupTitle(browser), 'Generating...');
    await screenshot(browser, 'ai-popup-streaming-light');
    await waitFor(async () => (await resultText(browser)) === 'This sentence has the typos fixed.');
    const replace = await (await browser.$('.ai-popup')).$('button=Replace');
    await replace.waitForDisplayed({ timeout: 10_000 });
    await screenshot(browser, 'ai-popup-result-light');

    const sent = fixture.requests.find((r) => r.method === 'POST' && r.url === '/v1/chat/completions');
    assert.equal(sent.headers.authorization, 'Bearer sk-e2e');
    const body = JSON.parse(sent.body);
    assert.equal(body.model, 'gpt-4o');
    assert.equal(body.stream, true);
    // The selected paragraph as Markdown (a block may end in its line feed).
    assert.equal(
      body.messages[1].content.trimEnd(),
      `Improve the writing quality of this text while keeping the same meaning and tone:\n\n${old}`,
    );

    await replace.click();
    await (await browser.$('.ai-popup')).waitForExist({ reverse: true, timeout: 5_000 });
    const file = path.join(vault, 'Draft.md');
    await waitFor(() => fs.readFileSync(file, 'utf8').includes('This sentence has the typos fixed.'), {
      timeout: 15_000,
    });
    const saved = fs.readFileSync(file, 'utf8');
    assert.ok(!saved.includes(old));
    assert.ok(saved.includes('Intro line.') && saved.includes('Closing line.'));

    // The version taken before applying holds the old text, and the panel lists it.
    const listed = await invoke(browser, 'get_note_versions', { vaultPath: vault, noteId: 'draft' });
    assert.ok(listed.ok, JSON.stringify(listed));
    const versions = listed.value;
    assert.ok(versions.length >= 1, JSON.stringify(versions));
    const before = await invoke(browser, 'get_note_version_content', {
      vaultPath: vault,
      noteId: 'draft',
      timestamp: versions[0].timestamp,
    });
    assert.ok(before.ok && before.value.includes(old), JSON.stringify(before));
    await clickButton(browser, 'Version history');
    await waitFor(async () => (await browser.$$('.version-list button.version')).length === versions.length);
  } finally {
    await app.stop();
    await fixture.close();
  }
});

test('the popup offers the entire note when nothing is selected and a new note when it is empty', async () => {
  const fixture = await startAiFixture();
  const home = freshHome();
  const vault = makeVault(path.join(home, 'Notes'), {
    'Draft.md': noteText('Draft', 'Intro line.\n\nThis sentense has teh typos.'),
    // Only the title in the front matter: nothing for the AI to work on.
    'Blank.md': noteText('Blank').replace('# Blank\n\n', ''),
  });
  aiSettings(home);
  const app = await startWithFixture(home, vault, fixture);
  try {
    const { browser } = app;
    for (const theme of ['light', 'dark']) {
      await dark(browser, theme === 'dark');
      await openNote(browser, 'Draft');
      await (await paragraph(browser, 'Intro')).click();
      await clickButton(browser, 'AI Actions');
      await (await browser.$('.ai-popup')).waitForDisplayed({ timeout: 5_000 });
      assert.equal(await popupTitle(browser), 'AI Actions (Entire Note)');
      await screenshot(browser, `ai-popup-note-${theme}`);
      await browser.keys(['Escape']);
      await (await browser.$('.ai-popup')).waitForExist({ reverse: true, timeout: 5_000 });

      if (theme === 'dark') {
        await (await paragraph(browser, 'sentense')).click();
        await browser.keys(['Home']);
        await browser.keys(['Shift', 'End']);
        await browser.keys(['Shift']);
        await clickButton(browser, 'AI Actions');
        await (await browser.$('.ai-popup')).waitForDisplayed({ timeout: 5_000 });
        assert.equal(await popupTitle(browser), 'AI Actions');
        await screenshot(browser, 'ai-popup-selection-dark');
        fixture.next({ chunks: openaiStream(['This sentence ', 'is fine.']), pauseMs: 300 });
        await clickButton(browser, 'Improve Writing');
        await waitFor(async () => (await resultText(browser)) === 'This sentence is fine.');
        await (await (await browser.$('.ai-popup')).$('button=Replace')).waitForDisplayed({ timeout: 10_000 });
        await screenshot(browser, 'ai-popup-result-dark');
        await clickButton(browser, 'Discard');
        await (await browser.$('.ai-popup')).waitForExist({ reverse: true, timeout: 5_000 });
      }

      await openNote(browser, 'Blank');
      await clickButton(browser, 'AI Actions');
      await (await browser.$('.ai-popup')).waitForDisplayed({ timeout: 5_000 });
      assert.equal(await popupTitle(browser), 'Generate Note');
      await (await browser.$('.ai-popup textarea')).setValue('A shopping list');
      await screenshot(browser, `ai-popup-generate-${theme}`);
      await browser.keys(['Escape']);
      await (await browser.$('.ai-popup')).waitForExist({ reverse: true, timeout: 5_000 });
    }
    // Nothing was applied: the note is as it was.
    assert.ok(fs.readFileSync(path.join(vault, 'Draft.md'), 'utf8').includes('sentense'));
  } finally {
    await app.stop();
    await fixture.close();
  }
});

// A 2 × 1 PNG: one red pixel and one half-transparent blue one.
const TINY_PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAIAAAABCAYAAAD0In+KAAAADklEQVR4nGP4z8AAQg0AD3oDfnfpf5cAAAAASUVORK5CYII=',
  'base64',
);

test('checked images of the note go with "Describe selected images", re-encoded as PNG', async () => {
  const fixture = await startAiFixture();
  const home = freshHome();
  const vault = makeVault(path.join(home, 'Notes'), {
    'Trip.md': noteText(
      'Trip',
      'The map:\n\n![map](.orvelle/attachments/map.png)\n\n![remote](https://example.com/far.png)\n\n![again](.orvelle/attachments/map.png)',
    ),
  });
  fs.mkdirSync(path.join(vault, '.orvelle', 'attachments'), { recursive: true });
  fs.writeFileSync(path.join(vault, '.orvelle', 'attachments', 'map.png'), TINY_PNG);
  aiSettings(home);
  const app = await startWithFixture(home, vault, fixture);
  try {
    const { browser } = app;
    await openNote(browser, 'Trip');
    await (await paragraph(browser, 'The map')).click();
    await clickButton(browser, 'AI Actions');
    await (await browser.$('.ai-popup')).waitForDisplayed({ timeout: 5_000 });
    // The local image is offered once; the remote one is not.
    const offered = await browser.execute(() =>
      [...document.querySelectorAll('.ai-popup label.image')].map((l) => l.textContent.trim()),
    );
    assert.deepEqual(offered, ['map.png']);
    await (await browser.$('.ai-popup label.image input')).click();
    const notice = await browser.$('.ai-popup .notice');
    assert.match(await notice.getText(), /1 checked image will be sent to openai · gpt-4o/);
    await screenshot(browser, 'ai-popup-images-light');
    await dark(browser, true);
    await screenshot(browser, 'ai-popup-images-dark');

    fixture.next({ chunks: openaiStream(['A red and a blue dot.']) });
    await clickButton(browser, 'Describe selected images');
    await waitFor(async () => (await resultText(browser)) === 'A red and a blue dot.');
    const sent = JSON.parse(fixture.requests.find((r) => r.method === 'POST').body);
    const content = sent.messages[1].content;
    assert.equal(content.length, 2);
    assert.equal(content[0].type, 'text');
    assert.match(content[0].text, /^Describe the attached images/);
    assert.equal(content[1].type, 'image_url');
    assert.match(content[1].image_url.url, /^data:image\/png;base64,iVBORw0KGgo/);
  } finally {
    await app.stop();
    await fixture.close();
  }
});
