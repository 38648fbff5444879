// Settings through the bridge in the real application: what the core stores is what the page
// reads back and what the file on disk holds, and the core's events reach the page's listeners.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startApp, invoke, waitFor } from '../lib/app.mjs';

let app;
const ready = () =>
  waitFor(() => app.browser.execute(() => document.documentElement.dataset.orvelleReady === 'true'));

before(async () => {
  app = await startApp();
  await ready();
});
after(async () => {
  await app?.stop();
});

test('set_theme is what get_app_config and the settings file then hold', async () => {
  assert.deepEqual(await invoke(app.browser, 'set_theme', { theme: 'nord' }), { ok: true, value: null });
  const config = await invoke(app.browser, 'get_app_config');
  assert.equal(config.ok, true);
  assert.equal(config.value.theme, 'nord');
  const file = path.join(app.home, 'config', 'orvelle', 'config.json');
  const onDisk = JSON.parse(fs.readFileSync(file, 'utf8'));
  assert.equal(onDisk.theme, 'nord');
  assert.equal(fs.statSync(file).mode & 0o777, 0o600);
  // The page applies the stored theme when it starts.
  await app.browser.refresh();
  await ready();
  const theme = await app.browser.execute(() => document.documentElement.dataset.theme);
  assert.equal(theme, 'nord');
});

test('a settings event reaches the page', async () => {
  await app.browser.execute(() => {
    window.__seen = [];
    const deliver = window.__ORVELLE_EVENT__;
    window.__ORVELLE_EVENT__ = (name, payload) => {
      window.__seen.push([name, JSON.parse(payload)]);
      deliver(name, payload);
    };
  });
  assert.deepEqual(await invoke(app.browser, 'set_ui_scale', { scale: 1.25 }), { ok: true, value: null });
  const seen = await waitFor(() =>
    app.browser.execute(() => window.__seen.find(([name]) => name === 'ui-scale-changed')),
  );
  assert.equal(seen[1], 1.25);
});

test('a language change reaches the page through its listener', async () => {
  assert.deepEqual(await invoke(app.browser, 'set_language', { language: 'de' }), { ok: true, value: null });
  await waitFor(() => app.browser.execute(() => document.documentElement.lang === 'de'));
  const refused = await invoke(app.browser, 'set_language', { language: 'xx' });
  assert.equal(refused.ok, false);
  const config = await invoke(app.browser, 'get_app_config');
  assert.equal(config.value.language, 'de');
});
