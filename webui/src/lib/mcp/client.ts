// The interface's MCP calls, loaded on demand by whoever needs them: thin wrappers of the three
// commands that report, change and hand out a vault's MCP access, and installMcpWindow, which
// joins the window to the agent edit gate. While an agent edit holds the window its input is
// swallowed, and focus goes back where it was once the edit is over.
import { get } from 'svelte/store';
import { tick } from 'svelte';
import { listen } from '$lib/events';
import { mobile } from '$lib/platform';
import { mcpBusy } from '$lib/pages/root/mcpReadiness';
import type {
  Access,
  McpAccessChange,
  McpClientConfig,
  McpEditEvent,
  McpStatus,
  VaultRef,
} from '$lib/records';
import { invoke } from '$lib/shell';
import { createMcpEditorGate, logGate } from './windowGate';

/** How often a reloaded window asks whether the request it must wait out is over. */
export const MCP_STARTUP_POLL_MS = 250;
/** How often a held window checks that its request still runs, in case its finish was lost. */
export const MCP_WATCHDOG_MS = 3000;

const BLOCKED_INPUT = ['keydown', 'pointerdown', 'click', 'auxclick'] as const;

/** The vault's access mode and whether agents can reach it now (`mcp_status`). */
export function getMcpStatus(vault: VaultRef): Promise<McpStatus> {
  return invoke('mcp_status', { vault });
}

/** Grants, changes or revokes the vault's access (`mcp_set_access`). */
export function setMcpAccess(vault: VaultRef, mode: Access): Promise<McpAccessChange> {
  return invoke('mcp_set_access', { vault, mode });
}

/** The configuration an MCP client needs to start the helper for the vault. */
export function getMcpClientConfig(vault: VaultRef): Promise<McpClientConfig> {
  return invoke('mcp_client_config', { vault });
}

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/** Joins the window to the edit gate; resolves to its uninstall function. */
export async function installMcpWindow(ready: () => boolean): Promise<() => void> {
  if (mobile) return () => undefined;

  let focused: HTMLElement | null = null;
  const busy = (flag: boolean) => {
    if (flag) {
      const active = document.activeElement;
      focused = active instanceof HTMLElement ? active : null;
      mcpBusy.set(true);
      return;
    }
    mcpBusy.set(false);
    const restore = focused;
    focused = null;
    void tick().then(() => {
      const other = document.activeElement;
      const free = other === null || other === document.body;
      if (!get(mcpBusy) && restore?.isConnected && free) restore.focus({ preventScroll: true });
    });
  };

  const gate = createMcpEditorGate({
    ready,
    reply: (id, accepted) => invoke('mcp_editor_ready', { id, accepted }),
    busy,
  });

  let pending: McpEditEvent | null = null;
  const unlisteners: Array<() => void> = [];
  try {
    unlisteners.push(
      await listen('mcp-prepare', (event) => {
        if (gate.requestId === null) pending = event.payload;
        gate.prepare(event.payload.id).catch(logGate);
      }),
    );
    unlisteners.push(
      await listen('mcp-finish', (event) => {
        if (pending?.id === event.payload.id) pending = null;
        gate.finish(event.payload).catch(logGate);
      }),
    );
    // A reloaded window that a running request still lists waits it out without answering.
    const active = await invoke('mcp_active_request', {});
    if (active) {
      mcpBusy.set(true);
      try {
        while (await invoke('mcp_request_state', { id: active.id })) {
          await sleep(MCP_STARTUP_POLL_MS);
        }
      } finally {
        mcpBusy.set(false);
      }
    }
  } catch (error) {
    for (const unlisten of unlisteners) unlisten();
    await gate.dispose();
    throw error;
  }

  let checking = false;
  const watchdog = setInterval(() => {
    if (checking) return;
    const held = pending;
    if (!held || gate.requestId !== held.id) return;
    checking = true;
    invoke('mcp_request_state', { id: held.id })
      .then((running) => {
        if (!running && pending === held) {
          pending = null;
          return gate.finish(held);
        }
      })
      .catch(logGate)
      .finally(() => {
        checking = false;
      });
  }, MCP_WATCHDOG_MS);

  const swallow = (event: Event) => {
    if (!get(mcpBusy)) return;
    event.preventDefault();
    event.stopImmediatePropagation();
  };
  for (const name of BLOCKED_INPUT) window.addEventListener(name, swallow, true);

  return () => {
    clearInterval(watchdog);
    for (const unlisten of unlisteners) unlisten();
    for (const name of BLOCKED_INPUT) window.removeEventListener(name, swallow, true);
    void gate.dispose();
  };
}
