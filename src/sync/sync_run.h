#pragma once
// One complete synchronisation of a vault with its WebDAV folder, from the first lock to the
// saved record, on the calling (plain) thread.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/vault_lock.h"
#include "sync/sync_local.h"
#include "sync/sync_state.h"
#include "sync/webdav_client.h"

namespace orvelle::sync {

// What the run needs from the application, so it can run without one in tests and benchmarks.
struct SyncHooks {
  std::shared_ptr<base::VaultLock> maintenance_lock;
  std::shared_ptr<base::VaultLock> write_lock;
  std::atomic<bool>* maintenance_running = nullptr;
  // "listing" or "syncing".
  std::function<void(std::string_view status)> progress;
  // The search-index lookup; its error ends the run.
  std::function<Status()> check_index;
  // Told which local files the run changed, also when it failed half-way.
  std::function<void(const ChangedFiles&)> report_changes;
  // Test seam: runs with the write lock free, between the scan and reconcile.
  std::function<void()> after_scan;
};

inline constexpr std::string_view kEmptyListingStop =
    "Sync aborted to protect your notes: the WebDAV server returned an empty file list even "
    "though files were synced before, so no local files were deleted. This usually means the "
    "server reports paths in a format the app can't read yet - please report your WebDAV "
    "provider and folder URL.";

struct LocalScan {
  std::unordered_map<std::string, LocalFile> files;
  std::vector<std::string> skipped;  // names the server side could not hold
};

// The synced files of the vault with their hashes. Symbolic links anywhere stop the scan.
[[nodiscard]] Result<LocalScan> scan_local_vault(const std::filesystem::path& vault);

[[nodiscard]] Result<SyncSummary> run_vault_sync(const std::filesystem::path& vault,
                                                 const SyncSettings& settings,
                                                 const SyncHooks& hooks);

}  // namespace orvelle::sync
