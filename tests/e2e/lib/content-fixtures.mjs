// Fixture files for the editor suites: a generated PNG (from png.mjs) and a sealed secret-block envelope.
import { createCipheriv, pbkdf2Sync, randomBytes } from 'node:crypto';

export { png } from './png.mjs';

// An envelope sealed by Node's crypto, so the page's decryption is checked against another
// implementation.
export function seal(text, passphrase, title) {
  const salt = randomBytes(16);
  const nonce = randomBytes(12);
  const head = {
    v: 2,
    title,
    cipher: 'AES-256-GCM',
    kdf: 'PBKDF2-HMAC-SHA256',
    iterations: 600000,
    salt: salt.toString('base64'),
    nonce: nonce.toString('base64'),
  };
  const key = pbkdf2Sync(passphrase, salt, head.iterations, 32, 'sha256');
  const cipher = createCipheriv('aes-256-gcm', key, nonce);
  cipher.setAAD(Buffer.from(JSON.stringify(head)));
  const ct = Buffer.concat([cipher.update(text, 'utf8'), cipher.final(), cipher.getAuthTag()]);
  return JSON.stringify({ ...head, ct: ct.toString('base64') }, null, 2);
}
