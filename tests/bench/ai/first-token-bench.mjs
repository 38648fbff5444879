#!/usr/bin/env node
// Time to the first streamed AI token through the bridge of the real application: the page
// calls ai_ask and times, with its own clock, until the first "text" event of that request
// arrives, and until its "done". The provider is a loopback server that sends the first token at
// once, so the figures are the core's and the bridge's share, not a model's.
//
//   ORVELLE_APP=build/release/orvelle xvfb-run -a -s '-screen 0 1400x1000x24' \
//     node tests/bench/ai/first-token-bench.mjs [runs]
import os from 'node:os';
import path from 'node:path';
import { freshHome, startApp } from '../../e2e/lib/app.mjs';
import { openaiStream, startAiFixture } from '../../e2e/lib/aiFixture.mjs';
import { makeVault, noteText, writeSettings, waitForStart } from '../../e2e/lib/ui.mjs';

const runs = Number(process.argv[2] ?? 50);
const fixture = await startAiFixture();
const home = freshHome();
const vault = makeVault(path.join(home, 'Notes'), { 'Alpha.md': noteText('Alpha', 'Text.') });
writeSettings(home, {
  active_vault: vault,
  vaults: [{ path: vault }],
  ai_provider: 'ollama',
  ai_model: 'bench-model',
  ollama_base_url: fixture.origin,
});
const app = await startApp({ home });
const quantile = (sorted, q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
try {
  const { browser } = app;
  await waitForStart(browser);
  const first = [];
  const done = [];
  // 200 tokens of about 5 bytes: a short paragraph.
  const tokens = Array.from({ length: 200 }, (_, i) => `w${i} `);
  for (let i = 0; i < runs + 5; i++) {
    fixture.next({ chunks: openaiStream(tokens) });
    const [t1, t2] = await browser.executeAsync((id, finish) => {
      // Events reach the page through __ORVELLE_EVENT__; watch them beside the page's own handler.
      const original = window.__ORVELLE_EVENT__;
      const start = performance.now();
      let firstAt = null;
      window.__ORVELLE_EVENT__ = (name, json) => {
        original(name, json);
        if (name !== 'ai-stream') return;
        const p = JSON.parse(json);
        if (p.request_id !== id) return;
        if (p.event_type === 'text' && firstAt === null) firstAt = performance.now() - start;
        if (p.event_type !== 'text') {
          window.__ORVELLE_EVENT__ = original;
          finish([firstAt, performance.now() - start]);
        }
      };
      void window.__ORVELLE_IPC__.postMessage(
        JSON.stringify({
          cmd: 'ai_ask',
          args: {
            action: 'improve',
            text: 'bench text',
            customPrompt: null,
            requestId: id,
            imageContext: null,
            expectedConfig: null,
          },
        }),
      );
    }, `bench-${i}`);
    if (i >= 5) {
      first.push(t1);
      done.push(t2);
    }
  }
  first.sort((a, b) => a - b);
  done.sort((a, b) => a - b);
  const fmt = (xs) =>
    `median ${quantile(xs, 0.5).toFixed(1)} ms, p90 ${quantile(xs, 0.9).toFixed(1)} ms, min ${xs[0].toFixed(1)} ms`;
  console.log(`cores: ${os.cpus().length}, runs: ${runs} (after 5 warm-up runs)`);
  console.log(`first token through the bridge: ${fmt(first)}`);
  console.log(`whole 200-token answer through the bridge: ${fmt(done)}`);
} finally {
  await app.stop();
  await fixture.close();
}
