import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  NO_BRIDGE_ERROR,
  errorText,
  invoke,
  invokeList,
  listenRaw,
  listenerCount,
  onCloseRequested,
  shellCall,
  currentWindow,
  openDialog,
} from './shell';
import { forgetKeptRows } from './listReply';
import { chosenCuts, compressedAnswer } from './testing/compressedAnswer';
import { installFakeHost } from './testing/fakeHost';

let host: ReturnType<typeof installFakeHost> | null = null;

afterEach(() => {
  host?.uninstall();
  host = null;
});

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('the command trace', () => {
  afterEach(() => {
    delete window.__ORVELLE_TRACE__;
  });

  it('reports each answer with its timings to the core while tracing, and never itself', async () => {
    window.__ORVELLE_TRACE__ = true;
    host = installFakeHost(() => [{ path: '/v/a.md' }]);
    await invoke('get_notes', { notebookPath: null, firstRows: null });
    await flush();
    const traces = host.posted.filter((m) => m.cmd === 'plugin:app|trace');
    expect(traces).toHaveLength(1);
    expect(traces[0]?.args.line).toMatch(
      /^get_notes sent [\d.]+ ms bridge [\d.]+ ms parse [\d.]+ ms handle [\d.]+ ms 27 chars$/,
    );
  });

  it('reports failed answers too', async () => {
    window.__ORVELLE_TRACE__ = true;
    host = installFakeHost((m) => {
      if (m.cmd === 'get_trash') throw 'Unknown vault';
      return null;
    });
    await invoke('get_trash', {}).catch(() => undefined);
    await flush();
    expect(host.posted.map((m) => m.cmd)).toEqual(['get_trash', 'plugin:app|trace']);
  });

  it('sends nothing more without the flag', async () => {
    host = installFakeHost(() => []);
    await invoke('get_notes', { notebookPath: null, firstRows: null });
    await flush();
    expect(host.posted.map((m) => m.cmd)).toEqual(['get_notes']);
  });
});

describe('invoke', () => {
  it('posts the command with its arguments and parses the JSON reply', async () => {
    host = installFakeHost(() => ({ path: '/v/a.md', raw: 'x' }));
    const reply = await invoke('read_note', { vaultPath: '/v', path: '/v/a.md' });
    expect(host.posted).toEqual([{ cmd: 'read_note', args: { vaultPath: '/v', path: '/v/a.md' } }]);
    expect(reply).toEqual({ path: '/v/a.md', raw: 'x' });
  });

  it('rejects with the plain error text, not an Error', async () => {
    host = installFakeHost(() => {
      throw 'Unknown vault';
    });
    const failure = await invoke('get_trash', {}).catch((error: unknown) => error);
    expect(failure).toBe('Unknown vault');
  });

  it('answers null for a null result', async () => {
    host = installFakeHost(() => null);
    await expect(invoke('sync_now', {})).resolves.toBeNull();
  });

  it('rejects with a clear text outside the application', async () => {
    await expect(invoke('get_app_config', {})).rejects.toBe(NO_BRIDGE_ERROR);
  });

  it.each(['{not json', '{}', '[1]', 42])(
    'rejects a reply %o that is no envelope',
    async (reply) => {
      window.__ORVELLE_IPC__ = { postMessage: vi.fn(() => Promise.resolve(reply)) };
      const failure = await invoke('get_app_config', {}).catch((error: unknown) => error);
      expect(failure).toMatch(/^Invalid reply from the core: /);
      delete window.__ORVELLE_IPC__;
    },
  );

  it('turns a rejected post into its plain text', async () => {
    window.__ORVELLE_IPC__ = { postMessage: vi.fn(() => Promise.reject(new Error('gone'))) };
    await expect(invoke('get_app_config', {})).rejects.toBe('gone');
    delete window.__ORVELLE_IPC__;
  });

  it('keeps wrong argument names and types from compiling', () => {
    // Checked by svelte-check (npm run check): each line must be a type error.
    const wrongCalls = () => [
      // @ts-expect-error the key is vaultPath
      invoke('read_note', { vaultpath: '/v', path: '/v/a.md' }),
      // @ts-expect-error size is a number
      invoke('set_font_size', { size: '14', preferred: true }),
      // @ts-expect-error no such command
      invoke('no_such_command', {}),
      // @ts-expect-error the command takes no arguments
      invoke('get_trash', { vaultPath: '/v' }),
      // @ts-expect-error a key the command does not know
      invoke('read_note', { vaultPath: '/v', path: '/v/a.md', extra: true }),
      // @ts-expect-error a required key is missing
      invoke('read_note', { vaultPath: '/v' }),
    ];
    expect(typeof wrongCalls).toBe('function');
  });
});

