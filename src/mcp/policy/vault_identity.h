#pragma once
// What identifies a granted vault, and the check every use of a grant passes first: the saved
// vault still names the grant, its folder still resolves to the recorded root, and its marker
// file still hashes to the recorded digest.

#include <filesystem>
#include <string>
#include <vector>

#include "base/result.h"
#include "records/mcp.h"
#include "records/vault_config.h"

namespace orvelle::mcp {

inline constexpr std::string_view kVaultForgotten =
    "MCP access to this vault is disabled or the vault was forgotten.";
inline constexpr std::string_view kVaultUnavailable = "Vault is unavailable.";
inline constexpr std::string_view kVaultChanged =
    "The vault or its metadata changed. Disable and re-enable MCP access in Settings.";

// The saved vaults a check compares against, copied out of the settings under their lock so the
// disk work of the check runs without it.
struct SavedVaultRef {
  std::string path;
  std::optional<std::string> bookmark_id;
  std::optional<std::string> mcp_grant_id;
};
std::vector<SavedVaultRef> saved_vault_refs(const std::vector<records::VaultConfig>& vaults);

// Whether a saved vault and a reference name the same vault: same path and bookmark id, byte for
// byte, an absent bookmark id matching only an absent one.
bool same_vault(const records::VaultRef& ref, const std::string& path,
                const std::optional<std::string>& bookmark_id);

// Nothing when `grant` may be used now, otherwise the reason.
[[nodiscard]] Status check_grant_vault(const records::Grant& grant,
                                       const std::vector<SavedVaultRef>& saved);

// SHA-256 of the vault's `.orvelle/config.json` (at most 64 KiB), in hexadecimal.
[[nodiscard]] Result<std::string> vault_marker_digest(const std::filesystem::path& root);

// The canonical form of a vault path (links and relative parts resolved), or "Vault is
// unavailable.".
[[nodiscard]] Result<std::filesystem::path> canonical_vault_root(const std::string& path);

}  // namespace orvelle::mcp
