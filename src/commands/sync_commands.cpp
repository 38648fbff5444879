// The sync commands: start one sync of the active vault, or test its WebDAV settings, each on a
// thread of its own. Outcomes reach every window as events.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "app/app_state.h"
#include "app/vault_guard.h"
#include "base/json_text.h"
#include "base/log.h"
#include "base/time.h"
#include "base/utf8.h"
#include "commands/args/sync_now.h"
#include "commands/args/test_sync_connection.h"
#include "commands/host.h"
#include "commands/register_all.h"
#include "config/config_file.h"
#include "config/config_paths.h"
#include "records/json_write.h"
#include "records/results.h"
#include "search/search_index.h"
#include "search/watcher/file_changed.h"
#include "sync/sync_run.h"

namespace orvelle::commands {

namespace fs = std::filesystem;

namespace {

// Works on the active vault's entry and fails unless its provider is exactly "webdav" and its URL
// holds more than whitespace. A missing user name or password becomes an empty string and is no
// error. The result is a copy, so it can be used after the caller has released the config lock.
Result<sync::SyncSettings> require_sync_settings(const records::AppConfig& config) {
  ORV_ASSIGN(size_t index, config::find_active_vault_index(config));
  const records::VaultConfig& entry = config.vaults[index];
  if (entry.sync_provider != std::optional<std::string>("webdav")) {
    return make_error("Sync is not configured");
  }
  if (!entry.webdav_url || base::trim_whitespace(*entry.webdav_url).empty()) {
    return make_error("WebDAV URL is not set");
  }
  return sync::SyncSettings{*entry.webdav_url, entry.webdav_username.value_or(""),
                            entry.webdav_password.value_or(""), entry.sync_folder_requests};
}

// Compares path components, not text. For the vault /v, /v/.orvelle/a.md matches in full and gives
// true, while /v/.orvelle-old/a.md differs in the last compared part and gives false, though a
// text prefix test would accept it. A file path that runs out first also gives false.
bool inside_hidden_folder(const fs::path& file, const fs::path& vault) {
  const fs::path hidden = vault / ".orvelle";
  auto f = file.begin();
  for (auto h = hidden.begin(); h != hidden.end(); ++h, ++f) {
    if (f == file.end() || *f != *h) return false;
  }
  return true;
}

// Passes the files changed by a sync on to search and to the windows. Notes are queued for
// indexing whether or not the vault is still active; events go out only for the active one.
void report_changes(app::AppState& state, Host& host, const std::string& vault_path,
                    const app::IndexHandle& index, const sync::ChangedFiles& changed) {
  bool active = false;
  // The lock ends with this statement, so it is not held while files are queued and events sent.
  // If it cannot be taken, `active` stays false and only the indexing happens.
  if (auto config = state.config.lock(); config.ok()) {
    active = (*config)->active_vault == std::optional<std::string>(vault_path);
  }
  auto log = base::logger("app_lib::sync");
  for (const auto& [path, kind] : changed) {
    const records::FileEventType type = kind == sync::ChangeKind::Remove
                                            ? records::FileEventType::Remove
                                            : records::FileEventType::Modify;
    const bool note = path.extension() == ".md" && !inside_hidden_folder(path, vault_path);
    if (note && index) {
      // A failed queueing is logged and the loop goes on, so one note cannot hold back the events
      // for the rest.
      if (Status queued = index->queue_note_index(path.string()); !queued.ok()) {
        log->error("Could not queue synced note for search: {}", queued.error());
      }
    }
    if (!active) continue;
    records::FileChangedEvent event;
    if (note) {
      event = watcher::handle_vault_fs_change(path, type, vault_path);
    } else {
      event.vault_path = vault_path;
      event.event_type = type;
      event.path = path.string();
    }
    host.emit("file-changed", records::to_compact(event));
  }
}

nlohmann::json vault_fields(const std::string& vault_path,
                            const std::optional<std::string>& bookmark_id) {
  nlohmann::json payload = nlohmann::json::object();
  payload["vault_path"] = vault_path;
  // A vault without a bookmark sends the key with null rather than dropping it, so the payload has
  // the same fields either way.
  payload["bookmark_id"] = bookmark_id ? nlohmann::json(*bookmark_id) : nlohmann::json(nullptr);
  return payload;
}

void record_sync_time(app::AppState& state, const std::string& vault_path,
                      const std::optional<std::string>& bookmark_id, const std::string& time) {
  Result<fs::path> file = config::config_file_path();
  // Done before the lock below, since this call is handed the shared config itself.
  if (file.ok()) config::ready_credential_key(state.config, *file);
  auto config = state.config.lock();
  if (!config.ok()) return;
  for (records::VaultConfig& entry : (*config)->vaults) {
    // With a bookmark id only the id counts, so two entries for the same folder stay apart.
    // Without one, the path must match and the entry must have no id either: a bookmarked entry
    // for the same path is passed over.
    if (bookmark_id ? entry.bookmark_id == bookmark_id
                    : !entry.bookmark_id && entry.path == vault_path) {
      entry.last_sync_time = time;
      break;
    }
  }
  // Without a settings path the new time stays in memory only.
  if (!file.ok()) return;
  if (Status saved = config::save_app_config(**config, *file); !saved.ok()) {
    base::logger("app_lib::sync")->error("Could not persist sync timestamp: {}", saved.error());
  }
}

// Runs on a detached thread, so `state` and `host` must outlive it. The hooks capture this
// function's locals by reference and are valid only during run_vault_sync: check_index fills
// `index`, and report_changes uses it afterwards. If check_index has not run, `index` is empty and
// no note is queued.
void sync_worker(app::AppState& state, Host& host, std::string vault_path,
                 std::optional<std::string> bookmark_id, sync::SyncSettings settings) {
  app::IndexHandle index;
  sync::SyncHooks hooks;
  hooks.maintenance_lock = state.maintenance_lock;
  hooks.write_lock = state.write_lock;
  hooks.maintenance_running = &state.maintenance_running;
  hooks.progress = [&](std::string_view status) {
    nlohmann::json payload = vault_fields(vault_path, bookmark_id);
    payload["status"] = status;
    host.emit("sync-progress", base::json_text(payload));
  };
  hooks.check_index = [&]() -> Status {
    ORV_ASSIGN(index, app::search_index_for_vault(state, vault_path));
    return {};
  };
  hooks.report_changes = [&](const sync::ChangedFiles& changed) {
    report_changes(state, host, vault_path, index, changed);
  };
  Result<sync::SyncSummary> outcome = sync::run_vault_sync(vault_path, settings, hooks);
  // Cleared on success and failure alike, and before the closing event, so a window that answers
  // that event with another SyncNow is not ignored.
  state.sync_running = false;

  nlohmann::json payload = vault_fields(vault_path, bookmark_id);
  if (!outcome.ok()) {
    payload["success"] = false;
    payload["error"] = outcome.error();
    host.emit("sync-error", base::json_text(payload));
    return;
  }
  // One timestamp serves both the stored entry and the event, so the windows show the same time
  // that is saved.
  const std::string time = base::format_rfc3339_utc(base::now(), base::UtcSuffix::PlusZero);
  record_sync_time(state, vault_path, bookmark_id, time);
  payload["success"] = true;
  payload["summary"] = nlohmann::json::parse(sync::summary_json(*outcome));
  payload["last_sync_time"] = time;
  host.emit("sync-done", base::json_text(payload));
}

void test_worker(Host& host, sync::SyncSettings settings) {
  Result<std::string> outcome = sync::test_webdav_connection(settings);
  nlohmann::json payload = nlohmann::json::object();
  payload["success"] = outcome.ok();
  if (outcome.ok()) {
    payload["message"] = *outcome;
  } else {
    payload["error"] = outcome.error();
  }
  host.emit("sync-test-result", base::json_text(payload));
}

}  // namespace

void register_sync_commands(CommandRegistry& registry) {
  registry.on<args::SyncNow>([](const CommandEnv& env, args::SyncNow) -> Result<Json> {
    app::AppState& state = env.state;
    // exchange sets the flag and returns its old value in one step, so of two simultaneous
    // requests only one goes on. The other gets null, as if it had started a sync.
    if (state.sync_running.exchange(true)) return Json(nullptr);
    std::string vault_path;
    std::optional<std::string> bookmark_id;
    // ORV_ASSIGN returns from the enclosing function on an error. Inside this lambda it leaves
    // only the lambda, so each failure reaches the one check below that resets sync_running. The
    // config lock is also released here, before the thread starts.
    Result<sync::SyncSettings> settings = [&]() -> Result<sync::SyncSettings> {
      ORV_ASSIGN(auto config, state.config.lock());
      if (!config->active_vault) return make_error("No active vault");
      vault_path = *config->active_vault;
      ORV_ASSIGN(sync::SyncSettings s, require_sync_settings(*config));
      bookmark_id = config->active_bookmark_id;
      return s;
    }();
    if (!settings.ok()) {
      state.sync_running = false;
      return settings.take_error();
    }
    try {
      // std::thread copies its arguments, so the state and host need std::ref, while the strings
      // and settings are moved in and belong to the worker. If no thread can be started, the
      // constructor throws and the flag must be reset here, because no worker will do it.
      std::thread(sync_worker, std::ref(state), std::ref(env.host), std::move(vault_path),
                  std::move(bookmark_id), std::move(*settings))
          .detach();
    } catch (const std::system_error& e) {
      state.sync_running = false;
      return make_error(std::string("Could not start sync: ") + e.what());
    }
    return Json(nullptr);
  });

  registry.on<args::TestSyncConnection>(
      [](const CommandEnv& env, args::TestSyncConnection) -> Result<Json> {
        // Takes no part in sync_running, so a connection test can run beside a sync. The null
        // reply means only that the test has started; its result arrives as the sync-test-result
        // event.
        Result<sync::SyncSettings> settings = [&]() -> Result<sync::SyncSettings> {
          ORV_ASSIGN(auto config, env.state.config.lock());
          return require_sync_settings(*config);
        }();
        if (!settings.ok()) return settings.take_error();
        try {
          std::thread(test_worker, std::ref(env.host), std::move(*settings)).detach();
        } catch (const std::system_error& e) {
          return make_error(std::string("Could not start connection test: ") + e.what());
        }
        return Json(nullptr);
      });
}

}  // namespace orvelle::commands
