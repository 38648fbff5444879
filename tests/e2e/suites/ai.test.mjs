// The AI assistant as a person uses it, against a loopback server that speaks the providers'
// formats: the AI tab lists the provider's models and tests the connection; an action on a
// selection streams its answer into the popup and, applied, changes the note on disk.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { freshHome, startApp, waitFor } from '../lib/app.mjs';
import { startAiFixture } from '../lib/aiFixture.mjs';
import {
  clickButton,
  mainPage,
  makeVault,
  noteText,
  presetDialogAnswers,
  readSettings,
  screenshot,
  waitForStart,
} from '../lib/ui.mjs';

async function startOnVault(home, vault, fixture) {
  // Under automation the core may send the hosted providers' requests to this computer.
  process.env.ORVELLE_AI_OPENAI_ORIGIN = fixture.origin;
  process.env.ORVELLE_AI_ANTHROPIC_ORIGIN = fixture.origin;
  const app = await startApp({ home });
  await waitForStart(app.browser);
  if (!(await (await mainPage(app.browser)).isExisting())) {
    presetDialogAnswers(home, vault);
    await clickButton(app.browser, 'Open Notes Folder');
  }
  await (await mainPage(app.browser)).waitForExist({ timeout: 10_000 });
  return app;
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
  const app = await startOnVault(home, vault, fixture);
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
