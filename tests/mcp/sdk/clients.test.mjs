// The stdio helper driven by the official MCP clients, as an agent's host starts it: the TypeScript
// SDK client and the Inspector CLI launch the exact command that `mcp_client_config` hands out,
// against the real application running with a vault whose access was granted.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { McpError } from '@modelcontextprotocol/sdk/types.js';
import { freshHome, invoke, startApp, waitFor } from '../../e2e/lib/app.mjs';
import {
  clickButton,
  mainPage,
  makeVault,
  noteText,
  presetDialogAnswers,
  waitForStart,
} from '../../e2e/lib/ui.mjs';

const INSPECTOR = path.resolve(import.meta.dirname, 'node_modules/.bin/mcp-inspector');
const NOT_RUNNING = 'Orvelle must be running. Open the app and enable this vault in Settings → Integrations.';
const home = freshHome();
const vault = makeVault(path.join(home, 'Notes'), {
  'Alpha.md': noteText('Alpha', 'The first note mentions lanterns.'),
  'Projects/Beta.md': noteText('Beta', 'Second note.'),
});
const vaultRef = { path: vault, bookmarkId: null };
let app;
let server; // { command, args } as the client configuration names it

async function grant(mode) {
  const set = await invoke(app.browser, 'mcp_set_access', { vault: vaultRef, mode });
  assert.deepEqual(set, { ok: true, value: { mode, ready: mode !== 'off' } });
}

// A connected SDK client with the helper's stderr and process kept for the checks at the end.
// The test's end closes it whatever happened, so no helper outlives its test.
async function connect(t) {
  const transport = new StdioClientTransport({ command: server.command, args: server.args, stderr: 'pipe' });
  let stderr = '';
  transport.stderr.on('data', (chunk) => (stderr += chunk));
  const client = new Client({ name: 'orvelle-tests', version: '1.0.0' });
  await client.connect(transport);
  t.after(() => client.close());
  // The SDK keeps its child private; the exit status is what a host sees of a clean end.
  const child = transport._process;
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
  return { client, exited, stderr: () => stderr };
}

const parsedText = (result) => JSON.parse(result.content[0].text);

before(async () => {
  app = await startApp({ home });
  await waitForStart(app.browser, 60_000);
  presetDialogAnswers(home, vault);
  await clickButton(app.browser, 'Open Notes Folder');
  await (await mainPage(app.browser)).waitForExist({ timeout: 20_000 });
  await grant('read');
  const config = await invoke(app.browser, 'mcp_client_config', { vault: vaultRef });
  assert.equal(config.ok, true, config.err);
  server = config.value.mcpServers.orvelle;
  fs.writeFileSync(path.join(home, 'client-config.json'), JSON.stringify(config.value));
});
after(async () => {
  await app?.stop();
  // WebKit's helper processes may still be writing their caches for a moment; what they leave
  // behind is only a cache under the temporary folder.
  try {
    fs.rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
  } catch {}
});

