// The bridge's transport with big arguments and answers: a message longer than one part goes in
// parts (cut where a character is in two UTF-16 halves, too), answers come back byte for byte,
// and a part or a call that does not come from the page's own object is refused; a big answer
// asked for again, whose compressed blocks are kept, still shows what changed on disk.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { startApp, invoke, postRaw, waitFor, freshHome } from '../lib/app.mjs';

const PART_CHARS = 4 * 1024 * 1024;

let app;
let vault;
let notePath;

// Text that JSON has to escape and that UTF-8 spreads over several bytes.
const TRICKY = 'quote " backslash \\ tab \t line\nnul-free control \u0001 accents éü 日本語 emoji 😀 end';

before(async () => {
  const home = freshHome();
  vault = path.join(home, 'Notes');
  fs.mkdirSync(vault, { recursive: true });
  notePath = path.join(vault, 'Big.md');
  let body = '# Big\n\n';
  while (body.length < 3 * 1024 * 1024) body += TRICKY + '\n';
  fs.writeFileSync(
    notePath,
    `---\nid: big-1\ntitle: Big\ntags: []\npinned: false\ncreated: 2024-01-01T00:00:00+00:00\nmodified: 2024-01-01T00:00:00+00:00\n---\n${body}`,
  );
  const settings = path.join(home, 'config', 'orvelle');
  fs.mkdirSync(settings, { recursive: true, mode: 0o700 });
  fs.writeFileSync(path.join(settings, 'config.json'), JSON.stringify({ vaults: [{ path: vault, name: 'Notes' }] }));
  app = await startApp({ home });
  await waitFor(() => app.browser.execute(() => document.readyState === 'complete' && !!window.__ORVELLE_IPC__));
  await app.browser.setTimeout({ script: 120_000 });
  const opened = await invoke(app.browser, 'open_vault', { path: vault, requireExisting: false, expected: null });
  assert.equal(opened.ok, true, opened.err);
});
after(async () => {
  await app?.stop();
});

// The answer's exact text as the page received it.
async function answerText(cmd, args) {
  return app.browser.execute(
    (cmd, args) => window.__ORVELLE_IPC__.postMessage(JSON.stringify({ cmd, args })),
    cmd,
    args,
  );
}

test('small answers are the exact envelope texts', async () => {
  assert.equal(await answerText('get_install_type', {}), '{"ok":"native"}');
  assert.equal(await answerText('is_mobile_platform', {}), '{"ok":false}');
  assert.equal(await answerText('no_such_command', {}), '{"err":"Command no_such_command not found"}');
  assert.equal(await answerText('plugin:window|hide', {}), '{"err":"Command plugin:window|hide not allowed by ACL"}');
});

// Megabytes cost seconds each way through the driver: the page keeps the texts and hands back
// their SHA-256 digests and lengths, which the test compares with the file's.
const sha256 = (text) => crypto.createHash('sha256').update(text).digest('hex');

test('a note of megabytes comes back with exactly the bytes of its file', async () => {
  const reply = await app.browser.execute(
    async (vault, notePath) => {
      const digest = async (text) =>
        [...new Uint8Array(await crypto.subtle.digest('SHA-256', new TextEncoder().encode(text)))]
          .map((b) => b.toString(16).padStart(2, '0'))
          .join('');
      const text = await window.__ORVELLE_IPC__.postMessage(JSON.stringify({ cmd: 'read_note', args: { vaultPath: vault, path: notePath } }));
      const parsed = JSON.parse(text);
      return {
        // The driver hands an undefined back as null.
        err: parsed.err ?? null,
        rawDigest: parsed.ok && (await digest(parsed.ok.raw)),
        rawLength: parsed.ok?.raw.length,
        // The core writes compact JSON with characters as they are, which is also what the page
        // would write: the text is the value's own serialisation, nothing added or lost.
        reserialised: text === JSON.stringify(parsed),
      };
    },
    vault,
    notePath,
  );
  assert.equal(reply.err, null, reply.err);
  const file = fs.readFileSync(notePath, 'utf8');
  assert.deepEqual({ digest: reply.rawDigest, length: reply.rawLength }, { digest: sha256(file), length: file.length });
  assert.equal(reply.reserialised, true);
});

// The body the page builds and sends, `before` being where its text starts in the message: an
// emoji's two UTF-16 halves sit on both sides of the first part boundary.
function partedBody(before, partChars) {
  let body = 'x'.repeat(partChars - before - 1) + '😀';
  while (body.length < 2.5 * partChars) body += 'Äb 日本 😀 "q" \\\\ ';
  return body;
}

