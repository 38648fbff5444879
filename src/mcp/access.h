#pragma once
// Granting, changing and revoking a vault's MCP access, and what the interface asks about it:
// the status and the client configuration that starts this executable as the stdio helper.

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "records/args.h"
#include "records/mcp.h"

namespace orvelle::mcp {

struct McpShared;

inline constexpr std::string_view kEnableFirst = "Enable MCP access first.";

// Replaces the vault's grant: the connection file first, then the settings, then the grants
// file, undoing the earlier steps when a later one fails, so a failure never publishes more
// access than before. Result {"mode", "ready"}.
[[nodiscard]] Result<nlohmann::json> mcp_set_access(const std::shared_ptr<McpShared>& shared,
                                                    const records::VaultRef& vault,
                                                    records::Access mode);

// Removes every grant of `vault`, keeping the others in order.
void remove_vault_grants(std::vector<records::Grant>& grants, const records::VaultRef& vault);

// {"error", "mode", "ready"} of the vault; starts the endpoint when the vault's enabled grant
// passes its checks and none is running.
[[nodiscard]] Result<nlohmann::json> vault_mcp_status(const std::shared_ptr<McpShared>& shared,
                                                      const records::VaultRef& vault);

// {"mcpServers": {"orvelle": {"args", "command"}}} for a ready vault.
[[nodiscard]] Result<nlohmann::json> mcp_client_config(const std::shared_ptr<McpShared>& shared,
                                                       const records::VaultRef& vault);

// The client configuration for one packaging case: Flatpak (FLATPAK_ID of this application),
// AppImage (APPIMAGE naming an existing regular file by an absolute path) or the executable.
nlohmann::json build_mcp_client_config(const std::filesystem::path& executable,
                                       const std::optional<std::string>& appimage,
                                       const std::optional<std::string>& flatpak_id,
                                       const std::filesystem::path& connection_path);

}  // namespace orvelle::mcp
