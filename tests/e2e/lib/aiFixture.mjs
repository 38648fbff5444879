// A loopback server that speaks the AI providers' formats for the tests: OpenAI chat
// completions (streamed and not), Anthropic messages, and both model catalogues. Each request
// is recorded; `next` scripts the next chat answer (chunks, pauses, status).
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';

export const FIXTURES = path.resolve(import.meta.dirname, '../../ai/fixtures');

export function readFixture(name) {
  return fs.readFileSync(path.join(FIXTURES, name));
}

// OpenAI-format chunks carrying `pieces`, then the stop chunk, a usage chunk and the end marker.
export function openaiStream(pieces) {
  const chunk = (delta, finish = null) =>
    `data: ${JSON.stringify({
      id: 'chatcmpl-e2e',
      object: 'chat.completion.chunk',
      created: 1765800000,
      model: 'fixture-model',
      choices: [{ index: 0, delta, finish_reason: finish }],
    })}\n\n`;
  return [
    chunk({ role: 'assistant', content: '' }),
    ...pieces.map((p) => chunk({ content: p })),
    chunk({}, 'stop'),
    `data: ${JSON.stringify({ id: 'chatcmpl-e2e', object: 'chat.completion.chunk', choices: [], usage: { total_tokens: 9 } })}\n\n`,
    'data: [DONE]\n\n',
  ];
}

export async function startAiFixture({ openaiModels = [], anthropicModels = [] } = {}) {
  const requests = [];
  const scripted = [];
  const server = http.createServer((req, res) => {
    let body = '';
    req.on('data', (d) => (body += d));
    req.on('end', async () => {
      requests.push({ method: req.method, url: req.url, headers: req.headers, body });
      const url = new URL(req.url, 'http://x');
      if (req.method === 'GET' && url.pathname === '/v1/models') {
        res.writeHead(200, { 'content-type': 'application/json' });
        if (req.headers['x-api-key']) {
          res.end(JSON.stringify({ data: anthropicModels, has_more: false, first_id: null, last_id: null }));
        } else {
          res.end(JSON.stringify({ object: 'list', data: openaiModels }));
        }
        return;
      }
      const parsed = body ? JSON.parse(body) : {};
      if (req.method === 'POST' && parsed.stream === false) {
        res.writeHead(200, { 'content-type': 'application/json' });
        res.end(JSON.stringify({ id: 'chatcmpl-test', object: 'chat.completion', choices: [] }));
        return;
      }
      if (req.method === 'POST' && (url.pathname.endsWith('/chat/completions') || url.pathname.endsWith('/messages'))) {
        const script = scripted.shift() ?? { chunks: [] };
        res.writeHead(script.status ?? 200, { 'content-type': 'text/event-stream', 'cache-control': 'no-cache' });
        for (const chunk of script.chunks) {
          res.write(chunk);
          if (script.pauseMs) await new Promise((r) => setTimeout(r, script.pauseMs));
        }
        res.end();
        return;
      }
      res.writeHead(404).end();
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const origin = `http://127.0.0.1:${server.address().port}`;
  return {
    origin,
    requests,
    next: (script) => scripted.push(script),
    close: () => new Promise((resolve) => {
      server.closeAllConnections?.();
      server.close(resolve);
    }),
  };
}
