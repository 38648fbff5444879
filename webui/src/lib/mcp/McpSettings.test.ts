import { fireEvent, render, screen, waitFor, within } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { AppConfig, McpStatus } from '$lib/records';
import { appConfig } from '$lib/stores';
import McpSettings from './McpSettings.svelte';

const NOTES = { name: 'Notes', path: '/home/me/Notes', bookmark_id: null };
const WORK = { name: 'Work', path: '/srv/work', bookmark_id: null };
const CONFIG = {
  mcpServers: {
    orvelle: { args: ['--mcp-stdio', '--connection', '/c/x.json'], command: '/bin/o' },
  },
};

interface Posted {
  cmd: string;
  args: Record<string, unknown>;
}
type Handler = (args: Record<string, unknown>) => unknown;

// A bridge whose answers may be promises, so a test can hold one back and release it later.
function installHost(handlers: Record<string, Handler>) {
  const posted: Posted[] = [];
  window.__ORVELLE_IPC__ = {
    postMessage: async (text: string) => {
      const message = JSON.parse(text) as Posted;
      posted.push(message);
      try {
        const value: unknown = await Promise.resolve(handlers[message.cmd]?.(message.args) ?? null);
        return JSON.stringify({ ok: value ?? null });
      } catch (error) {
        return JSON.stringify({ err: String(error) });
      }
    },
  };
  return {
    posted,
    sent: (cmd: string) => posted.filter((m) => m.cmd === cmd).map((m) => m.args),
  };
}

function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

const status = (mode: McpStatus['mode'], ready = mode !== 'off', error: string | null = null) => ({
  error,
  mode,
  ready,
});

function settings(vaults = [NOTES], active: string | null = NOTES.path) {
  appConfig.set({ vaults, active_vault: active, active_bookmark_id: null } as unknown as AppConfig);
}

const theSwitch = () => screen.getByRole('switch', { name: 'Allow MCP access to this vault' });
const radio = (name: string) => screen.getByRole<HTMLInputElement>('radio', { name });

