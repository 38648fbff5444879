#pragma once
// One agent edit from start to answer: rechecks the write grant, tries (never awaits) the
// vault-switch and maintenance locks, checks the vault and the note path, has every window save
// and freeze its editor, tries the write lock, and writes. Everything it took is given back on
// every path, and every window that heard "mcp-prepare" hears "mcp-finish".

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
inline constexpr std::string_view kWriteBusy =
    "Another native note operation is running. Retry when it finishes.";
inline constexpr std::string_view kEditWorkerFailed = "Native edit worker failed.";

// The result object of the edit, or the message answered to the agent.
[[nodiscard]] Result<nlohmann::json> run_native_edit(const std::shared_ptr<McpShared>& shared,
                                                     const std::string& grant_id,
                                                     const std::string& grant_secret,
                                                     const records::Edit& edit);

}  // namespace orvelle::mcp