describe('invokeList', () => {
  // The bridge's answer to a call asked for by its blocks: a small one is text, a big one its
  // compressed bytes and their names.
  const compressed = (text: string) => {
    const envelope = JSON.parse(text) as { ok?: unknown; err?: string };
    const answer =
      'err' in envelope
        ? compressedAnswer(false, envelope.err!, chosenCuts(2, 0))
        : compressedAnswer(true, JSON.stringify(envelope.ok), chosenCuts(2, 0));
    return { body: answer.body, blocks: answer.header };
  };
  const rows = Array.from({ length: 40 }, (_, i) => ({ path: `/v/ä ${i}.md`, n: i }));

  afterEach(() => {
    delete window.__ORVELLE_IPC__;
    delete window.__ORVELLE_TRACE__;
    forgetKeptRows();
  });

  it('asks for the blocks of a big answer and reads the list from them', async () => {
    const postMessage = vi.fn((_message: string, mode?: boolean | 'blocks') =>
      Promise.resolve(mode === 'blocks' ? compressed(JSON.stringify({ ok: rows })) : 'unused'),
    );
    window.__ORVELLE_IPC__ = { postMessage };
    await expect(invokeList('get_notes', { notebookPath: null, firstRows: null })).resolves.toEqual(
      rows,
    );
    expect(postMessage).toHaveBeenCalledWith(expect.any(String), 'blocks');
  });

  // The trace names the envelope's bytes and those inflated: a call made again inflates only
  // what changed, one made once nothing is kept for.
  it.each([
    [true, [1, 0]],
    [false, [1, 1]],
  ])('reads again only what changed when asked again (%s)', async (again, parts) => {
    window.__ORVELLE_TRACE__ = true;
    const text = JSON.stringify({ ok: rows });
    const size = new TextEncoder().encode(text).length;
    const answer = compressed(text);
    const postMessage = vi.fn((_message: string, mode?: boolean | 'blocks') =>
      Promise.resolve(mode === 'blocks' ? answer : '{"ok":null}'),
    );
    window.__ORVELLE_IPC__ = { postMessage };
    for (let i = 0; i < 2; i++) {
      await expect(
        invokeList('get_notes', { notebookPath: null, firstRows: null }, again),
      ).resolves.toEqual(rows);
      await flush();
    }
    const lines = postMessage.mock.calls
      .map(([message]) => JSON.parse(message) as { cmd: string; args: { line?: string } })
      .filter((message) => message.cmd === 'plugin:app|trace')
      .map((message) => message.args.line);
    expect(lines).toHaveLength(2);
    lines.forEach((line, i) =>
      expect(line).toMatch(
        new RegExp(`^get_notes sent .* ms ${size} bytes \\(${parts[i]! * size} inflated\\)$`),
      ),
    );
  });

  // The engine gives a buffer's bytes up when it is transferred away; here the bytes are wiped,
  // so a release before the answer is read would spoil it.
  it('gives the compressed bytes up once the answer is read', async () => {
    const answer = compressed(JSON.stringify({ ok: rows }));
    const transfer = vi.fn(() => answer.body.fill(0));
    Object.defineProperty(answer.body.buffer, 'transfer', { value: transfer });
    window.__ORVELLE_IPC__ = { postMessage: vi.fn(() => Promise.resolve(answer)) };
    await expect(
      invokeList('get_notes', { notebookPath: null, firstRows: null }, true),
    ).resolves.toEqual(rows);
    expect(transfer).toHaveBeenCalledWith(0);
  });

  it.each([
    ['an error answer', () => compressed('{"err":"Unknown vault"}'), /^Unknown vault$/],
    ['a text answer', () => '{"err":"Unknown vault"}', /^Unknown vault$/],
    [
      'bytes that do not inflate',
      () => ({ body: new Uint8Array([0x1f, 0x8b, 8, 0, 1, 2, 3, 4]), blocks: null }),
      /^Bridge call failed: /,
    ],
  ])('rejects with the plain text for %s', async (_name, reply, text) => {
    window.__ORVELLE_IPC__ = { postMessage: vi.fn(() => Promise.resolve(reply())) };
    await expect(invokeList('get_notes', { notebookPath: null, firstRows: null })).rejects.toMatch(
      text,
    );
  });
});

describe('shellCall', () => {
  it('posts shell calls under their plugin keys', async () => {
    host = installFakeHost((message) => (message.cmd === 'plugin:app|version' ? '0.1.0' : null));
    await expect(shellCall('plugin:app|version', {})).resolves.toBe('0.1.0');
    await currentWindow.setZoom(1.25);
    await openDialog({ directory: true });
    expect(host.posted).toEqual([
      { cmd: 'plugin:app|version', args: {} },
      { cmd: 'plugin:webview|set_webview_zoom', args: { scaleFactor: 1.25 } },
      { cmd: 'plugin:dialog|open', args: { options: { directory: true } } },
    ]);
  });
});

