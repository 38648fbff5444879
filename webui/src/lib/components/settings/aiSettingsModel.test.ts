import { describe, expect, it } from 'vitest';
import type { AppConfig } from '$lib/records';
import {
  applySaved,
  keyWouldTravelInClear,
  modelOptions,
  readAiValues,
  readRememberedModels,
  SaveQueue,
  saveArgs,
  testDisabled,
  type AiValues,
} from './aiSettingsModel';

const values = (o: Partial<AiValues> = {}): AiValues => ({ ...readAiValues(null), ...o });

describe('AI settings model', () => {
  it('saves trimmed keys and model but untrimmed addresses and style', () => {
    expect(
      saveArgs(
        values({
          provider: 'ollama',
          ollamaUrl: '   ',
          ollamaKey: '  ',
          model: ' llama3 ',
          style: ' terse ',
          compatibleUrl: '',
        }),
      ),
    ).toEqual({
      provider: 'ollama',
      apiKey: null,
      model: 'llama3',
      writingStyle: ' terse ',
      baseUrl: '   ',
      ollamaApiKey: null,
      openaiCompatibleBaseUrl: null,
      openaiCompatibleApiKey: null,
    });
    const openai = saveArgs(
      values({ provider: 'openai', openaiKey: ' sk-1 ', anthropicKey: 'ak' }),
    );
    expect(openai.apiKey).toBe('sk-1');
    expect(openai.baseUrl).toBeNull();
    expect(saveArgs(values({ provider: null, anthropicKey: 'ak' })).apiKey).toBe('ak');
  });

  it('writes the saved values into the provider keys of the config', () => {
    const config = {} as AppConfig;
    applySaved(config, saveArgs(values({ provider: 'anthropic', anthropicKey: 'ak', model: '' })));
    expect(config).toMatchObject({
      ai_provider: 'anthropic',
      ai_api_key: 'ak',
      ai_model: '',
      anthropic_model: null,
    });
    const remembered = readRememberedModels({
      ai_provider: 'openai',
      ai_model: 'gpt-4o',
      anthropic_model: 'claude-a',
    } as AppConfig);
    expect(remembered.get('openai')).toBe('gpt-4o');
    expect(remembered.get('anthropic')).toBe('claude-a');
    expect(remembered.get('ollama')).toBe('');
  });

  it.each([
    ['no model', values({ provider: 'ollama' }), false, true],
    [
      'ollama with model, no key or url',
      values({ provider: 'ollama', model: 'm', ollamaUrl: '' }),
      false,
      false,
    ],
    ['compatible without url', values({ provider: 'openai_compatible', model: 'm' }), false, true],
    ['openai without key', values({ provider: 'openai', model: 'm' }), false, true],
    ['openai with key', values({ provider: 'openai', model: 'm', openaiKey: 'k' }), false, false],
    ['while testing', values({ provider: 'openai', model: 'm', openaiKey: 'k' }), true, true],
  ])('test button: %s', (_name, v, testing, disabled) => {
    expect(testDisabled(v, testing)).toBe(disabled);
  });

  it.each([
    ['http://192.168.1.5:1234', 'k', true],
    ['http://example.org', 'k', true],
    ['http://127.0.0.1:1234', 'k', false],
    ['http://localhost:11434', 'k', false],
    ['https://example.org', 'k', false],
    ['http://example.org', '  ', false],
  ])('a key to %s travels in the clear: %s', (url, key, clear) => {
    expect(keyWouldTravelInClear(url, key)).toBe(clear);
  });

  it('lists a saved model the provider no longer offers first', () => {
    const listed = [
      { id: 'a', name: 'a' },
      { id: 'b', name: 'Bee' },
    ];
    expect(modelOptions('gone', listed, 'saved ID')).toEqual([
      { value: 'gone', label: 'gone (saved ID)' },
      { value: 'a', label: 'a' },
      { value: 'b', label: 'Bee · b' },
    ]);
    expect(modelOptions('a', listed, 'saved ID')).toHaveLength(2);
    expect(modelOptions('', [], 'saved ID')).toEqual([]);
  });

  it('runs saves one at a time in order, past a failure', async () => {
    const queue = new SaveQueue();
    const order: string[] = [];
    let release!: () => void;
    const first = queue.run(
      () =>
        new Promise<void>((resolve, reject) => {
          release = () => {
            order.push('first');
            reject(new Error('no'));
          };
          void resolve;
        }),
    );
    const second = queue.run(() => {
      order.push('second');
      return Promise.resolve();
    });
    await Promise.resolve();
    expect(order).toEqual([]);
    release();
    await expect(first).rejects.toThrow('no');
    await second;
    expect(order).toEqual(['first', 'second']);
  });
});
