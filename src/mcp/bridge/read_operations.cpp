#include "mcp/bridge/read_operations.h"

namespace orvelle::mcp {

Result<nlohmann::json> run_read_operation(const std::string& action, const records::Grant& grant,
                                          const nlohmann::json& args) {
  (void)args;
  // The helper's probe: tells it which tools the connection may list.
  if (action == "health") {
    return nlohmann::json{{"mode", std::string(records::to_text(grant.mode))}};
  }
  return make_error(std::string(kUnknownOperation));
}

}  // namespace orvelle::mcp