describe('events', () => {
  it('delivers payloads to listeners until they unlisten', async () => {
    host = installFakeHost();
    const seen: unknown[] = [];
    const unlisten = await listenRaw<number>('ui-scale-changed', (event) => {
      seen.push([event.event, event.payload]);
    });
    host.emit('ui-scale-changed', 1.5);
    unlisten();
    unlisten();
    host.emit('ui-scale-changed', 2);
    expect(seen).toEqual([['ui-scale-changed', 1.5]]);
    expect(listenerCount('ui-scale-changed')).toBe(0);
  });

  it('keeps delivering to other listeners when one throws', async () => {
    host = installFakeHost();
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    const seen: unknown[] = [];
    const first = await listenRaw('open-file-pending', () => {
      throw new Error('boom');
    });
    const second = await listenRaw('open-file-pending', (event) => seen.push(event.payload));
    host.emit('open-file-pending', null);
    expect(seen).toEqual([null]);
    expect(errors).toHaveBeenCalled();
    first();
    second();
  });

  it('drops an event whose payload is not JSON', async () => {
    host = installFakeHost();
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const handler = vi.fn();
    const unlisten = await listenRaw('file-changed', handler);
    window.__ORVELLE_EVENT__?.('file-changed', '{broken');
    expect(handler).not.toHaveBeenCalled();
    unlisten();
  });
});

describe('event batches', () => {
  const record = async (names: string[]) => {
    const seen: [string, unknown][] = [];
    const unlisten = await Promise.all(
      names.map((name) => listenRaw(name, (event) => seen.push([event.event, event.payload]))),
    );
    return { seen, unlisten: () => unlisten.forEach((u) => u()) };
  };

  it('dispatches every event of a batch in the order it came', async () => {
    host = installFakeHost();
    const { seen, unlisten } = await record(['file-changed', 'vault-links-rewritten']);
    window.__ORVELLE_EVENTS__?.([
      'file-changed',
      '{"path":"/v/a.md"}',
      'vault-links-rewritten',
      '{"path":"/v/b.md","text":"\u2028[[B]]"}',
      'mcp-finish',
      '{}',
      'file-changed',
      '""',
    ]);
    expect(seen).toEqual([
      ['file-changed', { path: '/v/a.md' }],
      ['vault-links-rewritten', { path: '/v/b.md', text: '\u2028[[B]]' }],
      ['file-changed', ''],
    ]);
    unlisten();
  });

  it('still dispatches the rest when one payload is broken or one delivery throws', async () => {
    host = installFakeHost();
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { seen, unlisten } = await record(['file-changed']);
    const page = window.__ORVELLE_EVENT__;
    // A wrapper as the probes of the end-to-end tests put around the page's own entry point.
    window.__ORVELLE_EVENT__ = (name, payload) => {
      if (payload === '{"throw":true}') throw new Error('boom');
      page?.(name, payload);
    };
    try {
      window.__ORVELLE_EVENTS__?.([
        'file-changed',
        '{"n":1}',
        'file-changed',
        '{broken',
        'file-changed',
        '{"throw":true}',
        'file-changed',
        '{"n":4}',
      ]);
    } finally {
      window.__ORVELLE_EVENT__ = page;
    }
    expect(seen).toEqual([
      ['file-changed', { n: 1 }],
      ['file-changed', { n: 4 }],
    ]);
    expect(errors).toHaveBeenCalledTimes(2);
    unlisten();
  });
});

describe('close requests', () => {
  it('lets the core close a window without handlers at once', () => {
    host = installFakeHost();
    expect(host.requestClose()).toBe(false);
  });

  it('closes through the close protocol when no handler prevents it', async () => {
    host = installFakeHost();
    const unlisten = await onCloseRequested(() => {});
    expect(host.requestClose()).toBe(true);
    await flush();
    expect(host.posted).toEqual([{ cmd: 'complete_window_close', args: {} }]);
    unlisten();
  });

  it('leaves the window to a handler that prevents the close', async () => {
    host = installFakeHost();
    const unlisten = await onCloseRequested(async (event) => {
      event.preventDefault();
      await Promise.resolve();
    });
    expect(host.requestClose()).toBe(true);
    await flush();
    expect(host.posted).toEqual([]);
    unlisten();
  });

  it('keeps the window when a handler fails before it could save', async () => {
    host = installFakeHost();
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const unlisten = await onCloseRequested(() => {
      throw new Error('flush failed');
    });
    expect(host.requestClose()).toBe(true);
    await flush();
    expect(host.posted).toEqual([{ cmd: 'cancel_window_close', args: {} }]);
    unlisten();
  });

  it('cancels the close when the core refuses to complete it', async () => {
    host = installFakeHost((message) => {
      if (message.cmd === 'complete_window_close') {
        throw 'An MCP edit is still running. Wait for it to finish before closing.';
      }
      return null;
    });
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const unlisten = await onCloseRequested(() => {});
    host.requestClose();
    await flush();
    expect(host.posted.map((m) => m.cmd)).toEqual(['complete_window_close', 'cancel_window_close']);
    unlisten();
  });
});

describe('errorText', () => {
  it.each([
    ['Unknown vault', 'Unknown vault'],
    [new Error('File is read-only'), 'File is read-only'],
    [{ message: 'plain object' }, 'plain object'],
    [42, '42'],
  ])('turns %o into %s', (input, expected) => {
    expect(errorText(input)).toBe(expected);
  });
});
