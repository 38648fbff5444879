// The MCP commands of the Integrations panel: set a vault's access, ask its status, get the
// client configuration (the dispatcher answers only the main window for these); and the
// windows' half of the editor gate, which any window calls about itself.
#include <variant>

#include "base/json_text.h"
#include "commands/args/mcp_active_request.h"
#include "commands/args/mcp_client_config.h"
#include "commands/args/mcp_editor_ready.h"
#include "commands/args/mcp_request_state.h"
#include "commands/args/mcp_set_access.h"
#include "commands/args/mcp_status.h"
#include "commands/register_all.h"
#include "mcp/access.h"
#include "mcp/mcp_state.h"
#include "records/results.h"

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
  return Json::parse(base::json_text(value));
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

  registry.on<args::McpEditorReady>(
      [](const CommandEnv& env, args::McpEditorReady a) -> Result<Json> {
        ORV_ASSIGN(auto shared, ready_runtime());
        ORV_TRY(shared->editor_gate.editor_ready(env.window_label, a.id, a.accepted));
        return Json(nullptr);
      });
  registry.on<args::McpRequestState>(
      [](const CommandEnv& env, args::McpRequestState a) -> Result<Json> {
        ORV_ASSIGN(auto shared, ready_runtime());
        ORV_ASSIGN(bool pending, shared->editor_gate.request_state(env.window_label, a.id));
        return Json(pending);
      });
  registry.on<args::McpActiveRequest>(
      [](const CommandEnv& env, args::McpActiveRequest) -> Result<Json> {
        // Without a running MCP there is nothing a window could wait for.
        Result<std::shared_ptr<mcp::McpShared>> shared = ready_runtime();
        if (!shared.ok()) return Json(nullptr);
        ORV_ASSIGN(std::optional<records::McpEditEvent> active,
                   (*shared)->editor_gate.active_request(env.window_label));
        if (!active) return Json(nullptr);
        return Json(records::to_json(*active));
      });
}

}  // namespace orvelle::commands
