// The sealed form of a secret block: a JSON envelope holding AES-256-GCM output under a
// PBKDF2-HMAC-SHA256 key. Everything but the ciphertext is bound in as associated data, so
// the readable title cannot be changed without the passphrase failing.

export const DEFAULT_SECRET_TITLE = 'Encrypted secret';
export const ENVELOPE_VERSION = 2;
export const CIPHER = 'AES-256-GCM';
export const KDF = 'PBKDF2-HMAC-SHA256';
export const CREATE_ITERATIONS = 600000;
const MIN_ITERATIONS = 100000;
const MAX_ITERATIONS = 5000000;
const SALT_BYTES = 16;
const NONCE_BYTES = 12;

/** The one message a failed unlock shows, whatever went wrong. */
export const UNLOCK_FAILED = 'Unable to unlock secret. Check the passphrase or payload.';
export const TEXT_REQUIRED = 'Secret text is required';
export const PASSPHRASE_REQUIRED = 'Passphrase is required';

/** The envelope as stored, in the key order the file holds. */
export interface SecretEnvelope {
  v: number;
  title: string;
  cipher: string;
  kdf: string;
  iterations: number;
  salt: string;
  nonce: string;
  ct: string;
}

/** A failure whose message is meant for the user; `detail` says what exactly failed. */
export class SecretError extends Error {
  constructor(
    message: string,
    readonly detail: string = message,
  ) {
    super(message);
    this.name = 'SecretError';
  }
}

const utf8 = new TextEncoder();

function subtle(): SubtleCrypto {
  const api = globalThis.crypto?.subtle;
  if (!api) throw new SecretError('Web cryptography is unavailable');
  return api;
}

function toBase64(bytes: Uint8Array): string {
  let binary = '';
  for (const byte of bytes) binary += String.fromCharCode(byte);
  return btoa(binary);
}

const STRICT_BASE64 = /^[A-Za-z0-9+/]*={0,2}$/;

/** Decodes standard padded Base64 and nothing looser; null for anything else. */
export function strictBase64(value: unknown): Uint8Array<ArrayBuffer> | null {
  if (typeof value !== 'string') return null;
  const text = value.trim();
  if (text === '' || text.length % 4 !== 0 || !STRICT_BASE64.test(text)) return null;
  let binary: string;
  try {
    binary = atob(text);
  } catch {
    return null;
  }
  const out = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) out[i] = binary.charCodeAt(i);
  return out;
}

async function deriveKey(
  passphrase: string,
  salt: Uint8Array<ArrayBuffer>,
  iterations: number,
): Promise<CryptoKey> {
  if (passphrase === '') throw new SecretError(PASSPHRASE_REQUIRED);
  const api = subtle();
  const material = await api.importKey('raw', utf8.encode(passphrase), 'PBKDF2', false, [
    'deriveKey',
  ]);
  return api.deriveKey(
    { name: 'PBKDF2', hash: 'SHA-256', salt, iterations },
    material,
    { name: 'AES-GCM', length: 256 },
    false,
    ['encrypt', 'decrypt'],
  );
}

/** The associated data: the compact JSON of every field but the ciphertext, in order. */
export function associatedData(fields: {
  v: unknown;
  title?: unknown;
  cipher: unknown;
  kdf: unknown;
  iterations: unknown;
  salt: unknown;
  nonce: unknown;
}): Uint8Array<ArrayBuffer> {
  const bound = {
    v: fields.v,
    title: fields.title === undefined ? DEFAULT_SECRET_TITLE : fields.title,
    cipher: fields.cipher,
    kdf: fields.kdf,
    iterations: fields.iterations,
    salt: fields.salt,
    nonce: fields.nonce,
  };
  return utf8.encode(JSON.stringify(bound));
}

/** Fixed inputs for sealing; only tests pass them, to check the format byte for byte. */
export interface SealInputs {
  salt: Uint8Array<ArrayBuffer>;
  nonce: Uint8Array<ArrayBuffer>;
  iterations: number;
}

