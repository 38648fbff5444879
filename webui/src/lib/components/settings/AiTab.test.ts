import { fireEvent, render, screen, waitFor } from '@testing-library/svelte';
import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { AppConfig } from '$lib/records';
import { appConfig } from '$lib/stores';
import { installFakeHost, type PostedMessage } from '$lib/testing/fakeHost';
import AiTab from './AiTab.svelte';
import { AiTabState } from './aiTabState.svelte';

const config = (overrides: Partial<AppConfig> = {}) =>
  ({
    ai_provider: 'anthropic',
    ai_api_key: 'ak',
    openai_api_key: null,
    ollama_base_url: null,
    ollama_api_key: null,
    openai_compatible_base_url: null,
    openai_compatible_api_key: null,
    ai_model: 'claude-a',
    anthropic_model: 'claude-a',
    openai_model: null,
    ollama_model: null,
    openai_compatible_model: null,
    ai_writing_style: null,
    ...overrides,
  }) as unknown as AppConfig;

describe('AiTab', () => {
  let host: ReturnType<typeof installFakeHost>;
  let refuse: string | null;
  const sent = (cmd: string) => host.posted.filter((m) => m.cmd === cmd);

  beforeEach(() => {
    refuse = null;
    host = installFakeHost((m: PostedMessage) => {
      if (m.cmd === 'plugin:event|listen') return 1;
      if (m.cmd === 'set_ai_settings' && refuse) throw refuse;
      if (m.cmd === 'fetch_ai_models') return [];
      return null;
    });
    appConfig.set(config());
  });
  afterEach(() => host.uninstall());

  const show = () => render(AiTab, { state: new AiTabState(), mobile: false });

  it('restores each provider its own model and saves an empty one when disabled', async () => {
    show();
    await fireEvent.click(screen.getByRole('button', { name: 'OpenAI' }));
    await waitFor(() => expect(sent('set_ai_settings')).toHaveLength(1));
    expect(sent('set_ai_settings')[0]?.args).toMatchObject({
      provider: 'openai',
      model: '',
      apiKey: null,
    });
    await fireEvent.click(screen.getByRole('button', { name: 'Anthropic' }));
    await waitFor(() => expect(sent('set_ai_settings')).toHaveLength(2));
    expect(sent('set_ai_settings')[1]?.args).toMatchObject({
      provider: 'anthropic',
      model: 'claude-a',
      apiKey: 'ak',
    });
    await fireEvent.click(screen.getByRole('button', { name: 'Disabled' }));
    await waitFor(() => expect(sent('set_ai_settings')).toHaveLength(3));
    expect(sent('set_ai_settings')[2]?.args).toMatchObject({ provider: null, model: '' });
    expect(screen.queryByText('Test Connection')).toBeNull();
    expect(get(appConfig)?.ai_provider).toBeNull();
  });

  it('runs the connection test and shows its outcome', async () => {
    show();
    await fireEvent.click(screen.getByRole('button', { name: 'Test Connection' }));
    await waitFor(() => expect(sent('test_ai_connection')).toHaveLength(1));
    expect(sent('set_ai_settings')).toHaveLength(1);
    expect(screen.getByRole('button', { name: /Testing/ })).toBeDisabled();
    host.emit('ai-test-result', {
      success: false,
      error: 'AI API returned HTTP 401. Check the API key and account permissions.',
    });
    await waitFor(() =>
      expect(screen.getByRole('alert').textContent).toContain('AI API returned HTTP 401.'),
    );
    expect(screen.getByRole('button', { name: 'Test Connection' })).not.toBeDisabled();
  });

  it('shows a refused save and keeps the old config', async () => {
    refuse = 'AI settings exceed the size limit';
    show();
    await fireEvent.click(screen.getByRole('button', { name: 'Ollama' }));
    await waitFor(() =>
      expect(screen.getByRole('alert').textContent).toContain('AI settings exceed the size limit'),
    );
    expect(get(appConfig)?.ai_provider).toBe('anthropic');
  });

  it('warns before a key would go to another computer in the clear', () => {
    appConfig.set(
      config({
        ai_provider: 'openai_compatible',
        openai_compatible_base_url: 'http://192.168.1.9:1234',
        openai_compatible_api_key: 'k',
        ai_model: 'm',
      }),
    );
    show();
    expect(
      screen.getByText(
        'An API key is sent only over https or to this computer. Use an https server address.',
      ),
    ).toBeTruthy();
  });
});
