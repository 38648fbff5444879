import { fireEvent, render, screen } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { AiModelEntry } from '$lib/records';

const pending: {
  provider: string;
  key: string;
  resolve: (m: AiModelEntry[]) => void;
  reject: (e: string) => void;
}[] = [];
vi.mock('$lib/commands', () => ({
  fetchAiModels: (provider: string, key: string) =>
    new Promise<AiModelEntry[]>((resolve, reject) =>
      pending.push({ provider, key, resolve, reject }),
    ),
}));

const { default: AiModelPicker } = await import('./AiModelPicker.svelte');

const model = (id: string, name = id): AiModelEntry => ({ id, name, vision: null });
const flush = () => vi.advanceTimersByTimeAsync(0);

describe('AiModelPicker', () => {
  beforeEach(() => {
    pending.length = 0;
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
  });
  afterEach(() => vi.useRealTimers());

  it('fetches once, 800 ms after the last key change, and drops a stale answer', async () => {
    const onchange = vi.fn(() => Promise.resolve());
    const view = render(AiModelPicker, { provider: 'openai', apiKey: 's', value: '', onchange });
    await view.rerender({ provider: 'openai', apiKey: 'sk', value: '', onchange });
    vi.advanceTimersByTime(799);
    expect(pending).toHaveLength(0);
    vi.advanceTimersByTime(1);
    expect(pending.map((p) => p.key)).toEqual(['sk']);
    await view.rerender({ provider: 'openai', apiKey: ' sk-2 ', value: '', onchange });
    vi.advanceTimersByTime(800);
    expect(pending.map((p) => p.key)).toEqual(['sk', 'sk-2']);
    pending[1]!.resolve([model('gpt-4o'), model('o1', 'O one')]);
    await flush();
    pending[0]!.resolve([model('stale-model')]);
    await flush();
    const select = screen.getByRole('combobox', { name: 'Model' });
    const labels = [...select.querySelectorAll('option')].map((o) => o.textContent);
    expect(labels).toEqual(['', 'gpt-4o', 'O one · o1']);
    // Nothing is chosen by itself.
    expect(onchange).not.toHaveBeenCalled();
  });

  it('keeps a saved model selectable and shows a failed choice', async () => {
    const onchange = vi.fn(() => Promise.reject('AI settings exceed the size limit'));
    render(AiModelPicker, { provider: 'anthropic', apiKey: 'ak', value: 'claude-old', onchange });
    vi.advanceTimersByTime(800);
    pending[0]!.resolve([model('claude-new', 'Claude New')]);
    await flush();
    const select = screen.getByRole<HTMLSelectElement>('combobox', { name: 'Model' });
    expect(select.options[0]?.textContent).toBe('claude-old (saved ID)');
    const manual = screen.getByTestId('ai-manual-model');
    await fireEvent.input(manual, { target: { value: ' typed-id ' } });
    await fireEvent.keyDown(manual, { key: 'Enter' });
    await flush();
    expect(onchange).toHaveBeenCalledWith('typed-id');
    expect(screen.getByRole('alert').textContent).toContain(
      'Model settings error: AI settings exceed the size limit',
    );
  });

  it('asks for a key and shows a listing failure', async () => {
    const view = render(AiModelPicker, {
      provider: 'openai',
      apiKey: '',
      value: '',
      onchange: vi.fn(),
    });
    expect(screen.getByText('Enter an API key to fetch available models.')).toBeTruthy();
    expect(screen.getByTestId('ai-models-refresh')).toHaveProperty('disabled', true);
    await view.rerender({ provider: 'openai', apiKey: 'k', value: '', onchange: vi.fn() });
    await fireEvent.click(screen.getByTestId('ai-models-refresh'));
    pending[0]!.reject('Could not reach the provider model catalog');
    await flush();
    expect(screen.getByRole('alert').textContent).toContain(
      'Could not reach the provider model catalog',
    );
  });
});
