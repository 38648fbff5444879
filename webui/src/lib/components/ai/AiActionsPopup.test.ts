import { fireEvent, render, screen, waitFor } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeHost, type PostedMessage } from '$lib/testing/fakeHost';
import AiActionsPopup from './AiActionsPopup.svelte';
import type { PopupSession } from './aiPopupController.svelte';

function session(
  scope: PopupSession['scope'],
  apply = vi.fn((): Promise<string | null> => Promise.resolve(null)),
) {
  return {
    scope,
    text: scope === 'generate' ? '' : 'teh text',
    expectedConfig: { provider: 'ollama', model: 'm', baseUrl: null },
    placement: { selection: null, editor: null, source: false },
    current: () => true,
    staleText: () => 'stale',
    apply,
    discard: vi.fn(),
    close: vi.fn(),
    closed: false,
  } satisfies PopupSession;
}

describe('AiActionsPopup', () => {
  let host: ReturnType<typeof installFakeHost>;
  const asked = () => host.posted.filter((m) => m.cmd === 'ai_ask');

  beforeEach(() => {
    host = installFakeHost((m: PostedMessage) => (m.cmd === 'plugin:event|listen' ? 1 : null));
  });
  afterEach(() => host.uninstall());

  it('streams a selection action and replaces the selection on request', async () => {
    const apply = vi.fn(() => Promise.resolve(null));
    render(AiActionsPopup, { session: session('selection', apply) });
    expect(screen.getByRole('heading', { name: 'AI Actions' })).toBeTruthy();
    await fireEvent.click(screen.getByRole('button', { name: 'Fix Grammar' }));
    await waitFor(() => expect(asked()).toHaveLength(1));
    const requestId = (asked()[0]?.args as { requestId: string }).requestId;
    expect(asked()[0]?.args).toMatchObject({ action: 'fix_grammar', text: 'teh text' });
    expect(screen.getByRole('heading', { name: 'Generating...' })).toBeTruthy();
    host.emit('ai-stream', {
      request_id: requestId,
      event_type: 'text',
      text: 'the ',
      error: null,
    });
    host.emit('ai-stream', { request_id: 'other', event_type: 'text', text: 'X', error: null });
    host.emit('ai-stream', {
      request_id: requestId,
      event_type: 'text',
      text: 'text',
      error: null,
    });
    await waitFor(() => expect(screen.getByTestId('ai-result').textContent).toBe('the text'));
    expect(screen.queryByRole('button', { name: 'Replace' })).toBeNull();
    host.emit('ai-stream', { request_id: requestId, event_type: 'done', text: null, error: null });
    await fireEvent.click(await screen.findByRole('button', { name: 'Replace' }));
    expect(apply).toHaveBeenCalledWith('the text');
  });

  it('names the apply button by scope and shows a refused apply', async () => {
    const apply = vi.fn((): Promise<string | null> =>
      Promise.resolve('The note changed. Reopen AI Actions before applying a new result.'),
    );
    render(AiActionsPopup, { session: session('note', apply) });
    expect(screen.getByRole('heading', { name: 'AI Actions (Entire Note)' })).toBeTruthy();
    await fireEvent.click(screen.getByRole('button', { name: 'Translate' }));
    await fireEvent.click(screen.getByRole('button', { name: 'Dutch' }));
    await waitFor(() => expect(asked()).toHaveLength(1));
    const requestId = (asked()[0]?.args as { requestId: string }).requestId;
    host.emit('ai-stream', {
      request_id: requestId,
      event_type: 'text',
      text: 'de tekst',
      error: null,
    });
    host.emit('ai-stream', { request_id: requestId, event_type: 'done', text: null, error: null });
    await fireEvent.click(await screen.findByRole('button', { name: 'Apply to Note' }));
    expect(await screen.findByRole('alert')).toHaveProperty(
      'textContent',
      'The note changed. Reopen AI Actions before applying a new result.',
    );
  });

  it('generates a note from a prompt sent with Enter and closes on Escape', async () => {
    const s = session('generate');
    render(AiActionsPopup, { session: s });
    const prompt = screen.getByPlaceholderText('Describe the note you want to create...');
    expect(screen.getByRole('button', { name: 'Generate' })).toHaveProperty('disabled', true);
    await fireEvent.input(prompt, { target: { value: 'a packing list' } });
    await fireEvent.keyDown(prompt, { key: 'Enter' });
    await waitFor(() => expect(asked()).toHaveLength(1));
    expect(asked()[0]?.args).toMatchObject({ action: 'custom', text: '(empty note)' });
    await fireEvent.keyDown(screen.getByRole('dialog'), { key: 'Escape' });
    expect(s.close).toHaveBeenCalled();
  });

  it('offers the note images with their notice and describes the checked ones', async () => {
    const paths = ['/v/1.png', '/v/2.png', '/v/3.png', '/v/4.png', '/v/5.png'];
    render(AiActionsPopup, {
      session: { ...session('note'), images: { vaultPath: '/v', notePath: '/v/n.md', paths } },
    });
    expect(screen.getByText('Images from this note')).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Describe selected images' })).toBeNull();
    for (const name of ['1.png', '2.png', '3.png', '4.png']) {
      await fireEvent.click(screen.getByRole('checkbox', { name }));
    }
    const fifth = screen.getByRole<HTMLInputElement>('checkbox', { name: '5.png' });
    expect(fifth.disabled).toBe(true);
    expect(screen.getByRole('status').textContent).toContain(
      '4 checked images will be sent to ollama (http://127.0.0.1:11434) · m with this request.',
    );
    await fireEvent.click(screen.getByRole('checkbox', { name: '4.png' }));
    expect(fifth.disabled).toBe(false);
    await fireEvent.click(screen.getByRole('button', { name: 'Describe selected images' }));
    await waitFor(() => expect(asked()).toHaveLength(1));
    expect(asked()[0]?.args).toMatchObject({
      action: 'describe_images',
      imageContext: { vaultPath: '/v', notePath: '/v/n.md', paths: paths.slice(0, 3) },
    });
  });

  it('says so when the note has no eligible image', () => {
    render(AiActionsPopup, {
      session: {
        ...session('selection'),
        images: { vaultPath: '/v', notePath: '/v/n.md', paths: [] },
      },
    });
    expect(screen.getByText('No eligible local images in this note.')).toBeTruthy();
  });
});
