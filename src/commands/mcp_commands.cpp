// The MCP commands of the Integrations panel: set a vault's access, ask its status, get the
// client configuration. The dispatcher answers only the main window.
#include <variant>

#include "commands/args/mcp_client_config.h"
#include "commands/args/mcp_set_access.h"
#include "commands/args/mcp_status.h"
#include "commands/register_all.h"
#include "mcp/access.h"
#include "mcp/mcp_state.h"

namespace orvelle::commands {

namespace {

// The ready state, or the start-up failure text unchanged.
Result<std::shared_ptr<mcp::McpShared>> ready_runtime() {
  std::shared_ptr<const mcp::McpRuntime> runtime = mcp::managed_runtime();
  if (!runtime) return make_error("MCP is not ready yet.");
  if (const std::string* failure = std::get_if<std::string>(runtime.get())) {
    return make_error(*failure);
  }
  return std::get<std::shared_ptr<mcp::McpShared>>(*runtime);
}

// Core values print their keys sorted; the ordered form keeps that order.
Json to_command_json(const nlohmann::json& value) {
  return Json::parse(value.dump());
}

}  // namespace

void register_mcp_commands(CommandRegistry& registry) {
  registry.on<args::McpSetAccess>([](const CommandEnv&, args::McpSetAccess a) -> Result<Json> {
    ORV_ASSIGN(auto shared, ready_runtime());
    ORV_ASSIGN(nlohmann::json result, mcp::mcp_set_access(shared, a.vault, a.mode));
    return to_command_json(result);
  });
  registry.on<args::McpStatus>([](const CommandEnv&, args::McpStatus a) -> Result<Json> {
    ORV_ASSIGN(auto shared, ready_runtime());
    ORV_ASSIGN(nlohmann::json result, mcp::vault_mcp_status(shared, a.vault));
    return to_command_json(result);
  });
  registry.on<args::McpClientConfig>(
      [](const CommandEnv&, args::McpClientConfig a) -> Result<Json> {
        ORV_ASSIGN(auto shared, ready_runtime());
        ORV_ASSIGN(nlohmann::json result, mcp::mcp_client_config(shared, a.vault));
        return to_command_json(result);
      });
}

}  // namespace orvelle::commands
