#pragma once
// One agent edit: rechecks the write grant, tries (never awaits) the vault-switch and
// maintenance locks, checks the vault, and holds all of it until the edit has ended. While a run
// is past its first checks the application neither quits nor closes a window.

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "base/result.h"
#include "records/mcp.h"

namespace orvelle::mcp {

struct McpShared;

inline constexpr std::string_view kEditNotAllowed = "Editing is not allowed for this connection.";
inline constexpr std::string_view kVaultSwitching =
    "The vault is switching. Retry when it is ready.";
inline constexpr std::string_view kVaultMaintenance =
    "The vault is syncing or running maintenance. Retry when it finishes.";
inline constexpr std::string_view kEditingUnavailable =
    "Editing notes through MCP is not available in this version of Orvelle.";

// The result object of the edit, or the message answered to the agent.
[[nodiscard]] Result<nlohmann::json> run_native_edit(const std::shared_ptr<McpShared>& shared,
                                                     const std::string& grant_id,
                                                     const std::string& grant_secret,
                                                     const records::Edit& edit);

}  // namespace orvelle::mcp
