// The interface's MCP calls, loaded on demand by whoever needs them: thin wrappers of the three
// commands that report, change and hand out a vault's MCP access.
import type { Access, McpAccessChange, McpClientConfig, McpStatus, VaultRef } from '$lib/records';
import { invoke } from '$lib/shell';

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
