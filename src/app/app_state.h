#pragma once
// The one object every command, background thread and window handler shares. Built once at
// start-up from the loaded settings and never replaced.

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>

#include "base/guarded.h"
#include "base/vault_lock.h"
#include "records/app_config.h"

namespace orvelle::search {
class SearchIndex;
class CloseSignal;
}  // namespace orvelle::search
namespace orvelle::watcher {
class VaultWatcher;
}  // namespace orvelle::watcher

namespace orvelle::app {

// A weak reference to a vault's index: the cache never keeps an index open by itself.
struct IndexCacheEntry {
  std::weak_ptr<search::SearchIndex> index;
  std::shared_ptr<search::CloseSignal> close_signal;
};

struct PendingOpenFile {
  uint64_t id = 0;
  std::string path;
};

struct PendingOpenFiles {
  std::deque<PendingOpenFile> queue;
  uint64_t next_id = 0;  // the last id handed out
};

struct AppState {
  explicit AppState(records::AppConfig loaded);

  base::Guarded<records::AppConfig> config;
  base::Guarded<std::shared_ptr<search::SearchIndex>> search_index;
  base::Guarded<std::map<std::string, IndexCacheEntry>> search_indexes;
  // shared_ptr so the map can hold a type this header only declares.
  base::Guarded<std::map<std::string, std::shared_ptr<watcher::VaultWatcher>>> watchers;
  std::shared_ptr<base::VaultLock> vault_switch_lock;
  std::shared_ptr<base::VaultLock> maintenance_lock;
  std::shared_ptr<base::VaultLock> write_lock;
  base::Guarded<PendingOpenFiles> pending_open_files;
  std::atomic<bool> maintenance_running{false};
  std::atomic<bool> sync_running{false};
  std::atomic<bool> quitting{false};
};

}  // namespace orvelle::app
