/*
 * A run compares three views of the vault: the files on disk with their hashes, the server's
 * listing, and the manifest saved by the last run. All three are gathered before
 * reconcile_sync_entries gets them, and the manifest it returns is saved only when it succeeds.
 * The maintenance lock is held for the whole run, while the write lock is taken just for short
 * steps and otherwise handed to reconcile, so it is free during the server listing.
 */
#include "sync/sync_run.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "base/fs.h"
#include "base/unique_fd.h"
#include "base/utf8.h"
#include "sync/reconcile.h"
#include "sync/remote_listing.h"
#include "sync/sync_paths.h"

namespace orvelle::sync {

namespace fs = std::filesystem;

Result<LocalScan> scan_local_vault(const fs::path& vault) {
  LocalScan scan;
  // One buffer serves every file, so hashing does not allocate it anew each time.
  std::vector<char> buffer(kHashBufferSize, 0);
  std::error_code ec;
  fs::recursive_directory_iterator it(vault, fs::directory_options::none, ec);
  if (ec) return make_error("Cannot scan local vault: " + ec.message());
  const std::string root = vault.string();
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) return make_error("Cannot scan local vault: " + ec.message());
    const fs::directory_entry& entry = *it;
    // Looks at the entry itself and not at what it points to; otherwise a link would pass for its
    // target.
    const fs::file_status status = entry.symlink_status(ec);
    if (ec) return make_error("Cannot scan local vault: " + ec.message());
    if (fs::is_symlink(status)) {
      return make_error("Cannot sync vault containing symbolic link " + entry.path().string());
    }
    if (fs::is_directory(status)) continue;
    // Cuts off the vault prefix. For the vault "/v", "/v/a.md" leaves "/a.md" and the loop drops
    // the slash, so a vault given with or without a trailing slash yields the same key.
    std::string relative = entry.path().string().substr(root.size());
    while (!relative.empty() && relative.front() == '/') relative.erase(0, 1);
    relative = base::to_valid_utf8_lossy(relative);
    for (char& c : relative) {
      if (c == '\\') c = '/';
    }
    if (!is_synced_path(relative)) continue;
    if (sync_path_fault(relative)) {
      scan.skipped.push_back(relative);
      continue;
    }
    // O_NOFOLLOW makes the open fail if the file was swapped for a symbolic link after the status
    // check above.
    const int raw = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (raw < 0) {
      return make_error(fmt::format("Cannot read local file {}: {}", entry.path().string(),
                                    base::system_error_text(errno)));
    }
    base::UniqueFd fd(raw);
    Result<std::string> hash = hash_file(raw, buffer);
    if (!hash.ok()) {
      return make_error(
          fmt::format("Cannot read local file {}: {}", entry.path().string(), hash.error()));
    }
    // Two names that differ only in bytes that are not UTF-8 read the same; the later one is
    // left out rather than hidden behind the first.
    if (scan.files.contains(relative)) {
      scan.skipped.push_back(std::move(relative));
      continue;
    }
    scan.files.emplace(std::move(relative), LocalFile{std::move(*hash), entry.path()});
  }
  return scan;
}

Result<SyncSummary> run_vault_sync(const fs::path& vault, const SyncSettings& settings,
                                   const SyncHooks& hooks) {
  base::VaultLock::Guard maintenance = hooks.maintenance_lock->acquire();
  if (hooks.check_index) ORV_TRY(hooks.check_index());
  ORV_ASSIGN(WebDavTarget target, validate_webdav_url(settings));
  if (hooks.progress) hooks.progress("listing");
  ORV_ASSIGN(RemoteListing remote, list_remote_files(target));
  // Applies the local scan's own rule to the listing. Without it, a server file such as
  // "photo.jpg" would look like one missing from the vault.
  for (auto it = remote.files.begin(); it != remote.files.end();) {
    it = is_synced_path(it->first) ? std::next(it) : remote.files.erase(it);
  }

  LocalScan local;
  SyncManifest manifest;
  {
    // The scan and the manifest are read under one hold of the lock, which is released before
    // reconcile receives it.
    base::VaultLock::Guard write = hooks.write_lock->acquire();
    ORV_ASSIGN(local, scan_local_vault(vault));
    ORV_ASSIGN(manifest, load_sync_state(vault, target));
  }
  // Counted after the filter, so a folder holding only unsynced files is empty too. A first sync
  // passes, because its manifest has no files.
  if (remote.files.empty() && !manifest.files.empty()) {
    return make_error(std::string(kEmptyListingStop));
  }
  if (hooks.progress) hooks.progress("syncing");
  if (hooks.after_scan) hooks.after_scan();

  ChangedFiles changed;
  {
    base::VaultLock::Guard write = hooks.write_lock->acquire();
    if (hooks.maintenance_running) *hooks.maintenance_running = true;
  }
  // Turning exceptions into an error result ensures that the flag is cleared and the changes are
  // reported below before the run returns.
  Result<ReconcileOutcome> outcome = [&]() -> Result<ReconcileOutcome> {
    try {
      return reconcile_sync_entries(target, vault, local.files, remote, manifest, changed,
                                    *hooks.write_lock);
    } catch (const std::exception& e) {
      return make_error(std::string("Sync failed: ") + e.what());
    }
  }();
  if (hooks.maintenance_running) *hooks.maintenance_running = false;
  if (hooks.report_changes) hooks.report_changes(changed);
  if (!outcome.ok()) return outcome.take_error();
  // After a failed reconcile this is not reached, so the previous record stays as the base for the
  // next run.
  ORV_TRY(save_sync_state(vault, outcome->manifest));
  outcome->summary.skipped = std::move(local.skipped);
  return std::move(outcome->summary);
}

}  // namespace orvelle::sync