/** Encrypts a secret and returns the envelope text (JSON indented by two spaces). */
export async function encryptSecret(
  text: string,
  passphrase: string,
  title: string = DEFAULT_SECRET_TITLE,
  inputs?: SealInputs,
): Promise<string> {
  if (text === '') throw new SecretError(TEXT_REQUIRED);
  if (passphrase === '') throw new SecretError(PASSPHRASE_REQUIRED);
  const salt = inputs?.salt ?? crypto.getRandomValues(new Uint8Array(SALT_BYTES));
  const nonce = inputs?.nonce ?? crypto.getRandomValues(new Uint8Array(NONCE_BYTES));
  const iterations = inputs?.iterations ?? CREATE_ITERATIONS;
  const key = await deriveKey(passphrase, salt, iterations);
  const envelope: SecretEnvelope = {
    v: ENVELOPE_VERSION,
    title: title.trim() || DEFAULT_SECRET_TITLE,
    cipher: CIPHER,
    kdf: KDF,
    iterations,
    salt: toBase64(salt),
    nonce: toBase64(nonce),
    ct: '',
  };
  const sealed = await subtle().encrypt(
    { name: 'AES-GCM', iv: nonce, additionalData: associatedData(envelope), tagLength: 128 },
    key,
    utf8.encode(text),
  );
  envelope.ct = toBase64(new Uint8Array(sealed));
  return JSON.stringify(envelope, null, 2);
}

async function openEnvelope(payload: string, passphrase: string): Promise<string> {
  let parsed: unknown;
  try {
    parsed = JSON.parse(payload);
  } catch {
    throw new SecretError(UNLOCK_FAILED, 'Invalid secret payload');
  }
  if (typeof parsed !== 'object' || parsed === null || Array.isArray(parsed)) {
    throw new SecretError(UNLOCK_FAILED, 'Invalid secret payload');
  }
  const fields = parsed as Record<string, unknown>;
  const iterations = fields.iterations;
  if (
    fields.v !== ENVELOPE_VERSION ||
    fields.cipher !== CIPHER ||
    fields.kdf !== KDF ||
    typeof iterations !== 'number' ||
    !Number.isInteger(iterations) ||
    iterations < MIN_ITERATIONS ||
    iterations > MAX_ITERATIONS
  ) {
    throw new SecretError(UNLOCK_FAILED, 'Unsupported secret payload');
  }
  const salt = strictBase64(fields.salt);
  if (!salt) throw new SecretError(UNLOCK_FAILED, 'Invalid secret salt');
  const nonce = strictBase64(fields.nonce);
  if (!nonce) throw new SecretError(UNLOCK_FAILED, 'Invalid secret nonce');
  const ct = strictBase64(fields.ct);
  if (!ct) throw new SecretError(UNLOCK_FAILED, 'Invalid secret ciphertext');
  const key = await deriveKey(passphrase, salt, iterations);
  const plain = await subtle().decrypt(
    {
      name: 'AES-GCM',
      iv: nonce,
      additionalData: associatedData({ ...fields, iterations } as Parameters<
        typeof associatedData
      >[0]),
      tagLength: 128,
    },
    key,
    ct,
  );
  return new TextDecoder('utf-8', { fatal: true }).decode(plain);
}

/** Decrypts an envelope; every failure is the single unlock message. */
export async function decryptSecret(payload: string, passphrase: string): Promise<string> {
  try {
    return await openEnvelope(payload, passphrase);
  } catch (error) {
    const detail =
      error instanceof SecretError
        ? error.detail
        : error instanceof Error
          ? `${error.name}: ${error.message}`
          : String(error);
    throw new SecretError(UNLOCK_FAILED, detail);
  }
}

/** The title a locked block shows. */
export function secretTitle(payload: string): string {
  try {
    const parsed: unknown = JSON.parse(payload);
    if (typeof parsed === 'object' && parsed !== null && !Array.isArray(parsed)) {
      const title = (parsed as Record<string, unknown>).title;
      if (typeof title === 'string' && title.trim() !== '') return title.trim();
    }
  } catch {
    // An unreadable payload still shows the default title.
  }
  return DEFAULT_SECRET_TITLE;
}
