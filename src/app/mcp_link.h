#pragma once
// The application's side of the MCP integration: what it lends the integration of its state.

#include "app/app_state.h"
#include "mcp/mcp_host.h"

namespace orvelle::app {

// Refers to `state`, which must outlive every use of the result.
mcp::McpHost mcp_host(AppState& state);

}  // namespace orvelle::app
