// Signed requests at the application's loopback MCP endpoint, made as the stdio helper makes
// them, so the suites can act as an agent without the helper.
import crypto from 'node:crypto';
import http from 'node:http';

/** HMAC-SHA256 over the parts, joined by NUL bytes, as hexadecimal. */
export function sign(secret, ...parts) {
  const mac = crypto.createHmac('sha256', secret);
  parts.forEach((part, i) => {
    if (i > 0) mac.update(Buffer.from([0]));
    mac.update(part);
  });
  return mac.digest('hex');
}

/** One signed request; resolves {status, body, signed}, `signed` telling whether the answer's signature holds. */
export function bridge(connection, action, args = {}) {
  const url = new URL(connection.endpoint);
  const body = Buffer.from(JSON.stringify({ action, args }));
  const nonce = `${connection.id}:${Math.floor(Date.now() / 1000)}:${crypto.randomUUID().replaceAll('-', '')}`;
  const auth = `Orvelle ${nonce}:${sign(connection.secret, 'request', nonce, body)}`;
  return new Promise((resolve, reject) => {
    const req = http.request(
      {
        host: url.hostname,
        port: url.port,
        path: url.pathname,
        method: 'POST',
        headers: { 'Content-Type': 'application/json', Authorization: auth, 'Content-Length': body.length },
      },
      (res) => {
        const chunks = [];
        res.on('data', (c) => chunks.push(c));
        res.on('end', () => {
          const text = Buffer.concat(chunks);
          const expected = sign(connection.secret, `response:${res.statusCode}`, nonce, text);
          resolve({ status: res.statusCode, body: JSON.parse(text), signed: res.headers['x-orvelle-signature'] === expected });
        });
      },
    );
    req.on('error', reject);
    req.end(body);
  });
}
