import { createCipheriv, pbkdf2Sync } from 'node:crypto';
import { describe, expect, test } from 'vitest';
import {
  decryptSecret,
  encryptSecret,
  secretTitle,
  SecretError,
  type SecretEnvelope,
  strictBase64,
  UNLOCK_FAILED,
} from './secretEnvelope';

const SALT = Uint8Array.from({ length: 16 }, (_, i) => i + 1);
const NONCE = Uint8Array.from({ length: 12 }, (_, i) => 0xa0 + i);
const b64 = (bytes: Uint8Array) => Buffer.from(bytes).toString('base64');

// The envelope sealed by Node's own crypto, not by the code under test.
function referenceEnvelope(text: string, passphrase: string, title: string, iterations: number) {
  const key = pbkdf2Sync(Buffer.from(passphrase, 'utf8'), SALT, iterations, 32, 'sha256');
  const aad = JSON.stringify({
    v: 2,
    title,
    cipher: 'AES-256-GCM',
    kdf: 'PBKDF2-HMAC-SHA256',
    iterations,
    salt: b64(SALT),
    nonce: b64(NONCE),
  });
  const cipher = createCipheriv('aes-256-gcm', key, NONCE);
  cipher.setAAD(Buffer.from(aad, 'utf8'));
  const ct = Buffer.concat([cipher.update(text, 'utf8'), cipher.final(), cipher.getAuthTag()]);
  return (
    '{\n' +
    '  "v": 2,\n' +
    `  "title": ${JSON.stringify(title)},\n` +
    '  "cipher": "AES-256-GCM",\n' +
    '  "kdf": "PBKDF2-HMAC-SHA256",\n' +
    `  "iterations": ${iterations},\n` +
    `  "salt": "${b64(SALT)}",\n` +
    `  "nonce": "${b64(NONCE)}",\n` +
    `  "ct": "${ct.toString('base64')}"\n` +
    '}'
  );
}

async function failure(promise: Promise<unknown>): Promise<SecretError> {
  try {
    await promise;
  } catch (error) {
    expect(error).toBeInstanceOf(SecretError);
    return error as SecretError;
  }
  throw new Error('expected a failure');
}

const fixed = { salt: SALT, nonce: NONCE, iterations: 100000 };

describe('the stored envelope', () => {
  test('is written byte for byte as an independent AES-GCM and PBKDF2 sealing gives', async () => {
    const sealed = await encryptSecret('pin 1234 — ключ', 'hunter2', '  Bank  ', fixed);
    expect(sealed).toBe(referenceEnvelope('pin 1234 — ключ', 'hunter2', 'Bank', 100000));
  });

  test('an envelope sealed elsewhere opens, also with a non-ASCII title', async () => {
    const envelope = referenceEnvelope('line one\nline two', 'pässwörd', 'Clés 🔑', 120000);
    expect(await decryptSecret(envelope, 'pässwörd')).toBe('line one\nline two');
  });

  test('round trip with the default 600000 iterations and the default title', async () => {
    const sealed = await encryptSecret('top secret', 'correct horse');
    const envelope = JSON.parse(sealed) as SecretEnvelope;
    expect(Object.keys(envelope)).toEqual([
      'v',
      'title',
      'cipher',
      'kdf',
      'iterations',
      'salt',
      'nonce',
      'ct',
    ]);
    expect(envelope).toMatchObject({ v: 2, title: 'Encrypted secret', iterations: 600000 });
    expect(strictBase64(envelope.salt)).toHaveLength(16);
    expect(strictBase64(envelope.nonce)).toHaveLength(12);
    // Ciphertext plus the 16-byte tag.
    expect(strictBase64(envelope.ct)).toHaveLength('top secret'.length + 16);
    expect(sealed).not.toContain('top secret');
    expect(await decryptSecret(sealed, 'correct horse')).toBe('top secret');
  }, 30_000);

  test('two secrets under one passphrase get their own salt and nonce', async () => {
    const a = JSON.parse(
      await encryptSecret('same', 'pw', 'T', { ...fixed, ...random() }),
    ) as SecretEnvelope;
    const b = JSON.parse(
      await encryptSecret('same', 'pw', 'T', { ...fixed, ...random() }),
    ) as SecretEnvelope;
    expect(a.salt).not.toBe(b.salt);
    expect(a.nonce).not.toBe(b.nonce);
    expect(a.ct).not.toBe(b.ct);
  });

  test('encrypting refuses empty text and an empty passphrase', async () => {
    expect((await failure(encryptSecret('', 'pw'))).message).toBe('Secret text is required');
    expect((await failure(encryptSecret('x', ''))).message).toBe('Passphrase is required');
  });
});

