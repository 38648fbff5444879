#pragma once
// The endpoint's read jobs: every action but "edit_note" is dispatched here by exact name. They
// read and never write; the endpoint holds the grants and the vault-switch lock around them.

#include <nlohmann/json.hpp>
#include <string>

#include "base/result.h"
#include "records/mcp.h"

namespace orvelle::mcp {

inline constexpr std::string_view kUnknownOperation = "Unknown MCP operation.";

// The operation's result, or its English error text (answered 409).
[[nodiscard]] Result<nlohmann::json> run_read_operation(const std::string& action,
                                                        const records::Grant& grant,
                                                        const nlohmann::json& args);

}  // namespace orvelle::mcp
