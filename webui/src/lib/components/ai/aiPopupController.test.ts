import { describe, expect, it, vi } from 'vitest';
import type { AiStreamEvent } from '$lib/events';
import {
  AiPopupController,
  GENERATE_PROMPT,
  destinationText,
  type PopupSession,
} from './aiPopupController.svelte';

function session(overrides: Partial<PopupSession> = {}): PopupSession & { closed: boolean } {
  return {
    scope: 'selection',
    text: 'teh text',
    expectedConfig: { provider: 'ollama', model: 'm', baseUrl: null },
    placement: { selection: null, editor: null, source: false },
    current: () => true,
    staleText: () => 'The note changed. Reopen AI Actions to use its current content.',
    apply: vi.fn(() => Promise.resolve(null)),
    discard: vi.fn(),
    close: vi.fn(),
    closed: false,
    ...overrides,
  };
}

function harness(s: PopupSession, ask = vi.fn(() => Promise.resolve(null))) {
  const handlers: ((event: { payload: AiStreamEvent }) => void)[] = [];
  const unlistened: number[] = [];
  let ids = 0;
  const popup = new AiPopupController(s, {
    ask,
    listen: (handler) => {
      const n = handlers.push(handler) - 1;
      return Promise.resolve(() => unlistened.push(n));
    },
    uuid: () => `req-${++ids}`,
  });
  const emit = (payload: Partial<AiStreamEvent>) => {
    for (const h of [...handlers]) {
      h({ payload: { request_id: `req-${ids}`, event_type: 'text', ...payload } });
    }
  };
  return { popup, ask, emit, unlistened };
}

describe('AiPopupController', () => {
  it('streams the answer of its own request and applies it', async () => {
    const apply = vi.fn(() => Promise.resolve(null));
    const s = session({ apply });
    const { popup, ask, emit, unlistened } = harness(s);
    await popup.send('fix_grammar');
    expect(ask).toHaveBeenCalledWith(
      'fix_grammar',
      'teh text',
      null,
      'req-1',
      null,
      s.expectedConfig,
    );
    expect(popup.view).toBe('result');
    expect(popup.generating).toBe(true);
    emit({ text: 'the ' });
    emit({ request_id: 'someone-else', text: 'NOISE' });
    emit({ text: 'text' });
    expect(popup.result).toBe('the text');
    expect(popup.canApply).toBe(false);
    emit({ event_type: 'done' });
    expect(popup.generating).toBe(false);
    expect(unlistened).toEqual([0]);
    await popup.apply();
    expect(apply).toHaveBeenCalledWith('the text');
  });

  it('shows the stream error and offers nothing to apply', async () => {
    const { popup, emit } = harness(session());
    await popup.send('improve');
    emit({ text: 'half' });
    emit({ event_type: 'error', error: 'AI stream connection failed' });
    expect(popup.error).toBe('AI stream connection failed');
    expect(popup.canApply).toBe(false);
    const other = harness(session());
    await other.popup.send('improve');
    other.emit({ event_type: 'error' });
    expect(other.popup.error).toBe('Unknown error');
  });

  it('refuses to send for a changed note and shows the command error', async () => {
    const stale = harness(session({ current: () => false }));
    await stale.popup.send('improve');
    expect(stale.ask).not.toHaveBeenCalled();
    expect(stale.popup.error).toBe(
      'The note changed. Reopen AI Actions to use its current content.',
    );

    const failing = harness(
      session(),
      vi.fn(() => Promise.reject('AI is disabled. Choose a provider in Settings.')),
    );
    await failing.popup.send('improve');
    expect(failing.popup.error).toBe('AI is disabled. Choose a provider in Settings.');
    expect(failing.popup.generating).toBe(false);
    expect(failing.unlistened).toEqual([0]);

    const blank = harness(session({ text: '  \n' }));
    await blank.popup.send('improve');
    expect(blank.ask).not.toHaveBeenCalled();
  });

  it('ignores a closed request and shows the apply refusal', async () => {
    const s = session({
      apply: vi.fn(() =>
        Promise.resolve('The note changed. Reopen AI Actions before applying a new result.'),
      ),
    });
    const { popup, emit } = harness(s);
    await popup.send('improve');
    emit({ text: 'x' });
    emit({ event_type: 'done' });
    await popup.apply();
    expect(popup.error).toBe('The note changed. Reopen AI Actions before applying a new result.');

    const closing = harness(session());
    await closing.popup.send('improve');
    closing.popup.close();
    closing.emit({ text: 'late' });
    expect(closing.popup.result).toBe('');
  });

  it('sends the generate prompt for an empty note', async () => {
    const { popup, ask } = harness(session({ scope: 'generate', text: '' }));
    expect(popup.view).toBe('generate');
    await popup.send('custom');
    expect(ask).not.toHaveBeenCalled();
    popup.prompt = 'a packing list';
    await popup.send('custom');
    expect(ask).toHaveBeenCalledWith(
      'custom',
      '(empty note)',
      `${GENERATE_PROMPT}a packing list`,
      'req-1',
      null,
      expect.anything(),
    );
  });

  it('sends at most four checked images, in the note order, with the request', async () => {
    const paths = ['/v/a.png', '/v/b.jpg', '/v/a.png', '/v/c.webp', '/v/d.png', '/v/e.png'];
    const s = session({ images: { vaultPath: '/v', notePath: '/v/n.md', paths } });
    const { popup, ask } = harness(s);
    // The repeated image is offered once.
    expect(popup.candidates.map((c) => c.name)).toEqual([
      'a.png',
      'b.jpg',
      'c.webp',
      'd.png',
      'e.png',
    ]);
    for (const p of ['/v/e.png', '/v/a.png', '/v/c.webp', '/v/d.png', '/v/b.jpg']) {
      popup.toggleImage(p, true);
    }
    expect(popup.selectedImages).toHaveLength(4);
    expect(popup.selectedImages).not.toContain('/v/b.jpg');
    popup.toggleImage('/v/e.png', false);
    popup.toggleImage('/v/b.jpg', true);
    await popup.send('describe_images');
    expect(ask).toHaveBeenCalledWith(
      'describe_images',
      'teh text',
      null,
      'req-1',
      {
        vaultPath: '/v',
        notePath: '/v/n.md',
        paths: ['/v/a.png', '/v/b.jpg', '/v/c.webp', '/v/d.png'],
      },
      s.expectedConfig,
    );
  });

  it('sends no image context when none is checked, and names the destination', () => {
    const s = session({ images: { vaultPath: '/v', notePath: '/v/n.md', paths: ['/v/a.png'] } });
    const { popup } = harness(s);
    popup.toggleImage('/v/a.png', true);
    popup.toggleImage('/v/a.png', false);
    expect(popup.selectedImages).toEqual([]);
    expect(destinationText({ provider: 'ollama', model: 'llava', baseUrl: null })).toBe(
      'ollama (http://127.0.0.1:11434) · llava',
    );
    expect(
      destinationText({ provider: 'openai_compatible', model: 'm', baseUrl: 'http://h:1/v1' }),
    ).toBe('openai_compatible (http://h:1/v1) · m');
    expect(destinationText({ provider: 'openai', model: 'gpt-4o', baseUrl: 'ignored' })).toBe(
      'openai · gpt-4o',
    );
  });
});
