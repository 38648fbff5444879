// The Integrations panel as a person uses it: open Settings, turn MCP access on for the vault,
// allow editing through the confirmation, copy the client configuration and find it on the
// clipboard, with the application reporting the vault ready for agents.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { APP, freshHome, invoke, waitFor } from '../lib/app.mjs';
import { makeVault, noteText, presetDialogAnswers, readSettings, screenshot, startOnVault } from '../lib/ui.mjs';

const home = freshHome();
const vault = makeVault(path.join(home, 'Notes'), { 'Alpha.md': noteText('Alpha', 'First note.') });
const vaultRef = { path: vault, bookmarkId: null };
const answers = path.join(home, 'dialog-answers');
let app;

const dark = (browser, on) =>
  browser.execute((value) => {
    document.documentElement.setAttribute('data-theme', value ? 'dark' : 'light');
    document.documentElement.classList.toggle('dark', value);
  }, on);

before(async () => {
  app = await startOnVault(home, vault, { startTimeout: 60_000, openTimeout: 20_000 });
});
after(async () => {
  await app?.stop();
});

async function openIntegrations(browser) {
  await (await browser.$('button[aria-label="Settings"]')).click();
  await (await browser.$('[role="dialog"]')).waitForDisplayed({ timeout: 5_000 });
  await (await browser.$('button.settings-tab=Integrations')).click();
  const toggle = await browser.$('[role="dialog"] button[role="switch"][aria-label="Allow MCP access to this vault"]');
  await toggle.waitForEnabled({ timeout: 10_000 });
  return toggle;
}

test('access turned on, editing confirmed and the configuration copied from the panel', async () => {
  const { browser } = app;
  const toggle = await openIntegrations(browser);
  assert.equal(await toggle.getAttribute('aria-checked'), 'false');
  assert.equal(await (await browser.$('[role="dialog"] .mcp-settings strong')).getText(), 'Notes');
  await screenshot(browser, 'settings-integrations-off-light');

  await toggle.click();
  await waitFor(async () => (await toggle.getAttribute('aria-checked')) === 'true');
  const id = readSettings(home).vaults[0].mcp_grant_id;
  assert.match(id, /^[0-9a-f]{32}$/);
  const connectionFile = path.join(home, 'config', 'orvelle', 'mcp', `${id}.json`);
  assert.equal(JSON.parse(fs.readFileSync(connectionFile, 'utf8')).mode, 'read');

  // A cancelled confirmation changes nothing; OK grants editing.
  const editing = await browser.$('label=Allow editing');
  presetDialogAnswers(home, 'cancel');
  await editing.click();
  await waitFor(() => fs.readFileSync(answers, 'utf8') === '');
  await waitFor(() => browser.execute(() => document.querySelector('.mcp-settings')?.getAttribute('aria-busy') === 'false'));
  assert.equal(await (await browser.$('input[type="radio"][value="read"]')).isSelected(), true);
  assert.equal(JSON.parse(fs.readFileSync(connectionFile, 'utf8')).mode, 'read');

  presetDialogAnswers(home, 'ok');
  await editing.click();
  await waitFor(() => JSON.parse(fs.readFileSync(connectionFile, 'utf8')).mode === 'write');
  await waitFor(async () => (await browser.$('input[type="radio"][value="write"]')).isSelected());
  assert.ok(await (await browser.$('p*=Save open drafts first')).isDisplayed());

  const copy = await browser.$('button=Copy client configuration');
  await copy.waitForEnabled({ timeout: 5_000 });
  await copy.click();
  await (await browser.$('p=Configuration copied. Reconnect your AI client.')).waitForDisplayed({ timeout: 5_000 });
  const clipboard = await invoke(browser, 'read_clipboard_contents');
  const copied = JSON.parse(clipboard.value.text);
  assert.deepEqual(copied, {
    mcpServers: { orvelle: { args: ['--mcp-stdio', '--connection', connectionFile], command: fs.realpathSync(APP) } },
  });
  assert.match(clipboard.value.text, /^\{\n {2}"mcpServers"/);
  await (await browser.$('summary=Show configuration')).click();
  assert.ok((await (await browser.$('.mcp-settings pre')).getText()).includes('--mcp-stdio'));
  await screenshot(browser, 'settings-integrations-write-light');
  await dark(browser, true);
  await screenshot(browser, 'settings-integrations-write-dark');
  await dark(browser, false);

  assert.deepEqual(await invoke(browser, 'mcp_status', { vault: vaultRef }), {
    ok: true,
    value: { error: null, mode: 'write', ready: true },
  });

  // Turning access off from the panel closes it for agents and hides the copied text.
  await toggle.click();
  await waitFor(async () => (await toggle.getAttribute('aria-checked')) === 'false');
  assert.equal(await (await browser.$('summary=Show configuration')).isExisting(), false);
  assert.deepEqual((await invoke(browser, 'mcp_status', { vault: vaultRef })).value.mode, 'off');
});

test('the Updates tab of a source build shows its version and the release page link', async () => {
  const { browser } = app;
  await (await browser.$('button.settings-tab=Updates')).click();
  await (await browser.$('strong=v1.3.8')).waitForDisplayed({ timeout: 5_000 });
  assert.ok(await (await browser.$('button=Download')).isDisplayed());
  await (await browser.$('button=Check for Updates')).click();
  const alert = await browser.$('[role="dialog"] [role="alert"]');
  await alert.waitForDisplayed({ timeout: 5_000 });
  assert.match(await alert.getText(), /Failed to check: This build has no update channel\./);
  await screenshot(browser, 'settings-updates-light');
  await dark(browser, true);
  await screenshot(browser, 'settings-updates-dark');
  await dark(browser, false);
});
