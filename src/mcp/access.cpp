/*
 * Changes a vault's MCP grant and reports on it. A change builds the new grant list aside, makes
 * sure the endpoint runs if access is being enabled, writes the connection file, the settings and
 * the grants file in that order, and replaces the list in memory last. Changes hold the grants
 * lock exclusively while status queries share it, so a query sees the state before or after a
 * change. The client configuration builds on the status query and describes how to start this
 * program as the helper.
 */
#include "mcp/access.h"

#include <sys/stat.h>

#include <cstdlib>
#include <shared_mutex>

#include "base/log.h"
#include "base/utf8.h"
#include "config/config_file.h"
#include "mcp/mcp_state.h"
#include "mcp/policy/credentials.h"
#include "mcp/policy/vault_identity.h"

namespace orvelle::mcp {

namespace fs = std::filesystem;

namespace {

// Decides whether the endpoint is still needed: callers stop it when no grant in the list they
// pass has a mode other than Off.
bool any_enabled(const std::vector<records::Grant>& grants) {
  for (const records::Grant& g : grants) {
    if (g.mode != records::Access::Off) return true;
  }
  return false;
}

// Keeps the grant id but leaves the last two values empty, so overwriting a connection file with
// this record removes what a helper would need to connect.
records::Connection inactive_connection(const std::string& id) {
  return records::Connection{1, records::Access::Off, id, "", ""};
}

std::string current_endpoint(McpShared& shared) {
  // The address is copied under the lock, since the bridge may be replaced or stopped once it is
  // released. No bridge gives an empty string.
  std::lock_guard<std::mutex> slot(shared.bridge_lock);
  return shared.bridge ? shared.bridge->endpoint : std::string();
}

// Step 11: the settings entry records the grant id, then the grants file is published; a failed
// grants file puts the settings file back.
Status bind_vault_and_publish(McpShared& shared, const records::VaultRef& vault,
                              const std::string& id, const std::vector<records::Grant>& grants) {
  const fs::path settings_file = shared.settings_file();
  config::ready_credential_key(shared.app.config, settings_file);
  auto config = shared.app.config.lock();
  if (!config.ok()) return make_error(std::string(kConfigUnavailable));
  // The edit is made on a copy, so the configuration in memory stays as it was until both files
  // are written, and it can serve as the source for the rollback.
  records::AppConfig copy = **config;
  records::VaultConfig* entry = nullptr;
  for (records::VaultConfig& v : copy.vaults) {
    if (same_vault(vault, v.path, v.bookmark_id)) {
      entry = &v;
      break;
    }
  }
  if (entry == nullptr) return make_error("Vault changed.");
  entry->mcp_grant_id = id;
  // Checked before the first write, so this failure needs no rollback.
  if (shared.credential_dir.parent_path().empty()) {
    return make_error("Config directory is unavailable.");
  }
  ORV_TRY(config::save_app_config(copy, settings_file));
  Status published = write_grants_file(shared.grants_file(), grants);
  if (!published.ok()) {
    // The configuration in memory is still the old one, so saving it undoes the settings change.
    // Whether or not that works, the caller gets the original publishing error.
    if (!config::save_app_config(**config, settings_file).ok()) {
      base::logger("app_lib::mcp")
          ->error("Could not roll back MCP's vault binding; no new permission was published.");
    }
    return published;
  }
  **config = std::move(copy);
  return {};
}

// An unset variable gives nullopt and an empty one gives an empty string. The value is copied
// because a later change to the environment may invalidate getenv's pointer.
std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace

void remove_vault_grants(std::vector<records::Grant>& grants, const records::VaultRef& vault) {
  std::erase_if(grants, [&](const records::Grant& g) {
    return same_vault(vault, g.vault.path, g.vault.bookmark_id);
  });
}

Result<nlohmann::json> mcp_set_access(const std::shared_ptr<McpShared>& shared,
                                      const records::VaultRef& vault, records::Access mode) {
  // Held to the end, file writes included, so two changes cannot interleave. The grants lock is
  // taken before the vault switch lock; code needing both must keep that order to avoid a
  // deadlock.
  std::unique_lock<std::shared_mutex> grants(shared->grants_lock);
  base::VaultLock::Guard switching = shared->app.vault_switch_lock->acquire();
  ORV_ASSIGN(std::optional<std::string> recorded, registered_vault_grant_id(shared->app, vault));

  std::optional<records::Grant> current;
  for (const records::Grant& g : shared->grants) {
    if (same_vault(vault, g.vault.path, g.vault.bookmark_id)) {
      current = g;
      break;
    }
  }
  const bool enabling = mode != records::Access::Off;
  records::Grant grant;
  // The id of the current grant wins, then the one recorded in the settings, then a new one.
  // Reusing it keeps the connection file at the same path, so a client configured earlier still
  // points at the right file.
  grant.id = current ? current->id : recorded.value_or(new_hex_uuid());
  grant.vault = vault;
  grant.mode = mode;
  if (enabling) {
    ORV_ASSIGN(fs::path root, canonical_vault_root(vault.path));
    grant.root = root.string();
    ORV_ASSIGN(grant.marker, vault_marker_digest(root));
    // Made anew on each enabling call, also when access merely changes from one enabled mode to
    // another, so a secret handed out before is replaced.
    grant.secret = new_mcp_secret();
  } else {
    // Turning access off does not resolve the path again, so it also works for a vault that can no
    // longer be reached.
    grant.root = current ? current->root : vault.path;
    grant.marker = current ? current->marker : std::string();
  }

  std::vector<records::Grant> next = shared->grants;
  remove_vault_grants(next, vault);
  next.push_back(grant);
  // Counted after the vault's old grant is taken out, so a vault that already has one can still be
  // changed at the limit. Grants that are Off count as well.
  if (next.size() > kMaxGrants) {
    return make_error("Too many MCP grants. Revoke unused vault access first.");
  }

  std::string endpoint;
  if (enabling) {
    // The connection file carries the address, so the endpoint must be up before it is written.
    ORV_ASSIGN(endpoint, ensure_bridge(shared, shared->grants));
  }

  const fs::path connection_path = shared->connection_file(grant.id);
  const records::Connection connection =
      enabling ? connection_for_grant(grant, endpoint) : inactive_connection(grant.id);
  if (Status written = write_connection_file(connection_path, connection); !written.ok()) {
    // The endpoint may have been started just above for this grant alone. The old list is still in
    // force, so it tells whether something else needs it.
    if (!any_enabled(shared->grants)) stop_bridge(*shared);
    return written.take_error();
  }

  if (Status bound = bind_vault_and_publish(*shared, vault, grant.id, next); !bound.ok()) {
    // Read afresh because endpoint above stays empty when access is being turned off, while the
    // restored record of an enabled grant needs the address.
    const std::string url = current_endpoint(*shared);
    const records::Connection previous =
        current ? connection_for_grant(*current, url) : inactive_connection(grant.id);
    if (!write_connection_file(connection_path, previous).ok()) {
      base::logger("app_lib::mcp")
          ->error("Could not restore an inactive MCP helper file; authorization was not expanded.");
    }
    if (!any_enabled(shared->grants)) stop_bridge(*shared);
    return bound.take_error();
  }

  // Memory follows the files, so a failed change leaves the previous grants in force.
  shared->grants = std::move(next);
  if (!enabling && !any_enabled(shared->grants)) stop_bridge(*shared);
  return nlohmann::json{{"mode", std::string(records::to_text(mode))}, {"ready", enabling}};
}

Result<nlohmann::json> vault_mcp_status(const std::shared_ptr<McpShared>& shared,
                                        const records::VaultRef& vault) {
  // Problems with an enabled grant travel in the error field of a successful result, together with
  // its mode, so a caller can show that access is on but not ready.
  auto answer = [](const nlohmann::json& error, records::Access mode, bool ready) {
    return nlohmann::json{
        {"error", error}, {"mode", std::string(records::to_text(mode))}, {"ready", ready}};
  };
  std::shared_lock<std::shared_mutex> grants(shared->grants_lock);
  ORV_ASSIGN(std::optional<std::string> id, registered_vault_grant_id(shared->app, vault));
  if (!id) return answer(nullptr, records::Access::Off, false);
  const records::Grant* grant = nullptr;
  for (const records::Grant& g : shared->grants) {
    // Both must agree: an id in the settings that belongs to another vault's grant is reported as
    // Off.
    if (g.id == *id && same_vault(vault, g.vault.path, g.vault.bookmark_id)) {
      grant = &g;
      break;
    }
  }
  if (grant == nullptr || grant->mode == records::Access::Off) {
    return answer(nullptr, records::Access::Off, false);
  }
  Result<std::vector<SavedVaultRef>> saved = saved_vaults(shared->app.config);
  if (!saved.ok()) return answer(saved.error(), grant->mode, false);
  if (Status checked = check_grant_vault(*grant, *saved); !checked.ok()) {
    return answer(checked.error(), grant->mode, false);
  }
  Result<std::string> url = ensure_bridge(shared, shared->grants);
  if (!url.ok()) return answer(url.error(), grant->mode, false);
  return answer(nullptr, grant->mode, true);
}

Result<nlohmann::json> mcp_client_config(const std::shared_ptr<McpShared>& shared,
                                         const records::VaultRef& vault) {
  // Called before the lock below, since the status query takes the same lock itself and a
  // shared_mutex must not be locked twice by one thread. Access may change in between, so the
  // grant is looked up again afterwards.
  ORV_ASSIGN(nlohmann::json status, vault_mcp_status(shared, vault));
  if (status["ready"] != true) {
    if (status["error"].is_string()) return make_error(status["error"].get<std::string>());
    return make_error(std::string(kEnableFirst));
  }
  std::shared_lock<std::shared_mutex> grants(shared->grants_lock);
  ORV_ASSIGN(std::optional<std::string> id, registered_vault_grant_id(shared->app, vault));
  bool enabled = false;
  for (const records::Grant& g : shared->grants) {
    if (id && g.id == *id && g.mode != records::Access::Off) enabled = true;
  }
  if (!enabled) return make_error(std::string(kEnableFirst));
  std::error_code ec;
  fs::path executable = fs::read_symlink("/proc/self/exe", ec);
  if (ec || executable.empty()) return make_error("Application executable is unavailable.");
  std::optional<std::string> flatpak = env_text("FLATPAK_ID");
  if (flatpak && !base::is_valid_utf8(*flatpak)) flatpak.reset();
  // The id can be dereferenced here because enabled is set only when it is present.
  return build_mcp_client_config(executable, env_text("APPIMAGE"), flatpak,
                                 shared->connection_file(*id));
}

nlohmann::json build_mcp_client_config(const fs::path& executable,
                                       const std::optional<std::string>& appimage,
                                       const std::optional<std::string>& flatpak_id,
                                       const fs::path& connection_path) {
  // nlohmann::json throws when it serialises a string that is not valid UTF-8, so paths are made
  // valid first.
  auto text = [](const fs::path& p) { return base::to_valid_utf8_lossy(p.string()); };
  std::string command;
  nlohmann::json args = nlohmann::json::array();
  struct stat st {};
  if (flatpak_id && (*flatpak_id == "com.orvelle.Orvelle" || *flatpak_id == "com.orvelle.app")) {
    command = "flatpak";
    // Flatpak takes its own arguments first, then the application id; the helper's arguments
    // appended below are passed on to the program.
    args = {"run", "--command=orvelle", *flatpak_id};
  } else if (appimage && !appimage->empty() && appimage->front() == '/' &&
             ::stat(appimage->c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    // The variable names the image file itself, whereas the executable path would point into its
    // temporary mount, which is gone once the application exits.
    command = base::to_valid_utf8_lossy(*appimage);
  } else {
    command = text(executable);
  }
  args.push_back("--mcp-stdio");
  args.push_back("--connection");
  args.push_back(text(connection_path));
  return nlohmann::json{{"mcpServers", {{"orvelle", {{"args", args}, {"command", command}}}}}};
}

}  // namespace orvelle::mcp
