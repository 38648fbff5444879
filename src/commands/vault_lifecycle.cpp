/*
 * Opens, warms and removes vaults, keeping the saved settings, the active search index and the
 * folder watchers in step. Opening checks the request under the settings lock, then prepares the
 * hidden folder, repairs interrupted work and starts the index and watcher before the vault
 * becomes active. Settings are edited on a copy and replace the live ones only after the file is
 * saved. Where the index lock and the settings lock are both held, the index lock is taken first,
 * and an index handle that was swapped out is dropped after both are released.
 */
#include "commands/vault_lifecycle.h"

#include <sys/stat.h>

#include <memory>
#include <system_error>
#include <utility>

#include "app/asset_scope.h"
#include "backup/restore_journal.h"
#include "base/fs.h"
#include "base/log.h"
#include "base/time.h"
#include "base/utf8.h"
#include "commands/vault_events.h"
#include "commands/vault_runtime.h"
#include "config/config_file.h"
#include "config/config_paths.h"
#include "records/json_write.h"
#include "records/vault_state.h"
#include "vault/move_journal.h"
#include "vault/note_list_cache.h"

namespace orvelle::commands {

namespace fs = std::filesystem;

namespace {

std::shared_ptr<spdlog::logger> log() {
  return base::logger("app_lib::commands");
}

// "Not found" is any failure to read the item's own metadata; a link counts as found, so set-up
// never writes through a link that points somewhere else.
bool can_be_found(const fs::path& item) {
  struct stat info {};
  return ::lstat(item.c_str(), &info) == 0;
}

Status create_folder(const fs::path& folder) {
  std::error_code ec;
  // An existing folder is no error for create_directories, so opening a vault again passes through
  // here unchanged.
  fs::create_directories(folder, ec);
  if (ec) return make_error(ec.message());
  return {};
}

Status write_if_missing(const fs::path& item, std::string_view bytes) {
  // Whatever is already there is kept, so reopening a vault does not reset its marker, state or
  // ignore file.
  if (can_be_found(item)) return {};
  return base::create_exclusive(item, bytes);
}

std::string marker_text() {
  records::OrderedJson marker = records::OrderedJson::object();
  marker["created"] = base::format_rfc3339_utc(base::now(), base::UtcSuffix::PlusZero);
  marker["version"] = std::string(kVaultMarkerVersion);
  return records::dump_pretty(marker);
}

// Paths are compared as exact text, so "/data/Notes" and "/data/Notes/" are different vaults here.
// The active vault counts as known even when the list has no entry for it.
bool is_known(const records::AppConfig& config, const std::string& path) {
  if (config.active_vault && *config.active_vault == path) return true;
  for (const records::VaultConfig& entry : config.vaults) {
    if (entry.path == path) return true;
  }
  return false;
}

// A process killed during a rename or move leaves its journal, and one killed during any
// write leaves temporary files. Both are dealt with under the write lock, so no save or rename
// of this process runs meanwhile (the vault may already be open). The lock is shared by every
// vault and a sync or backup can hold it for long: the sweep of harmless hidden files is then
// left to a later opening, while a journal, whose links are broken until it is finished, is
// waited for.
Status repair_interrupted_work(app::AppState& state, const std::string& path) {
  uint32_t max_versions = 0;
  {
    // The guard lives only in this block: the setting is copied out, and the settings lock is free
    // again before any wait for the write lock.
    ORV_ASSIGN(auto config, state.config.lock());
    max_versions = config->max_versions_per_note;
  }
  // A restore killed part way left some of the vault's notes beside it; they come back before
  // anything reads the vault. A restore of this process holds the maintenance lock throughout,
  // so its own staging folder is never taken for an interrupted one.
  if (!backup::interrupted_restores(path).empty()) {
    // Tried without waiting. If the maintenance lock is busy, the recovery is skipped and the
    // opening goes on.
    std::optional<base::VaultLock::Guard> maintenance = state.maintenance_lock->try_acquire();
    if (maintenance) {
      // Released at the end of this block, which must happen before the write lock is taken again
      // further down.
      base::VaultLock::Guard writing = state.write_lock->acquire();
      // A failed recovery is logged and does not stop the vault from opening.
      if (Status recovered = backup::recover_interrupted_restores(path); !recovered.ok()) {
        log()->error("{}", recovered.error());
      }
    }
  }
  std::optional<base::VaultLock::Guard> hold;
  if (vault::has_move_journal(path)) {
    // Waits as long as needed, and the guard in hold stays alive through the sweep at the end of
    // the function.
    hold = state.write_lock->acquire();
    (void)vault::recover_interrupted_move(path, snapshot_before_rewrite(path, max_versions));
  } else {
    hold = state.write_lock->try_acquire();
    if (!hold) {
      log()->info(
          "Left the sweep of temporary files in {} to a later opening: the vault write "
          "lock is busy",
          path);
      // A busy lock counts as success, since only the sweep was put off.
      return {};
    }
  }
  (void)vault::remove_leftover_temporaries(path);
  return {};
}

// What a finished activation hands back: the new index, for queueing the first refresh, and the
// settings as saved, so the caller need not lock them again.
struct Activation {
  app::IndexHandle index;
  records::AppConfig saved;
};

Result<Activation> prepare_and_activate_vault(app::AppState& state,
                                              const VaultLifecycleHooks& hooks,
                                              const std::string& path) {
  if (!fs::path(path).is_absolute()) return make_error(std::string(kChooseAbsoluteVaultPath));
  // The steps that can fail or take long come before any settings change. An error in one of them
  // leaves the active vault and its index as they were.
  ORV_TRY(prepare_hidden_folder(path));
  ORV_TRY(repair_interrupted_work(state, path));
  ORV_ASSIGN(app::IndexHandle index, app::open_vault_search_index(state, path));
  vault::note_catalogue().open(path);
  ORV_TRY(app::allow_vault_asset_scope(path));
  ORV_TRY(app::ensure_vault_watcher(state, path, hooks.start_watcher));

  // The keyring may prompt: it is asked for the credential key before the settings lock.
  if (Result<fs::path> file = config::config_file_path(); file.ok()) {
    config::ready_credential_key(state.config, *file);
  }
  // Declared outside the locked block so that the old index, if this is its last handle, is not
  // closed while the two locks are held.
  app::IndexHandle replaced;
  Status saved_status;
  records::AppConfig saved;
  {
    // Index first, then settings: remove_vault takes the two locks in the same order, and
    // reversing it in one place could deadlock them.
    ORV_ASSIGN(auto active_index, state.search_index.lock());
    ORV_ASSIGN(auto config, state.config.lock());
    saved = *config;
    // Opening a saved vault again adds no second entry for its path.
    if (!records::find_vault_by_path(saved.vaults, path)) {
      saved.vaults.push_back(new_vault_entry(path));
    }
    saved.active_vault = path;
    // This vault is opened by path, so a bookmark left from the previous one would give the active
    // vault a mixed identity.
    saved.active_bookmark_id.reset();
    Result<fs::path> file = config::config_file_path();
    // The status is kept and not returned at once, so that the watchers can be pruned after the
    // locks are released. On failure neither the live settings nor the active index is replaced.
    saved_status = file.ok() ? config::save_app_config(saved, *file) : Status(file.take_error());
    if (saved_status.ok()) {
      replaced = std::exchange(*active_index, index);
      *config = saved;
    }
  }
  if (!saved_status.ok()) {
    // The watcher started above goes again unless the folder is still known.
    (void)app::prune_vault_watchers(state);
    return saved_status.take_error();
  }
  // The vault is already active and saved by now, so a failed clean-up is only logged.
  Status pruned = app::prune_vault_watchers(state);
  if (!pruned.ok()) {
    log()->error("Could not clean up vault watchers after activation: {}", pruned.error());
  }
  // The previous vault's index closes here unless someone still uses it; its watcher stays
  // while that vault is saved.
  replaced.reset();
  return Activation{std::move(index), std::move(saved)};
}

}  // namespace

// Without an expected identity every state passes. Otherwise the path and the bookmark must both
// match, and two absent bookmarks count as equal.
Status check_expected_active_vault(const records::AppConfig& config,
                                   const std::optional<records::VaultIdentity>& expected) {
  if (!expected) return {};
  const bool same_path = config.active_vault && *config.active_vault == expected->path;
  const bool same_bookmark = config.active_bookmark_id == expected->bookmark_id;
  if (!same_path || !same_bookmark) return make_error(std::string(kActiveVaultChanged));
  return {};
}

// Checks from the general to the specific, so each failure gets its own message: not saved, folder
// missing, then marker file missing. The error_code forms turn an unreadable path into a refusal,
// not an exception.
Status check_vault_available(const records::AppConfig& config, const std::string& path) {
  if (!records::find_vault_by_path(config.vaults, path)) {
    return make_error(std::string(kVaultNotSaved));
  }
  std::error_code ec;
  if (!fs::is_directory(path, ec)) return make_error(std::string(kVaultFolderUnavailable));
  if (!fs::is_regular_file(fs::path(path) / ".orvelle" / "config.json", ec)) {
    return make_error(std::string(kVaultMetadataUnavailable));
  }
  return {};
}

Status prepare_hidden_folder(const fs::path& vault) {
  const fs::path hidden = vault / ".orvelle";
  // Creating the trash folder also creates .orvelle above it, which the files below need.
  ORV_TRY(create_folder(hidden / "trash"));
  ORV_TRY(create_folder(hidden / "attachments"));
  ORV_TRY(write_if_missing(hidden / "config.json", marker_text()));
  ORV_TRY(
      write_if_missing(hidden / "state.json", records::to_pretty(records::default_vault_state())));
  ORV_TRY(write_if_missing(hidden / ".gitignore", kHiddenGitignore));
  return {};
}

// The path is stored as given and only the name is derived: "/data/Notes/" gives the name "Notes".
// A path of "/" or one ending in ".." gives an empty name.
records::VaultConfig new_vault_entry(const std::string& path) {
  std::string_view text(path);
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  size_t slash = text.rfind('/');
  std::string_view last = slash == std::string_view::npos ? text : text.substr(slash + 1);
  if (last == "..") last = {};
  records::VaultConfig entry;
  entry.path = path;
  entry.name = base::to_valid_utf8_lossy(last);
  return entry;
}

Result<records::AppConfig> open_vault(app::AppState& state, const VaultLifecycleHooks& hooks,
                                      const std::string& path, RequireExisting require_existing,
                                      const std::optional<records::VaultIdentity>& expected) {
  if (!fs::path(path).is_absolute()) return make_error(std::string(kChooseAbsoluteVaultPath));
  {
    // The guard ends with this block because activation locks the settings again. The checks run
    // before anything is created in the folder.
    ORV_ASSIGN(auto config, state.config.lock());
    ORV_TRY(check_expected_active_vault(*config, expected));
    if (require_existing == RequireExisting::Yes) ORV_TRY(check_vault_available(*config, path));
    // An unknown folder is accepted only if the hook confirms the user picked it. With no hook
    // set, it is refused.
    if (!is_known(*config, path) && !(hooks.user_selected && hooks.user_selected(path))) {
      return make_error(std::string(kVaultFolderNotChosen));
    }
  }
  ORV_ASSIGN(Activation activation, prepare_and_activate_vault(state, hooks, path));
  queue_vault_refresh(activation.index, path, "Failed to queue opened vault search refresh: {}");
  return std::move(activation.saved);
}

// Prepares the index and watcher of a saved vault without making it active or changing the
// settings. Failures are logged, not returned, and the watcher is tried even when the index could
// not be opened. A null result means the vault was refused or has no index.
app::IndexHandle warm_remembered_vault(app::AppState& state,
                                       const app::WatcherStarter& start_watcher,
                                       const std::string& path) {
  if (!fs::path(path).is_absolute()) return nullptr;
  {
    Result<records::AppConfig> config =
        state.config.with([](const records::AppConfig& c) { return c; });
    if (!config.ok() || !check_vault_available(*config, path).ok()) return nullptr;
  }
  Result<app::IndexHandle> index = app::open_vault_search_index(state, path);
  if (!index.ok()) {
    log()->warn("Could not open the search index of {} ahead of the page: {}", path, index.error());
  }
  if (Status watching = app::ensure_vault_watcher(state, path, start_watcher); !watching.ok()) {
    log()->warn("Could not watch {} ahead of the page: {}", path, watching.error());
  }
  return index.ok() ? *index : nullptr;
}

// Every path ends in an error: a changed active vault is reported first, then a known bookmark and
// an unknown one get different messages.
Status restore_external_vault(app::AppState& state, const std::string& bookmark_id,
                              const std::optional<records::VaultIdentity>& expected) {
  ORV_ASSIGN(auto config, state.config.lock());
  ORV_TRY(check_expected_active_vault(*config, expected));
  if (records::find_vault_by_bookmark(config->vaults, bookmark_id)) {
    return make_error(std::string(kFilesFoldersIosOnly));
  }
  return make_error(std::string(kVaultNotSaved));
}

Status remove_vault(app::AppState& state, const VaultLifecycleHooks& hooks, const std::string& path,
                    const std::optional<std::string>& bookmark_id) {
  ORV_ASSIGN(fs::path settings_file, config::config_file_path());

  // Returns a copy of the entry, so the result stays usable after the settings lock is released. A
  // bookmark id, when given, decides the match alone and the path is ignored.
  auto find_entry = [&](const records::AppConfig& config) -> std::optional<records::VaultConfig> {
    std::optional<size_t> at = bookmark_id
                                   ? records::find_vault_by_bookmark(config.vaults, *bookmark_id)
                                   : records::find_vault_by_path(config.vaults, path);
    if (!at) return std::nullopt;
    return config.vaults[*at];
  };

  std::optional<std::string> window_path = path;
  if (bookmark_id) {
    ORV_ASSIGN(auto config, state.config.lock());
    std::optional<records::VaultConfig> entry = find_entry(*config);
    // An unknown bookmark leaves no path, which skips the window check; the lookup below then ends
    // the call as a success.
    window_path = entry ? std::optional<std::string>(entry->path) : std::nullopt;
  }
  if (window_path) {
    std::vector<app::WindowAddress> windows =
        hooks.windows ? hooks.windows() : std::vector<app::WindowAddress>{};
    ORV_TRY(app::ensure_no_detached_note_windows(windows, *window_path));
  }

  config::ready_credential_key(state.config, settings_file);
  app::IndexHandle taken;
  {
    ORV_ASSIGN(auto active_index, state.search_index.lock());
    ORV_ASSIGN(auto config, state.config.lock());
    // Looked up again because the settings were unlocked since the first lookup and may have
    // changed. An entry that is already gone counts as removed.
    std::optional<records::VaultConfig> entry = find_entry(*config);
    if (!entry) return {};
    // A bookmarked entry is active only if its bookmark is the active one. A plain entry needs a
    // matching path and no active bookmark, so a plain and a bookmarked entry that share a path
    // are not confused.
    const bool was_active =
        entry->bookmark_id
            ? config->active_bookmark_id && *config->active_bookmark_id == *entry->bookmark_id
            : !config->active_bookmark_id && config->active_vault &&
                  *config->active_vault == entry->path;
    records::AppConfig copy = *config;
    std::erase_if(copy.vaults, [&](const records::VaultConfig& v) {
      return bookmark_id ? v.bookmark_id == bookmark_id : !v.bookmark_id && v.path == entry->path;
    });
    if (was_active) {
      copy.active_vault.reset();
      copy.active_bookmark_id.reset();
    }
    // Saved before anything live changes: on failure the call returns with the old settings and
    // index still in place.
    ORV_TRY(config::save_app_config(copy, settings_file));
    if (was_active) taken = std::exchange(*active_index, nullptr);
    *config = std::move(copy);
  }
  // Runs after the live settings have dropped the entry and both locks are free.
  ORV_TRY(app::prune_vault_watchers(state));
  taken.reset();
  return {};
}

}  // namespace orvelle::commands