// Random salt and nonce the way the creation path draws them, so only the random source
// differs from the fixed-input sealing.
function random() {
  return {
    salt: crypto.getRandomValues(new Uint8Array(16)),
    nonce: crypto.getRandomValues(new Uint8Array(12)),
  };
}

describe('unlocking', () => {
  const good = referenceEnvelope('the plaintext', 'pw', 'Keys', 100000);
  const edit = (change: (e: Record<string, unknown>) => void) => {
    const e = JSON.parse(good) as Record<string, unknown>;
    change(e);
    return JSON.stringify(e, null, 2);
  };
  const flipped = (text: string) => {
    const bytes = Buffer.from(text, 'base64');
    bytes[0] = bytes[0]! ^ 1;
    return bytes.toString('base64');
  };

  test.each([
    ['a wrong passphrase', good, 'pW', 'OperationError'],
    ['an empty passphrase', good, '', 'Passphrase is required'],
    ['a changed title', edit((e) => (e.title = 'Other')), 'pw', 'OperationError'],
    ['a missing title', edit((e) => delete e.title), 'pw', 'OperationError'],
    ['a flipped ciphertext bit', edit((e) => (e.ct = flipped(String(e.ct)))), 'pw', 'Op'],
    ['a cut-off tag', edit((e) => (e.ct = String(e.ct).slice(0, -8))), 'pw', 'Op'],
    ['a changed nonce', edit((e) => (e.nonce = flipped(String(e.nonce)))), 'pw', 'Op'],
    ['iterations 99999', edit((e) => (e.iterations = 99999)), 'pw', 'Unsupported'],
    ['iterations 5000001', edit((e) => (e.iterations = 5000001)), 'pw', 'Unsupported'],
    ['iterations as text', edit((e) => (e.iterations = '100000')), 'pw', 'Unsupported'],
    ['fractional iterations', edit((e) => (e.iterations = 100000.5)), 'pw', 'Unsupported'],
    ['version 1', edit((e) => (e.v = 1)), 'pw', 'Unsupported secret payload'],
    ['another cipher', edit((e) => (e.cipher = 'AES-128-GCM')), 'pw', 'Unsupported'],
    ['another key derivation', edit((e) => (e.kdf = 'scrypt')), 'pw', 'Unsupported'],
    [
      'a salt with a line break',
      edit((e) => (e.salt = 'AQIDBAUG\nBwgJCgsMDQ4PEA==')),
      'pw',
      'salt',
    ],
    ['a salt without padding', edit((e) => (e.salt = 'AQIDBAUGBwgJCgsMDQ4PEA')), 'pw', 'salt'],
    [
      'a salt with three pad signs',
      edit((e) => (e.salt = 'AQIDBAUGBwgJCgsMDQ4P===')),
      'pw',
      'salt',
    ],
    ['an empty nonce', edit((e) => (e.nonce = '  ')), 'pw', 'Invalid secret nonce'],
    ['URL-safe Base64', edit((e) => (e.ct = String(e.ct).replace(/.{4}$/, '-_-_'))), 'pw', 'cip'],
    ['no ciphertext', edit((e) => delete e.ct), 'pw', 'Invalid secret ciphertext'],
    ['text that is no JSON', '{"v": 2,', 'pw', 'Invalid secret payload'],
    ['a JSON array', '[2]', 'pw', 'Invalid secret payload'],
  ])('%s is refused with the one unlock message', async (_name, payload, passphrase, detail) => {
    const error = await failure(decryptSecret(payload, passphrase));
    expect(error.message).toBe(UNLOCK_FAILED);
    expect(error.detail).toContain(detail);
  });
});

describe('secretTitle', () => {
  test.each([
    ['{"title": "  Wi-Fi  "}', 'Wi-Fi'],
    ['{"title": "   "}', 'Encrypted secret'],
    ['{"title": 7}', 'Encrypted secret'],
    ['{}', 'Encrypted secret'],
    ['not json', 'Encrypted secret'],
    ['null', 'Encrypted secret'],
  ])('%j shows %j', (payload, shown) => {
    expect(secretTitle(payload)).toBe(shown);
  });
});

describe('strictBase64', () => {
  test.each([
    ['AQID', [1, 2, 3]],
    ['AQI=', [1, 2]],
    [' AQ== ', [1]],
    ['AQ', null],
    ['A===', null],
    ['AQ=A', null],
    ['', null],
    ['AQ\n==', null],
  ])('%j decodes to %j', (text, bytes) => {
    const out = strictBase64(text);
    expect(out === null ? null : [...out]).toEqual(bytes);
  });
});
