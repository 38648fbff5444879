// MCP access in the real application: granting through the command layer writes owner-only
// credential files and opens a loopback endpoint that answers a signed request; a restart keeps
// the grant with a new secret and address; revoking closes the endpoint.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { APP, freshHome, startApp, invoke, waitFor } from '../lib/app.mjs';
import { bridge } from '../lib/mcpBridge.mjs';

const home = freshHome();
const vault = path.join(home, 'Notes');
const settings = path.join(home, 'config', 'orvelle');
const credentials = path.join(settings, 'mcp');
const vaultRef = { path: vault, bookmarkId: null };
let app;

// A loaded machine can take a while to show the first page.
const ready = () =>
  waitFor(() => app.browser.execute(() => document.documentElement.dataset.orvelleReady === 'true'), {
    timeout: 60_000,
  });

const modeOf = (file) => fs.statSync(file).mode & 0o777;
const readJson = (file) => JSON.parse(fs.readFileSync(file, 'utf8'));

before(async () => {
  fs.mkdirSync(path.join(vault, '.orvelle'), { recursive: true });
  fs.writeFileSync(path.join(vault, '.orvelle', 'config.json'), '{"version":"0.1.0"}');
  fs.writeFileSync(path.join(vault, 'Alpha.md'), '# Alpha\n');
  fs.mkdirSync(settings, { recursive: true });
  fs.writeFileSync(path.join(settings, 'config.json'), JSON.stringify({ vaults: [{ path: vault, name: 'Notes' }] }));
  app = await startApp({ home });
  await ready();
});
after(async () => {
  await app?.stop();
});

test('granting read access publishes an owner-only connection file and a signed endpoint', async () => {
  assert.equal(modeOf(credentials), 0o700);
  assert.deepEqual(await invoke(app.browser, 'mcp_status', { vault: vaultRef }), {
    ok: true,
    value: { error: null, mode: 'off', ready: false },
  });
  assert.deepEqual(await invoke(app.browser, 'mcp_set_access', { vault: vaultRef, mode: 'read' }), {
    ok: true,
    value: { mode: 'read', ready: true },
  });
  const id = readJson(path.join(settings, 'config.json')).vaults[0].mcp_grant_id;
  assert.match(id, /^[0-9a-f]{32}$/);
  const file = path.join(credentials, `${id}.json`);
  assert.equal(modeOf(file), 0o600);
  assert.equal(modeOf(path.join(credentials, 'grants.json')), 0o600);
  const connection = readJson(file);
  assert.equal(connection.mode, 'read');
  assert.match(connection.endpoint, /^http:\/\/127\.0\.0\.1:\d+\/v1\/mcp$/);

  const health = await bridge(connection, 'health');
  assert.deepEqual(health, { status: 200, body: { ok: true, result: { mode: 'read' } }, signed: true });
  const forged = await bridge({ ...connection, secret: crypto.randomBytes(32).toString('hex') }, 'health');
  assert.deepEqual(forged, { status: 401, body: { error: 'Invalid MCP authorization.', ok: false }, signed: false });

  assert.deepEqual(await invoke(app.browser, 'mcp_status', { vault: vaultRef }), {
    ok: true,
    value: { error: null, mode: 'read', ready: true },
  });
  const config = await invoke(app.browser, 'mcp_client_config', { vault: vaultRef });
  assert.deepEqual(config, {
    ok: true,
    value: { mcpServers: { orvelle: { args: ['--mcp-stdio', '--connection', file], command: fs.realpathSync(APP) } } },
  });
});

test('a restart keeps the grant with a new secret and address, and revoking closes the endpoint', async () => {
  const id = readJson(path.join(settings, 'config.json')).vaults[0].mcp_grant_id;
  const file = path.join(credentials, `${id}.json`);
  const before = readJson(file);
  await app.stop();
  app = await startApp({ home });
  await ready();
  const after = await waitFor(() => {
    const now = readJson(file);
    return now.secret !== before.secret ? now : null;
  });
  assert.equal(after.mode, 'read');
  assert.equal((await bridge(after, 'health')).status, 200);

  assert.deepEqual(await invoke(app.browser, 'mcp_set_access', { vault: vaultRef, mode: 'off' }), {
    ok: true,
    value: { mode: 'off', ready: false },
  });
  assert.deepEqual(readJson(file), { version: 1, mode: 'off', id, endpoint: '', secret: '' });
  await assert.rejects(bridge(after, 'health'), /ECONNREFUSED|ECONNRESET/);
  const config = await invoke(app.browser, 'mcp_client_config', { vault: vaultRef });
  assert.deepEqual(config, { ok: false, err: 'Enable MCP access first.' });
});
