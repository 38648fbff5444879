/*
 * Decides whether a stored grant may still be used, comparing it first with the saved vaults in
 * memory and then with the disk. check_grant_vault matches the list before it resolves the path
 * and hashes the marker, and the first step that fails sets the message. Nothing is cached, so
 * each check that gets that far reads the folder and the marker again.
 */
#include "mcp/policy/vault_identity.h"

#include <sys/stat.h>

#include "base/hash.h"
#include "mcp/policy/credentials.h"

namespace orvelle::mcp {

namespace fs = std::filesystem;

std::vector<SavedVaultRef> saved_vault_refs(const std::vector<records::VaultConfig>& vaults) {
  std::vector<SavedVaultRef> out;
  out.reserve(vaults.size());
  for (const records::VaultConfig& v : vaults)
    out.push_back({v.path, v.bookmark_id, v.mcp_grant_id});
  return out;
}

bool same_vault(const records::VaultRef& ref, const std::string& path,
                const std::optional<std::string>& bookmark_id) {
  return ref.path == path && ref.bookmark_id == bookmark_id;
}

Result<fs::path> canonical_vault_root(const std::string& path) {
  std::error_code ec;
  // fs::canonical fails on a path that does not exist, so a missing folder gives the same message
  // as an empty path, and the error_code overload reports it without throwing.
  fs::path resolved = fs::canonical(fs::path(path), ec);
  if (ec || path.empty()) return make_error(std::string(kVaultUnavailable));
  return resolved;
}

Status check_grant_vault(const records::Grant& grant, const std::vector<SavedVaultRef>& saved) {
  if (grant.mode == records::Access::Off) return make_error(std::string(kVaultForgotten));
  bool registered = false;
  for (const SavedVaultRef& v : saved) {
    // Both tests must hold for one entry: a vault saved again at the same path with another grant
    // id, or none, no longer matches.
    if (same_vault(grant.vault, v.path, v.bookmark_id) && v.mcp_grant_id == grant.id) {
      registered = true;
      break;
    }
  }
  if (!registered) return make_error(std::string(kVaultForgotten));
  ORV_ASSIGN(fs::path root, canonical_vault_root(grant.vault.path));
  // Component by component, so "/a/b" and "/a/b/" compare equal but "/a/bc" does not.
  const fs::path granted(grant.root);
  if (!std::equal(root.begin(), root.end(), granted.begin(), granted.end())) {
    return make_error(std::string(kVaultChanged));
  }
  ORV_ASSIGN(std::string digest, vault_marker_digest(grant.root));
  if (digest != grant.marker) return make_error(std::string(kVaultChanged));
  return {};
}

Result<std::string> vault_marker_digest(const fs::path& root) {
  struct stat st {};
  const fs::path hidden = root / ".orvelle";
  // lstat does not follow a link, so a linked .orvelle folder fails the directory test below.
  if (::lstat(hidden.c_str(), &st) != 0) {
    return make_error("Reconnect this vault's storage before enabling MCP.");
  }
  if (!S_ISDIR(st.st_mode)) return make_error("Vault metadata must be a regular directory.");
  ORV_ASSIGN(std::string bytes, read_limited_file(hidden / "config.json", kMarkerFileLimit));
  return base::sha256_hex(bytes);
}

}  // namespace orvelle::mcp