describe('McpSettings', () => {
  let mode: McpStatus['mode'];
  let host: ReturnType<typeof installHost>;
  let confirmAnswer: boolean;

  beforeEach(() => {
    mode = 'off';
    confirmAnswer = true;
    settings();
    host = installHost({
      mcp_status: () => status(mode),
      mcp_set_access: (args) => {
        mode = args.mode as McpStatus['mode'];
        return { mode, ready: mode !== 'off' };
      },
      mcp_client_config: () => CONFIG,
      'plugin:dialog|confirm': () => confirmAnswer,
    });
  });
  afterEach(() => {
    delete window.__ORVELLE_IPC__;
  });

  it('shows the one saved vault in bold and asks for its status', async () => {
    render(McpSettings, { mobile: false });
    await waitFor(() => expect(theSwitch()).not.toBeDisabled());
    expect(host.sent('mcp_status')).toEqual([{ vault: { path: NOTES.path, bookmarkId: null } }]);
    expect(screen.getByText('Notes').tagName).toBe('STRONG');
    expect(screen.getByText(NOTES.path).tagName).toBe('CODE');
    expect(screen.queryByRole('combobox')).toBeNull();
    expect(theSwitch()).toHaveAttribute('aria-checked', 'false');
    expect(radio('Read-only')).toBeDisabled();
    expect(screen.getByRole('button', { name: 'Copy client configuration' })).toBeDisabled();
  });

  it('turns access on as read-only and off again, never asking for editing', async () => {
    render(McpSettings, { mobile: false });
    await waitFor(() => expect(theSwitch()).not.toBeDisabled());
    await fireEvent.click(theSwitch());
    await waitFor(() => expect(theSwitch()).toHaveAttribute('aria-checked', 'true'));
    expect(radio('Read-only').checked).toBe(true);
    expect(screen.getByText(/Cannot change files/)).toBeInTheDocument();
    await fireEvent.click(theSwitch());
    await waitFor(() => expect(theSwitch()).toHaveAttribute('aria-checked', 'false'));
    expect(host.sent('mcp_set_access').map((a) => a.mode)).toEqual(['read', 'off']);
    expect(host.sent('plugin:dialog|confirm')).toEqual([]);
  });

  it('asks before allowing edits and leaves read-only checked when cancelled', async () => {
    mode = 'read';
    confirmAnswer = false;
    render(McpSettings, { mobile: false });
    await waitFor(() => expect(radio('Allow editing')).not.toBeDisabled());
    await fireEvent.click(radio('Allow editing'));
    await waitFor(() => expect(host.sent('plugin:dialog|confirm')).toHaveLength(1));
    const asked = host.sent('plugin:dialog|confirm')[0]?.options as Record<string, string>;
    expect(asked.message).toContain('edit notes in “Notes”?');
    expect(asked).toMatchObject({
      title: 'MCP access',
      kind: 'warning',
      okLabel: 'Allow editing',
      cancelLabel: 'Cancel',
    });
    await waitFor(() => expect(radio('Allow editing')).not.toBeDisabled());
    expect(radio('Read-only').checked).toBe(true);
    expect(radio('Allow editing').checked).toBe(false);
    expect(host.sent('mcp_set_access')).toEqual([]);

    confirmAnswer = true;
    await fireEvent.click(radio('Allow editing'));
    await waitFor(() => expect(radio('Allow editing').checked).toBe(true));
    expect(host.sent('mcp_set_access').at(-1)?.mode).toBe('write');
    expect(screen.getByText(/Save open drafts first/)).toBeInTheDocument();
    // Back to read-only needs no confirmation; the mode already set sends nothing.
    await fireEvent.click(radio('Read-only'));
    await waitFor(() => expect(host.sent('mcp_set_access').at(-1)?.mode).toBe('read'));
    await fireEvent.click(radio('Read-only'));
    expect(host.sent('mcp_set_access')).toHaveLength(2);
    expect(host.sent('plugin:dialog|confirm')).toHaveLength(2);
  });

  it('copies the configuration as indented JSON and forgets it when access changes', async () => {
    mode = 'read';
    render(McpSettings, { mobile: false });
    const copy = screen.getByRole('button', { name: 'Copy client configuration' });
    await waitFor(() => expect(copy).not.toBeDisabled());
    await fireEvent.click(copy);
    await screen.findByText('Configuration copied. Reconnect your AI client.');
    const text = host.sent('copy_text_to_clipboard')[0]?.text as string;
    expect(text).toBe(JSON.stringify(CONFIG, null, 2));
    expect(text.indexOf('"args"')).toBeLessThan(text.indexOf('"command"'));
    const details = screen.getByText('Show configuration').closest('details');
    expect(details?.open).toBe(false);
    expect(within(details as HTMLElement).getByText(/--mcp-stdio/).tagName).toBe('PRE');

    await fireEvent.click(theSwitch());
    await waitFor(() => expect(screen.queryByText('Show configuration')).toBeNull());
    expect(screen.queryByText(/Configuration copied/)).toBeNull();
  });

  it('shows a status error with the mode and keeps the copy button disabled', async () => {
    host = installHost({
      mcp_status: () =>
        status(
          'read',
          false,
          'The vault or its metadata changed. Disable and re-enable MCP access in Settings.',
        ),
    });
    render(McpSettings, { mobile: false });
    expect((await screen.findByRole('alert')).textContent).toBe(
      'MCP: The vault or its metadata changed. Disable and re-enable MCP access in Settings.',
    );
    expect(theSwitch()).toHaveAttribute('aria-checked', 'true');
    expect(screen.getByRole('button', { name: 'Copy client configuration' })).toBeDisabled();
  });

  it('reports a failed change in words', async () => {
    host = installHost({
      mcp_status: () => status('off'),
      mcp_set_access: () => {
        throw 'This vault is not registered.';
      },
    });
    render(McpSettings, { mobile: false });
    await waitFor(() => expect(theSwitch()).not.toBeDisabled());
    await fireEvent.click(theSwitch());
    expect((await screen.findByRole('alert')).textContent).toBe(
      'MCP: This vault is not registered.',
    );
    expect(theSwitch()).toHaveAttribute('aria-checked', 'false');
  });

  it('asks nothing for an active vault that is not saved', () => {
    settings([NOTES], '/not/saved');
    render(McpSettings, { mobile: false });
    expect(theSwitch()).toBeDisabled();
    expect(screen.queryByText('Checking MCP access…')).toBeNull();
    expect(host.posted).toEqual([]);
  });

  it('lists several vaults and drops the answer of the vault left behind', async () => {
    settings([NOTES, WORK]);
    const late = deferred<unknown>();
    host = installHost({
      mcp_status: (args) =>
        (args.vault as { path: string }).path === NOTES.path ? late.promise : status('write'),
    });
    render(McpSettings, { mobile: false });
    expect(screen.getByRole('status').textContent).toBe('Checking MCP access…');
    await fireEvent.click(screen.getByRole('combobox', { name: 'Choose vault' }));
    // The menu marks the chosen entry with a check.
    const options = screen
      .getAllByRole('option')
      .map((o) => o.textContent?.replace('✓', '').trim());
    expect(options).toEqual(['Notes — /home/me/Notes', 'Work — /srv/work']);
    await fireEvent.click(screen.getByRole('option', { name: 'Work — /srv/work' }));
    await waitFor(() => expect(radio('Allow editing').checked).toBe(true));
    expect(screen.getByText(WORK.path).tagName).toBe('CODE');
    late.resolve(status('off'));
    await new Promise((r) => setTimeout(r, 0));
    expect(theSwitch()).toHaveAttribute('aria-checked', 'true');
    expect(radio('Allow editing').checked).toBe(true);
  });

  it('shows only the desktop notice on a mobile platform', () => {
    render(McpSettings, { mobile: true });
    expect(screen.getByRole('heading').textContent).toBe('MCP access');
    expect(
      screen.getByText(/MCP connections are available in the desktop app/),
    ).toBeInTheDocument();
    expect(screen.queryByRole('switch')).toBeNull();
    expect(host.posted).toEqual([]);
  });
});