test('the SDK client shakes hands, lists and calls every read tool and reads the resources', async (t) => {
  const { client, exited, stderr } = await connect(t);
  assert.equal(client.getServerVersion().name, 'orvelle');
  assert.match(client.getInstructions(), /^Orvelle is a local Markdown notes application\./);
  assert.deepEqual(client.getServerCapabilities(), { resources: {}, tools: {} });
  assert.deepEqual(await client.ping(), {});

  const { tools } = await client.listTools();
  assert.deepEqual(
    tools.map((t) => t.name),
    ['list_notes', 'read_note', 'search_notes', 'validate_note', 'get_feature_guide'],
  );

  const calls = {
    list_notes: {},
    search_notes: { query: 'lanterns' },
    read_note: { path: 'Alpha.md' },
    validate_note: { markdown: '---\ntitle: Draft\n---\nBody\n' },
    get_feature_guide: { topic: 'frontmatter' },
  };
  const results = {};
  for (const [name, args] of Object.entries(calls)) {
    const result = await client.callTool({ name, arguments: args });
    assert.equal(result.isError, false, `${name}: ${result.content[0].text}`);
    assert.deepEqual(result.structuredContent, parsedText(result), name);
    results[name] = result.structuredContent;
  }
  const listed = JSON.stringify(results.list_notes);
  assert.ok(listed.includes('Alpha.md') && listed.includes('Projects/Beta.md'), listed);
  assert.ok(JSON.stringify(results.search_notes).includes('Alpha.md'));
  assert.ok(JSON.stringify(results.read_note).includes('lanterns'));
  assert.match(results.read_note.revision, /^[0-9a-f]{64}$/);
  assert.equal(results.validate_note.applied, false);
  assert.equal(results.get_feature_guide.writeToolsAvailable, false);

  const refused = await client.callTool({ name: 'edit_note', arguments: { path: 'Alpha.md' } });
  assert.equal(refused.isError, true);
  assert.match(refused.content[0].text, /^Editing is disabled for this vault\./);

  const { resources } = await client.listResources();
  assert.equal(resources.at(-1).uri, 'orvelle://schema/frontmatter');
  assert.ok(resources.slice(0, -1).every((r) => r.uri.startsWith('orvelle://guide/') && r.mimeType === 'text/markdown'));
  const schema = await client.readResource({ uri: 'orvelle://schema/frontmatter' });
  assert.equal(schema.contents[0].mimeType, 'application/schema+json');
  assert.equal(JSON.parse(schema.contents[0].text).$schema, 'https://json-schema.org/draft/2020-12/schema');
  const guide = await client.readResource({ uri: resources[0].uri });
  assert.ok(guide.contents[0].text.length > 0);

  await assert.rejects(client.readResource({ uri: 'orvelle://guide/nothing' }), (error) => {
    assert.ok(error instanceof McpError);
    assert.equal(error.code, -32002);
    assert.match(error.message, /Unknown resource\./);
    return true;
  });

  await client.close();
  assert.deepEqual(await exited, { code: 0, signal: null });
  assert.equal(stderr(), '');
});

const editorText = (browser) =>
  browser.execute(
    () => (document.querySelector('.ProseMirror') ?? document.querySelector('.cm-content'))?.textContent ?? '',
  );

// Every window saves and freezes its editor before an agent's edit and reloads the note after it.
test('a write grant lists edit_note; a read-edit-read session shows the edit in the open editor', async (t) => {
  await grant('write');
  const { browser } = app;
  await (await browser.$('.note-row*=Beta')).click();
  await waitFor(async () => (await editorText(browser)).includes('Second note.'));
  const { client, exited, stderr } = await connect(t);
  const { tools } = await client.listTools();
  assert.equal(tools.at(-1).name, 'edit_note');
  const read = await client.callTool({ name: 'read_note', arguments: { path: 'Projects/Beta.md' } });
  const { revision } = read.structuredContent;
  const edit = await client.callTool({
    name: 'edit_note',
    arguments: { path: 'Projects/Beta.md', expectedRevision: revision, find: 'Second note.', replace: 'Edited by an agent.' },
  });
  assert.equal(edit.isError, false, edit.content[0].text);
  assert.deepEqual(edit.structuredContent, parsedText(edit));
  assert.equal(edit.structuredContent.applied, true);
  assert.match(fs.readFileSync(path.join(vault, 'Projects', 'Beta.md'), 'utf8'), /Edited by an agent\./);
  const reread = await client.callTool({ name: 'read_note', arguments: { path: 'Projects/Beta.md' } });
  assert.notEqual(reread.structuredContent.revision, revision);
  assert.ok(JSON.stringify(reread.structuredContent).includes('Edited by an agent.'));
  await waitFor(async () => (await editorText(browser)).includes('Edited by an agent.'));
  // The revision read before the edit is stale now.
  const stale = await client.callTool({
    name: 'edit_note',
    arguments: { path: 'Projects/Beta.md', expectedRevision: revision, find: 'agent', replace: 'x' },
  });
  assert.equal(stale.isError, true);
  await client.close();
  assert.deepEqual(await exited, { code: 0, signal: null });
  assert.equal(stderr(), '');
  await grant('read');
});

