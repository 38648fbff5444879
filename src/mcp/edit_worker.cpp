#include "mcp/edit_worker.h"

#include <shared_mutex>

#include "app/app_state.h"
#include "base/hash.h"
#include "mcp/mcp_state.h"
#include "mcp/policy/vault_identity.h"

namespace orvelle::mcp {

namespace {

// Counts the run as an edit in progress, so windows stay open and the application does not quit
// until every lock it took is given back.
class RunningEdit {
 public:
  explicit RunningEdit(McpShared& shared) : shared_(shared) { shared_.running_edits.fetch_add(1); }
  ~RunningEdit() { shared_.running_edits.fetch_sub(1); }
  RunningEdit(const RunningEdit&) = delete;
  RunningEdit& operator=(const RunningEdit&) = delete;

 private:
  McpShared& shared_;
};

}  // namespace

Result<nlohmann::json> run_native_edit(const std::shared_ptr<McpShared>& shared,
                                       const std::string& grant_id, const std::string& grant_secret,
                                       const records::Edit& edit) {
  (void)edit;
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
  app::AppState& state = shared->app;
  std::optional<base::VaultLock::Guard> switching = state.vault_switch_lock->try_acquire();
  if (!switching) return make_error(std::string(kVaultSwitching));
  std::optional<base::VaultLock::Guard> maintenance = state.maintenance_lock->try_acquire();
  if (!maintenance) return make_error(std::string(kVaultMaintenance));
  RunningEdit running(*shared);
  Result<std::vector<SavedVaultRef>> saved = state.config.with(
      [](const records::AppConfig& config) { return saved_vault_refs(config.vaults); });
  if (!saved.ok()) return make_error(std::string(kConfigUnavailable));
  ORV_TRY(check_grant_vault(*grant, *saved));
  // The note path, the editors' save-and-freeze and the write itself come with the note tools.
  return make_error(std::string(kEditingUnavailable));
}

}  // namespace orvelle::mcp