test('a message of several parts arrives whole, even with a character cut between parts', async () => {
  const result = await app.browser.execute(
    async (vault, notePath, partChars) => {
      const digest = async (text) =>
        [...new Uint8Array(await crypto.subtle.digest('SHA-256', new TextEncoder().encode(text)))]
          .map((b) => b.toString(16).padStart(2, '0'))
          .join('');
      const call = (message) => window.__ORVELLE_IPC__.postMessage(message);
      const read = JSON.parse(await call(JSON.stringify({ cmd: 'read_note', args: { vaultPath: vault, path: notePath } }))).ok;
      const { meta, raw } = read;
      const head = JSON.stringify({ cmd: 'save_note', args: { vaultPath: vault, path: notePath, meta, expectedRaw: raw, body: '' } });
      const before = head.length - 3; // where the body's text starts: before its closing '"}}'
      let body = 'x'.repeat(partChars - before - 1) + '😀';
      while (body.length < 2.5 * partChars) body += 'Äb 日本 😀 "q" \\\\ ';
      const message = JSON.stringify({ cmd: 'save_note', args: { vaultPath: vault, path: notePath, meta, expectedRaw: raw, body } });
      const saved = JSON.parse(await call(message));
      return {
        before,
        cut: message.charCodeAt(partChars - 1),
        bodyDigest: await digest(body),
        err: saved.err ?? null,
        rawDigest: saved.ok && (await digest(saved.ok.raw)),
        rawLength: saved.ok?.raw.length,
      };
    },
    vault,
    notePath,
    PART_CHARS,
  );
  assert.ok(result.cut >= 0xd800 && result.cut <= 0xdbff, 'the first part ends in the first half of a character');
  assert.equal(result.err, null, result.err);
  // The same body built here, checked against the digest of the one the page sent.
  const body = partedBody(result.before, PART_CHARS);
  assert.equal(sha256(body), result.bodyDigest, 'the body built here is the one the page sent');
  // Compared as booleans: a failure would otherwise print megabytes.
  const onDisk = fs.readFileSync(notePath, 'utf8');
  assert.ok(onDisk.includes(body), 'the file holds the body as sent');
  assert.ok(sha256(onDisk) === result.rawDigest && onDisk.length === result.rawLength, 'the answer holds the file as written');
});

test('twenty megabytes of bytes are saved as they were sent', async () => {
  const bytes = 20 * 1024 * 1024;
  const r = await app.browser.execute(
    (vault, bytes) => {
      const data = new Array(bytes);
      let x = 7;
      for (let i = 0; i < bytes; i++) {
        x = (Math.imul(x, 1103515245) + 12345) >>> 0;
        data[i] = x >>> 24;
      }
      return window.__ORVELLE_IPC__
        .postMessage(JSON.stringify({ cmd: 'save_image', args: { vaultPath: vault, name: 'big.png', data } }))
        .then((t) => JSON.parse(t));
    },
    vault,
    bytes,
  );
  assert.equal(r.err, undefined, r.err);
  const written = fs.readFileSync(path.join(vault, r.ok));
  const expected = Buffer.alloc(bytes);
  let x = 7;
  for (let i = 0; i < bytes; i++) {
    x = (Math.imul(x, 1103515245) + 12345) >>> 0;
    expected[i] = x >>> 24;
  }
  assert.ok(written.equals(expected));
});

test('parts and calls that do not come from the page object are refused', async () => {
  const refused = /^Bridge call refused: the caller is not the application's page\.$/;
  // No token, and a wrong one.
  assert.match((await postRaw(app.browser, '{"cmd":"get_install_type"}', { viaToken: false })).err, refused);
  const wrong = await postRaw(app.browser, '{"cmd":"get_install_type"}', {
    viaToken: false,
    headers: { 'X-Orvelle-Token': 'x'.repeat(32) },
  });
  assert.match(wrong.err, refused);
  // A script cannot get the token off the object either.
  const leaked = await app.browser.execute(() => JSON.stringify(Object.getOwnPropertyNames(window.__ORVELLE_IPC__)));
  assert.equal(leaked, '["postMessage"]');
  // The page still calls, and a bad envelope in parts gets the envelope's own error.
  const bad = await app.browser.execute(
    (partChars) => window.__ORVELLE_IPC__.postMessage('x'.repeat(partChars + 10)).then((t) => JSON.parse(t)),
    PART_CHARS,
  );
  assert.deepEqual(bad, { err: 'Bridge message is not valid JSON.' });
  assert.deepEqual(await invoke(app.browser, 'get_install_type'), { ok: true, value: 'native' });
});

