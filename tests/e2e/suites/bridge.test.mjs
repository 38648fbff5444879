// The real application in a real window: the page comes from the embedded assets and reaches the
// core only through the bridge, under the content security policy and the window's permissions.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startApp, invoke, postRaw, waitFor, BRIDGE_URL } from '../lib/app.mjs';

let app;
before(async () => {
  app = await startApp();
  await waitFor(() => app.browser.execute(() => document.readyState === 'complete' && !!window.__ORVELLE_IPC__));
});
after(async () => {
  await app?.stop();
});

test('the page loads from the embedded assets', async () => {
  const url = await app.browser.getUrl();
  assert.match(url, /^orvelle:\/\/app\//);
  const text = await waitFor(() => app.browser.execute(() => document.body.innerText));
  assert.match(text, /Orvelle/);
  const platform = await app.browser.execute(() => window.__ORVELLE_PLATFORM__);
  assert.deepEqual(platform, { mobile: false, android: false, ios: false });
});

test('platform queries answer through the bridge', async () => {
  assert.deepEqual(await invoke(app.browser, 'is_mobile_platform'), { ok: true, value: false });
  assert.deepEqual(await invoke(app.browser, 'get_install_type'), { ok: true, value: 'native' });
});

test('an unknown command is refused by name', async () => {
  for (const name of ['no_such_command', 'Get_install_type', 'get_install_type ', '']) {
    assert.deepEqual(await invoke(app.browser, name), { ok: false, err: `Command ${name} not found` });
  }
});

test('a wrong argument type is refused before any work', async () => {
  const r = await invoke(app.browser, 'ack_pending_open_file', { id: 'seven' });
  assert.equal(r.ok, false);
  assert.match(r.err, /^invalid args `id` for command `ack_pending_open_file`: invalid type: /);
  const missing = await invoke(app.browser, 'ack_pending_open_file', {});
  assert.deepEqual(missing, {
    ok: false,
    err:
      'invalid args `id` for command `ack_pending_open_file`: command ack_pending_open_file missing required key id',
  });
  const fraction = await invoke(app.browser, 'ack_pending_open_file', { id: 2.5 });
  assert.equal(fraction.ok, false);
});

test('an inline script outside the policy does not run', async () => {
  const ran = await app.browser.executeAsync((done) => {
    window.__inlineRan = false;
    const s = document.createElement('script');
    s.textContent = 'window.__inlineRan = true;';
    document.body.appendChild(s);
    setTimeout(() => done(window.__inlineRan), 200);
  });
  assert.equal(ran, false);
});

test('a shell call outside the window capability is refused', async () => {
  for (const key of ['plugin:window|hide', 'plugin:window|destroy', 'plugin:opener|open_url', 'plugin:fs|write_file']) {
    assert.deepEqual(await invoke(app.browser, key), { ok: false, err: `Command ${key} not allowed by ACL` });
  }
  const version = await invoke(app.browser, 'plugin:app|version');
  assert.deepEqual(version, { ok: true, value: '1.3.8' });
});

test('bad input gets a clear error and the core keeps answering', async () => {
  const cases = [
    ['not json', 'Bridge message is not valid JSON.'],
    ['[]', 'Bridge message must be a JSON object.'],
    ['{"args":{}}', 'Bridge message has no command name.'],
    ['{"cmd":7}', 'Bridge message has no command name.'],
    ['{"cmd":"get_install_type","args":[1]}', 'Bridge message arguments must be a JSON object.'],
  ];
  for (const [text, error] of cases) {
    assert.deepEqual(await postRaw(app.browser, text), { ok: false, err: error }, text);
  }
  // Tens of megabytes of arguments: refused by the command, not by a crash.
  const big = await app.browser.executeAsync((done) => {
    const data = 'x'.repeat(30 * 1024 * 1024);
    window.__ORVELLE_IPC__
      .postMessage(JSON.stringify({ cmd: 'ack_pending_open_file', args: { id: data } }))
      .then((t) => done(JSON.parse(t).err ?? 'resolved'))
      .catch((e) => done('rejected: ' + e.message));
  });
  assert.match(big, /^invalid args `id` for command `ack_pending_open_file`/);
  // A message without the page's token (another frame, or a script going around the bridge).
  const untokened = await postRaw(app.browser, '{"cmd":"get_install_type"}', { viaToken: false });
  assert.equal(untokened.ok, false);
  assert.match(untokened.err, /^Bridge call refused/);
  assert.deepEqual(await invoke(app.browser, 'get_install_type'), { ok: true, value: 'native' });
});

test('a frame inside the page cannot call the core', async () => {
  const result = await app.browser.executeAsync((url, done) => {
    const frame = document.createElement('iframe');
    frame.srcdoc = '<p>frame</p>';
    frame.onload = () => {
      const w = frame.contentWindow;
      if (w.__ORVELLE_IPC__) return done('frame has the bridge');
      // The frame can reach the bridge's address, but not the page's token.
      w.fetch(url, { method: 'POST', body: '{"cmd":"get_install_type"}' })
        .then((r) => r.text())
        .then((t) => done(JSON.parse(t).err ? 'refused: ' + JSON.parse(t).err : 'answered'))
        .catch((e) => done('refused: ' + e.message));
    };
    document.body.appendChild(frame);
  }, BRIDGE_URL);
  assert.match(result, /^refused: Bridge call refused/);
});
