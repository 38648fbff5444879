/*
 * Builds the function that starts a watcher for a vault path. A call to it makes a fresh host,
 * which answers the watcher's requests by forwarding them to the shared application state and
 * event sink, then passes that host to the new watcher.
 */
#include "commands/vault_watching.h"

#include <memory>

#include "search/watcher/vault_watcher.h"

namespace orvelle::commands {

namespace {

class StateWatcherHost final : public watcher::WatcherHost {
 public:
  StateWatcherHost(app::AppState& state, base::EventSink& events)
      : state_(state), events_(events) {}

  base::VaultLock::Guard acquire_write_lock() override { return state_.write_lock->acquire(); }
  // The answer holds for the moment of the call; the flag may change right after.
  bool maintenance_running() override { return state_.maintenance_running.load(); }
  Status ensure_known_vault(const std::string& vault_path) override {
    return app::ensure_known_vault(state_, vault_path);
  }
  Result<std::shared_ptr<search::SearchIndex>> search_index_for_vault(
      const std::string& vault_path) override {
    return app::search_index_for_vault(state_, vault_path);
  }
  base::EventSink& events() override { return events_; }

 private:
  app::AppState& state_;
  base::EventSink& events_;
};

}  // namespace

app::WatcherStarter watcher_starter(app::AppState& state, base::EventSink& events) {
  return [&state, &events](
             const std::string& vault_path) -> Result<std::shared_ptr<watcher::VaultWatcher>> {
    auto host = std::make_shared<StateWatcherHost>(state, events);
    ORV_ASSIGN(std::unique_ptr<watcher::VaultWatcher> started,
               watcher::start_vault_watcher(std::move(host), vault_path));
    // Shared ownership takes over from the unique pointer here, so the watcher is destroyed when
    // its last holder lets go.
    return std::shared_ptr<watcher::VaultWatcher>(std::move(started));
  };
}

}  // namespace orvelle::commands