test('the Inspector CLI lists the tools and reads a note with the exact client configuration', () => {
  const config = path.join(home, 'client-config.json');
  const run = (...args) => {
    const done = spawnSync(process.execPath, [INSPECTOR, '--cli', '--config', config, '--server', 'orvelle', ...args], {
      encoding: 'utf8',
      timeout: 60_000,
    });
    assert.equal(done.status, 0, done.stderr);
    return JSON.parse(done.stdout);
  };
  const listed = run('--method', 'tools/list');
  assert.ok(listed.tools.some((t) => t.name === 'read_note'));
  const read = run('--method', 'tools/call', '--tool-name', 'read_note', '--tool-arg', 'path=Alpha.md');
  assert.equal(read.isError, false, JSON.stringify(read));
  assert.ok(JSON.stringify(read.structuredContent).includes('lanterns'));
});

// Spawns the helper by hand to speak raw lines to it.
function rawHelper() {
  const child = spawn(server.command, server.args, { stdio: ['pipe', 'pipe', 'pipe'] });
  let out = '';
  let err = '';
  const waiting = [];
  child.stdout.on('data', (chunk) => {
    out += chunk;
    let newline;
    while ((newline = out.indexOf('\n')) >= 0) {
      const line = out.slice(0, newline);
      out = out.slice(newline + 1);
      waiting.shift()?.(JSON.parse(line));
    }
  });
  child.stderr.on('data', (chunk) => (err += chunk));
  const exited = new Promise((resolve) => child.once('exit', (code) => resolve(code)));
  return {
    child,
    exited,
    stderr: () => err,
    next: () => new Promise((resolve) => waiting.push(resolve)),
    send: (message) => child.stdin.write(`${JSON.stringify(message)}\n`),
  };
}

test('a line of 8 MiB and one byte is dropped and the ping after it answered', async () => {
  const helper = rawHelper();
  const answered = helper.next();
  helper.send({ jsonrpc: '2.0', id: 1, method: 'initialize', params: { protocolVersion: '2025-06-18', capabilities: {} } });
  assert.equal((await answered).result.protocolVersion, '2025-06-18');
  helper.send({ jsonrpc: '2.0', method: 'notifications/initialized' });
  helper.child.stdin.write(Buffer.alloc(8 * 1024 * 1024, 'x'));
  helper.child.stdin.write('\n');
  const pong = helper.next();
  helper.send({ jsonrpc: '2.0', id: 2, method: 'ping' });
  assert.deepEqual(await pong, { id: 2, jsonrpc: '2.0', result: {} });
  helper.child.stdin.end();
  assert.equal(await helper.exited, 0);
  assert.equal(helper.stderr(), '');
});

test('input closed before initialize fails the handshake', async () => {
  const helper = rawHelper();
  helper.child.stdin.end();
  assert.equal(await helper.exited, 1);
  assert.equal(helper.stderr(), 'Orvelle MCP: MCP initialization failed.\n');
});

test('revoking access in the panel fails the next call of a helper that keeps running', async (t) => {
  const { client, exited } = await connect(t);
  assert.equal((await client.callTool({ name: 'list_notes', arguments: {} })).isError, false);

  const { browser } = app;
  await (await browser.$('button[aria-label="Settings"]')).click();
  await (await browser.$('[role="dialog"]')).waitForDisplayed({ timeout: 5_000 });
  await (await browser.$('button.settings-tab=Integrations')).click();
  const toggle = await browser.$('button[role="switch"][aria-label="Allow MCP access to this vault"]');
  await waitFor(async () => (await toggle.getAttribute('aria-checked')) === 'true');
  await toggle.click();
  await waitFor(async () => (await toggle.getAttribute('aria-checked')) === 'false');

  await assert.rejects(client.listTools(), (error) => {
    assert.equal(error.code, -32603);
    assert.match(error.message, /MCP access is unavailable\. Reconnect from Orvelle Settings → Integrations\./);
    return true;
  });
  const call = await client.callTool({ name: 'list_notes', arguments: {} });
  assert.equal(call.isError, true);
  await client.close();
  assert.equal((await exited).code, 0);
});

test('with the application gone the helper ends at once with the reason', async () => {
  // Access on again so the connection file names an endpoint, then the application quits.
  await grant('read');
  await app.stop();
  app = null;
  const done = spawnSync(server.command, server.args, { input: '', encoding: 'utf8', timeout: 60_000 });
  assert.equal(done.status, 1);
  assert.equal(done.stdout, '');
  assert.equal(done.stderr, `Orvelle MCP: ${NOT_RUNNING}\n`);
});
