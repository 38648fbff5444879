// The MCP panel is a part of the interface of its own, fetched on first use.
import type { Component } from 'svelte';

let loading: Promise<Component> | null = null;

/** The panel component, loaded once; a failed load is tried again next time. */
export function loadMcpPanel(): Promise<Component> {
  loading ??= import('$lib/mcp/McpSettings.svelte').then(
    (module) => module.default as Component,
    (error: unknown) => {
      loading = null;
      throw error;
    },
  );
  return loading;
}
