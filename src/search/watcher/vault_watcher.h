#pragma once
// The watcher of one vault: reports every change made under the vault to all windows as
// "file-changed" and keeps the vault's index in step. Changes are gathered for 50 ms so the
// bursts of one save become one report per path, and each batch is handled under the vault's
// write lock so it never interleaves with a command that changes the vault.

#include <cstdint>
#include <memory>
#include <string>

#include "base/event_sink.h"
#include "base/result.h"
#include "base/vault_lock.h"
#include "search/search_index.h"

namespace orvelle::watcher {

class InotifyNotifier;

// What the watcher needs of the application state; the shell implements it.
class WatcherHost {
 public:
  virtual ~WatcherHost() = default;
  // Blocks the calling (plain) thread until the vault write lock is granted.
  virtual base::VaultLock::Guard acquire_write_lock() = 0;
  // True while a restore, an import or a sync applies changes; the watcher then holds back.
  virtual bool maintenance_running() = 0;
  // Fails with "Unknown vault" while the vault is being forgotten.
  [[nodiscard]] virtual Status ensure_known_vault(const std::string& vault_path) = 0;
  // The vault's index; none while no index is open for it.
  [[nodiscard]] virtual Result<std::shared_ptr<search::SearchIndex>> search_index_for_vault(
      const std::string& vault_path) = 0;
  virtual base::EventSink& events() = 0;
};

// Logger target of every watcher record.
inline constexpr std::string_view kWatcherLogTarget = "app_lib::vault::watcher";

class VaultWatcher {
 public:
  VaultWatcher(const VaultWatcher&) = delete;
  VaultWatcher& operator=(const VaultWatcher&) = delete;
  // Stops the notifier; the watcher thread then ends on its own after the batch it is handling,
  // so dropping a watcher never waits for the write lock.
  ~VaultWatcher();

 private:
  friend Result<std::unique_ptr<VaultWatcher>> start_vault_watcher(
      std::shared_ptr<WatcherHost> host, const std::string& vault_path);
  VaultWatcher(std::unique_ptr<InotifyNotifier> notifier, uint64_t watch);
  std::unique_ptr<InotifyNotifier> notifier_;
  uint64_t watch_;  // the catalogue's number for this watch
};

// Starts watching `vault_path` and everything below it with a thread of its own. Fails with
// the notifier's message when the folder cannot be watched.
[[nodiscard]] Result<std::unique_ptr<VaultWatcher>> start_vault_watcher(
    std::shared_ptr<WatcherHost> host, const std::string& vault_path);

}  // namespace orvelle::watcher
