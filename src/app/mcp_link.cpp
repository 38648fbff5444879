/*
 * Bundles the settings, the locks and a search-index lookup for the MCP integration; the lookup
 * keeps a reference to `state` until called.
 */
#include "app/mcp_link.h"

#include "app/vault_guard.h"

namespace orvelle::app {

mcp::McpHost mcp_host(AppState& state) {
  return mcp::McpHost{
      .config = state.config,
      .vault_switch_lock = state.vault_switch_lock,
      .maintenance_lock = state.maintenance_lock,
      .write_lock = state.write_lock,
      .search_index_for_vault = [&state](const std::string& vault_path) {
        return search_index_for_vault(state, vault_path);
      },
  };
}

}  // namespace orvelle::app
