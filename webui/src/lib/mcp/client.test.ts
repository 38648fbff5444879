import { afterEach, describe, expect, test, vi } from 'vitest';
import { get } from 'svelte/store';
import { installMcpWindow, MCP_WATCHDOG_MS } from './client';
import { installFakeHost, type PostedMessage } from '$lib/testing/fakeHost';
import { listenerCount } from '$lib/shell';
import { mcpBusy } from '$lib/pages/root/mcpReadiness';

const ID = 'c'.repeat(32);
const edit = { id: ID, vaultPath: '/v', path: '/v/A.md' };

let host: ReturnType<typeof installFakeHost> | null = null;
let uninstall: (() => void) | null = null;

afterEach(() => {
  uninstall?.();
  uninstall = null;
  host?.uninstall();
  host = null;
  mcpBusy.set(false);
  vi.useRealTimers();
  document.body.innerHTML = '';
});

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));
const readies = (posted: PostedMessage[]) =>
  posted.filter((m) => m.cmd === 'mcp_editor_ready').map((m) => m.args);

describe('installMcpWindow', () => {
  test('answers a prepare, swallows input while held and gives the focus back', async () => {
    host = installFakeHost(() => null);
    uninstall = await installMcpWindow(() => true);
    document.body.innerHTML = '<input id="field"><button id="other">x</button>';
    const field = document.getElementById('field') as HTMLInputElement;
    field.focus();
    const typed = vi.fn();
    field.addEventListener('keydown', typed);

    host.emit('mcp-prepare', edit);
    await flush();
    expect(readies(host.posted)).toEqual([{ id: ID, accepted: true }]);
    expect(get(mcpBusy)).toBe(true);
    // The page's cover takes the focus away while the edit runs.
    field.blur();
    const key = new KeyboardEvent('keydown', { key: 'a', bubbles: true, cancelable: true });
    field.dispatchEvent(key);
    const click = new MouseEvent('click', { bubbles: true, cancelable: true });
    document.getElementById('other')!.dispatchEvent(click);
    expect(typed).not.toHaveBeenCalled();
    expect(key.defaultPrevented).toBe(true);
    expect(click.defaultPrevented).toBe(true);

    host.emit('mcp-finish', edit);
    await flush();
    expect(get(mcpBusy)).toBe(false);
    expect(document.activeElement).toBe(field);
    field.dispatchEvent(new KeyboardEvent('keydown', { key: 'b', bubbles: true }));
    expect(typed).toHaveBeenCalledOnce();
  });

  test('leaves the focus where the user put it meanwhile', async () => {
    host = installFakeHost(() => null);
    uninstall = await installMcpWindow(() => true);
    document.body.innerHTML = '<input id="field"><input id="later">';
    (document.getElementById('field') as HTMLInputElement).focus();
    host.emit('mcp-prepare', edit);
    await flush();
    const later = document.getElementById('later') as HTMLInputElement;
    later.focus();
    host.emit('mcp-finish', edit);
    await flush();
    expect(document.activeElement).toBe(later);
  });

  test('a reloaded window waits out the request that lists it without answering', async () => {
    let polls = 0;
    host = installFakeHost((m) => {
      if (m.cmd === 'mcp_active_request') return edit;
      if (m.cmd === 'mcp_request_state') return ++polls < 3;
      return null;
    });
    const installing = installMcpWindow(() => true);
    await flush();
    expect(get(mcpBusy)).toBe(true);
    uninstall = await installing;
    expect(get(mcpBusy)).toBe(false);
    expect(polls).toBe(3);
    expect(readies(host.posted)).toEqual([]);
  });

  test('the watchdog frees a window whose finish was lost', async () => {
    vi.useFakeTimers();
    let running = true;
    host = installFakeHost((m) => (m.cmd === 'mcp_request_state' ? running : null));
    uninstall = await installMcpWindow(() => true);
    host.emit('mcp-prepare', edit);
    await vi.advanceTimersByTimeAsync(0);
    expect(get(mcpBusy)).toBe(true);
    await vi.advanceTimersByTimeAsync(MCP_WATCHDOG_MS);
    expect(get(mcpBusy)).toBe(true);
    running = false;
    await vi.advanceTimersByTimeAsync(MCP_WATCHDOG_MS);
    expect(get(mcpBusy)).toBe(false);
  });

  test('a failed connection rejects and leaves no listener behind', async () => {
    host = installFakeHost((m) => {
      if (m.cmd === 'mcp_active_request') throw 'MCP is not ready yet.';
      return null;
    });
    await expect(installMcpWindow(() => true)).rejects.toBe('MCP is not ready yet.');
    expect(listenerCount('mcp-prepare')).toBe(0);
    expect(listenerCount('mcp-finish')).toBe(0);
  });

  test('uninstalling stops listening and answering', async () => {
    host = installFakeHost(() => null);
    const remove = await installMcpWindow(() => true);
    host.emit('mcp-prepare', edit);
    await flush();
    expect(readies(host.posted)).toEqual([{ id: ID, accepted: true }]);
    remove();
    expect(listenerCount('mcp-prepare')).toBe(0);
    host.emit('mcp-prepare', { ...edit, id: 'd'.repeat(32) });
    await flush();
    expect(readies(host.posted)).toHaveLength(1);
  });
});
