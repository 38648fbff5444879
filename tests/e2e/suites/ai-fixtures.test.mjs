// Keeps the recorded AI streams honest: the providers' official clients read the good fixtures
// from the same loopback server the core's tests use and must produce the texts the core's parser
// is checked against (tests/ai/fixtures/manifest.json). No application is started.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import Anthropic from '@anthropic-ai/sdk';
import OpenAI from 'openai';
import { readFixture, startAiFixture } from '../lib/aiFixture.mjs';

const manifest = JSON.parse(readFixture('manifest.json'));
const good = manifest.streams.filter((s) => s.text !== undefined);

// Each fixture is served cut into pieces of a few bytes, so the clients meet split events too.
function pieces(bytes, size = 7) {
  const out = [];
  for (let i = 0; i < bytes.length; i += size) out.push(bytes.subarray(i, i + size));
  return out;
}

for (const stream of good) {
  test(`the official client reads ${stream.file} as the core does`, async () => {
    const fixture = await startAiFixture();
    try {
      fixture.next({ chunks: pieces(readFixture(stream.file)) });
      let text = '';
      if (stream.dialect === 'openai') {
        const client = new OpenAI({ apiKey: 'sk-fixture', baseURL: `${fixture.origin}/v1`, maxRetries: 0 });
        const events = await client.chat.completions.create({
          model: 'fixture-model',
          messages: [{ role: 'user', content: 'Hi' }],
          stream: true,
        });
        let finish = null;
        for await (const chunk of events) {
          const choice = chunk.choices[0];
          if (choice?.delta?.content) text += choice.delta.content;
          if (choice?.finish_reason) finish = choice.finish_reason;
        }
        assert.equal(finish, 'stop');
      } else {
        const client = new Anthropic({ apiKey: 'ak-fixture', baseURL: fixture.origin, maxRetries: 0 });
        const events = await client.messages.create({
          model: 'fixture-model',
          max_tokens: 64,
          messages: [{ role: 'user', content: 'Hi' }],
          stream: true,
        });
        let stop = null;
        for await (const event of events) {
          if (event.type === 'content_block_start' && event.content_block.type === 'text') {
            text += event.content_block.text;
          }
          if (event.type === 'content_block_delta' && event.delta.type === 'text_delta') {
            text += event.delta.text;
          }
          if (event.type === 'message_delta') stop = event.delta.stop_reason;
        }
        assert.ok(['end_turn', 'stop_sequence'].includes(stop));
      }
      assert.equal(text, stream.text);
    } finally {
      await fixture.close();
    }
  });
}

test('the official clients report the fixtures the core refuses as failures or non-stop ends', async () => {
  const fixture = await startAiFixture();
  try {
    fixture.next({ chunks: [readFixture('anthropic_error.sse')] });
    const anthropic = new Anthropic({ apiKey: 'ak', baseURL: fixture.origin, maxRetries: 0 });
    await assert.rejects(async () => {
      const events = await anthropic.messages.create({
        model: 'm',
        max_tokens: 8,
        messages: [{ role: 'user', content: 'Hi' }],
        stream: true,
      });
      for await (const event of events) void event;
    });
    fixture.next({ chunks: [readFixture('openai_length.sse')] });
    const openai = new OpenAI({ apiKey: 'sk', baseURL: `${fixture.origin}/v1`, maxRetries: 0 });
    let finish = null;
    for await (const chunk of await openai.chat.completions.create({
      model: 'm',
      messages: [{ role: 'user', content: 'Hi' }],
      stream: true,
    })) {
      finish = chunk.choices[0]?.finish_reason ?? finish;
    }
    assert.equal(finish, 'length');
  } finally {
    await fixture.close();
  }
});