// The compressed blocks of a big answer are kept and handed out again when the same bytes come
// back: a note rewritten on disk between two calls, to text of the same length at the same
// place in the list, must still come back as its new text.
test('a big note list asked for again shows a note changed on disk since', async () => {
  const folder = path.join(vault, 'List');
  fs.mkdirSync(folder, { recursive: true });
  const note = (i, word) =>
    `# Note ${i}\n\n${word} paragraph of note ${i}, long enough that its preview runs to the end of the row.\n`;
  const count = 5000;
  // Whole seconds apart, so the rewritten note can be given back its time exactly.
  const time = (i) => 1_700_000_000 + i;
  for (let i = 0; i < count; i++) {
    const file = path.join(folder, `Note ${i}.md`);
    fs.writeFileSync(file, note(i, 'alpha'));
    fs.utimesSync(file, time(i), time(i));
  }
  const changed = path.join(folder, 'Note 2500.md');
  const keep = async (name) =>
    app.browser.execute(async (name) => {
      const text = await window.__ORVELLE_IPC__.postMessage(JSON.stringify({ cmd: 'get_notes', args: { notebookPath: null } }));
      window.__lists = { ...(window.__lists ?? {}), [name]: text };
      return text.length;
    }, name);
  const length = await keep('first');
  // Several blocks of the compressed answer.
  assert.ok(length > 1.5 * 1024 * 1024, `${length}`);
  assert.equal(await keep('again'), length);
  fs.writeFileSync(changed, note(2500, 'omega'));
  fs.utimesSync(changed, time(2500), time(2500));
  assert.equal(await keep('changed'), length);
  const seen = await app.browser.execute(() => {
    const [first, again, changed] = ['first', 'again', 'changed'].map((name) => JSON.parse(window.__lists[name]).ok);
    const at = (rows) => rows.findIndex((row) => row.relative_path === 'List/Note 2500.md');
    const others = (rows) => JSON.stringify(rows.filter((_, i) => i !== at(rows)));
    return {
      again: JSON.stringify(again) === JSON.stringify(first),
      place: [at(first), at(changed)],
      previews: [first[at(first)].preview.split(' ')[0], changed[at(changed)].preview.split(' ')[0]],
      others: others(changed) === others(first),
    };
  });
  assert.equal(seen.again, true);
  assert.equal(seen.place[0], seen.place[1]);
  assert.deepEqual(seen.previews, ['alpha', 'omega']);
  assert.equal(seen.others, true);
});

// Asked for its blocks, a big answer comes as its compressed bytes with the header naming them:
// each block, put in a gzip member of its own with the CRC and length the header gives, inflates
// alone, and together they are the answer's exact text, which the page reads a block at a time.
test('a big answer asked for by its blocks names blocks that make up its text', async () => {
  const folder = path.join(vault, 'Blocks');
  fs.mkdirSync(folder, { recursive: true });
  for (let i = 0; i < 3000; i++) {
    fs.writeFileSync(path.join(folder, `Row ${i}.md`), `# Row ${i} ${TRICKY}\n\nText of row ${i} },{ with its own words.\n`);
  }
  const seen = await app.browser.execute(async () => {
    const message = JSON.stringify({ cmd: 'get_notes', args: { notebookPath: null } });
    const text = await window.__ORVELLE_IPC__.postMessage(message);
    const answer = await window.__ORVELLE_IPC__.postMessage(message, 'blocks');
    const le32 = (v) => [v & 255, (v >>> 8) & 255, (v >>> 16) & 255, v >>> 24];
    const blocks = answer.blocks.split(',').map((entry) => {
      const [key, packed, size, crc] = entry.split(':');
      return { key, packed: Number(packed), size: Number(size), crc: Number(crc) };
    });
    let at = 10;
    const parts = [];
    for (const block of blocks) {
      const member = new Uint8Array(10 + block.packed + 10);
      member.set([0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 3]);
      member.set(answer.body.subarray(at, at + block.packed), 10);
      member.set([3, 0, ...le32(block.crc), ...le32(block.size)], 10 + block.packed);
      at += block.packed;
      const bytes = new Uint8Array(
        await new Response(new Blob([member]).stream().pipeThrough(new DecompressionStream('gzip'))).arrayBuffer(),
      );
      parts.push({ size: bytes.length, text: new TextDecoder().decode(bytes) });
    }
    return {
      blocks: blocks.length,
      keys: blocks.map((block) => block.key),
      sizes: blocks.map((block) => block.size),
      inflated: parts.map((part) => part.size),
      rest: answer.body.length - at,
      same: parts.map((part) => part.text).join('') === text,
    };
  });
  assert.ok(seen.blocks > 2, `${seen.blocks} blocks`);
  assert.deepEqual(seen.inflated, seen.sizes);
  // The empty final block and the member's trailer.
  assert.equal(seen.rest, 2 + 8);
  assert.equal(seen.same, true);
  assert.match(seen.keys[0], /^oh-[0-9a-f]{32}$/);
  assert.match(seen.keys.at(-1), /^o-t[0-9a-f]{32}$/);
});
