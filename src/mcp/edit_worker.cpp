#include "mcp/edit_worker.h"

#include <exception>
#include <shared_mutex>

#include "base/hash.h"
#include "base/log.h"
#include "mcp/editor_gate.h"
#include "mcp/mcp_state.h"
#include "mcp/policy/credentials.h"
#include "mcp/policy/vault_identity.h"
#include "mcp/tools/note_edit.h"
#include "mcp/tools/note_paths.h"

namespace orvelle::mcp {

namespace {

// The write itself; a throw is the worker's failure, never the caller's.
Result<nlohmann::json> write_edit(const McpHost& host, const records::Grant& grant,
                                  const records::Edit& edit, EditWrite write) {
  try {
    return apply_note_edit(host, grant, edit, std::move(write));
  } catch (const std::exception& e) {
    base::logger("app_lib::mcp")->error("MCP edit failed: {}", e.what());
    return make_error(std::string(kEditWorkerFailed));
  }
}

}  // namespace

Result<nlohmann::json> run_native_edit(const std::shared_ptr<McpShared>& shared,
                                       const std::string& grant_id, const std::string& grant_secret,
                                       const records::Edit& edit) {
  // Held to the end, so an access change waits for a running edit.
  std::shared_lock<std::shared_mutex> grants(shared->grants_lock);
  std::optional<records::Grant> grant;
  for (const records::Grant& g : shared->grants) {
    // Revoked, lowered to read or granted again with a new secret since the request was checked.
    if (g.id == grant_id && g.mode == records::Access::Write &&
        base::constant_time_equal(g.secret, grant_secret)) {
      grant = g;
      break;
    }
  }
  if (!grant) return make_error(std::string(kEditNotAllowed));
  const McpHost& host = shared->app;
  std::optional<base::VaultLock::Guard> switching = host.vault_switch_lock->try_acquire();
  if (!switching) return make_error(std::string(kVaultSwitching));
  std::optional<base::VaultLock::Guard> maintenance = host.maintenance_lock->try_acquire();
  if (!maintenance) return make_error(std::string(kVaultMaintenance));
  ORV_ASSIGN(std::vector<SavedVaultRef> saved, saved_vaults(host.config));
  ORV_TRY(check_grant_vault(*grant, saved));
  ORV_TRY(resolve_note_path(*grant, edit.path, PathKind::Note));
  ORV_ASSIGN(std::string event_path, edit_event_path(*grant, edit.path));

  records::McpEditEvent event{new_hex_uuid(), grant->vault.path, event_path};
  std::shared_ptr<GateWindows> windows = shared->gate_windows();
  ORV_ASSIGN(EditorGate::FinishGuard finish, shared->editor_gate.open(windows, event));
  ORV_TRY(shared->editor_gate.wait_for_editors(event.id, shared->editor_wait));
  ORV_TRY(shared->editor_gate.check_after_wait(*windows, event.id));

  // Only now: the editors' own saves took the write lock while they prepared.
  std::optional<base::VaultLock::Guard> writing = host.write_lock->try_acquire();
  if (!writing) return make_error(std::string(kWriteBusy));
  ORV_ASSIGN(IndexHandle index, host.search_index_for_vault(grant->vault.path));
  Result<uint32_t> max_versions = host.config.with(
      [](const records::AppConfig& config) { return config.max_versions_per_note; });
  if (!max_versions.ok()) return make_error(std::string(kConfigUnavailable));

  EditWrite write{std::move(*writing), std::move(index), *max_versions, event.path, windows};
  Result<nlohmann::json> result = write_edit(host, *grant, edit, std::move(write));
  // The windows resume only after the write and with the write lock given back.
  finish.release();
  return result;
}

}  // namespace orvelle::mcp
