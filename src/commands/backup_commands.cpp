// The backup commands: start a backup on a thread of its own, list the backup folder, delete
// one archive. A backup reports its outcome only through "backup-done".
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "app/app_state.h"
#include "app/vault_guard.h"
#include "backup/backup_folder.h"
#include "backup/backup_run.h"
#include "backup/restore_archive.h"
#include "base/json_text.h"
#include "base/log.h"
#include "commands/args/create_backup.h"
#include "commands/args/delete_backup.h"
#include "commands/args/list_backups.h"
#include "commands/args/restore_backup.h"
#include "commands/host.h"
#include "commands/register_all.h"
#include "commands/vault_runtime.h"
#include "config/config_file.h"
#include "config/config_paths.h"
#include "records/json_write.h"
#include "records/results.h"
#include "search/search_index.h"
#include "sync/sync_state.h"

namespace orvelle::commands {

namespace fs = std::filesystem;

namespace {

// What the command copies from the settings for its worker; the settings are not held.
struct BackupJob {
  std::string vault_path;
  fs::path backup_folder;
  bool include_attachments = false;
  // Taken from the first saved vault with this path; empty when that entry has no bookmark or no
  // entry matches.
  std::optional<std::string> bookmark_id;
  // Handed to prune_backups once the new archive is complete.
  uint32_t keep_count = 0;
};

// Holds the settings only while the folder is worked out; the caller gets a path of its own.
Result<fs::path> resolve_backup_folder(app::AppState& state) {
  ORV_ASSIGN(auto config, state.config.lock());
  return backup::default_backup_dir(config->backup_location);
}

// Records the time in the vault's saved entry; a failure is only logged.
void record_backup_time(app::AppState& state, const BackupJob& job, const std::string& created) {
  auto log = base::logger("app_lib::commands");
  Result<fs::path> file = config::config_file_path();
  // This call is given the settings holder itself, so it comes before this function takes the
  // settings lock.
  if (file.ok()) config::ready_credential_key(state.config, *file);
  auto config = state.config.lock();
  if (!config.ok()) return;
  // The change is made on a copy that replaces the live settings only after it has been saved, so
  // a failed save leaves memory as it was. The lock is held throughout, so no other change can
  // slip in between and be overwritten.
  records::AppConfig copy = **config;
  std::optional<size_t> chosen;
  for (size_t i = 0; i < copy.vaults.size() && !chosen; ++i) {
    const records::VaultConfig& entry = copy.vaults[i];
    // A job with a bookmark matches by that id alone. A job without one matches by path, but only
    // among entries that have no bookmark either, so of two entries with the same path the
    // bookmarked one is passed over. The first match wins.
    if (job.bookmark_id ? entry.bookmark_id == job.bookmark_id
                        : !entry.bookmark_id && entry.path == job.vault_path) {
      chosen = i;
    }
  }
  // The vault's entry may have been removed while the backup ran; then there is nowhere to record
  // the time.
  if (!chosen) return;
  copy.vaults[*chosen].last_backup_time = created;
  // A path error from the start of the function surfaces here, so it is logged the same way as a
  // failed save.
  Status saved = file.ok() ? config::save_app_config(copy, *file) : Status(file.take_error());
  if (!saved.ok()) {
    log->error("Could not persist backup timestamp: {}", saved.error());
    return;
  }
  **config = std::move(copy);
}

// Takes the maintenance lock first and the write lock second, as restore_worker does; the opposite
// order in one of them could deadlock the two. Maintenance is held to the end, so backups and
// restores run one at a time.
void backup_worker(app::AppState& state, Host& host, BackupJob job) {
  base::VaultLock::Guard maintenance = state.maintenance_lock->acquire();
  Result<records::BackupEntry> made = [&] {
    // Held only while the archive is written. The guard ends with the lambda, so saves can go on
    // during the time stamp, the pruning and the event.
    base::VaultLock::Guard write = state.write_lock->acquire();
    return backup::create_backup_archive(job.vault_path, job.backup_folder,
                                         job.include_attachments);
  }();

  nlohmann::json payload = nlohmann::json::object();
  payload["vault_path"] = job.vault_path;
  // The key is present even for a vault without a bookmark, with null as its value.
  payload["bookmark_id"] = job.bookmark_id ? nlohmann::json(*job.bookmark_id) : nullptr;
  if (!made.ok()) {
    payload["success"] = false;
    payload["error"] = made.error();
  } else {
    record_backup_time(state, job, made->created);
    // Failing to remove old archives does not fail the backup: the new archive already exists, so
    // the event still reports success.
    if (Status pruned = backup::prune_backups(job.backup_folder, job.vault_path, job.keep_count);
        !pruned.ok()) {
      base::logger("app_lib::commands")
          ->error("Could not prune completed backups: {}", pruned.error());
    }
    payload["success"] = true;
    // Keys of the event's objects print sorted.
    payload["entry"] = records::to_sorted_json(records::to_json(*made));
  }
  // The archive went through the heap of the worker and its compressing threads.
  heap_release().request();
  // Sent while maintenance is still held, so the next waiting backup or restore cannot start, or
  // report its outcome, ahead of this one.
  host.emit("backup-done", base::json_text(payload));
  maintenance.release();
}

// Replaces the vault's content with an archive's. The vault stays as it was on any failure
// before the swap, and the swap rolls itself back.
void restore_worker(app::AppState& state, Host& host, std::string vault_path,
                    fs::path backup_folder, std::string backup_path) {
  base::VaultLock::Guard maintenance = state.maintenance_lock->acquire();
  // Declared outside the lambda because the folder is removed at the very end, after both locks
  // are released.
  std::optional<fs::path> leftover;
  Status outcome = [&]() -> Status {
    base::VaultLock::Guard write = state.write_lock->acquire();
    // Raised and lowered while the write lock is held. The inner lambda gathers the early returns,
    // so a failed restore lowers the flag too.
    state.maintenance_running = true;
    Status restored = [&]() -> Status {
      backup::RestoreOptions options;
      // Leaves the staging folder to this worker, which keeps its possibly slow removal out of the
      // locked part.
      options.cleanup = backup::StagingCleanup::Caller;
      Result<backup::RestoreOutcome> done =
          backup::restore_backup_archive(vault_path, backup_folder, backup_path, options);
      if (!done.ok()) return done.take_error();
      leftover = done->staging_to_remove;
      base::logger("app_lib::commands")
          ->info("Kept the vault as it was before the restore in {}", done->before_restore.path);
      // Reached only when the archive has been restored; its status becomes the outcome of the
      // whole restore.
      return sync::reset_sync_state(vault_path);
    }();
    state.maintenance_running = false;
    return restored;
  }();

  if (outcome.ok()) {
    // A vault without a search index skips the refresh. A refresh that cannot be queued is logged
    // and does not change the outcome.
    if (auto index = app::search_index_for_vault(state, vault_path); index.ok() && *index) {
      if (Status queued = (*index)->queue_index_refresh(vault_path); !queued.ok()) {
        base::logger("app_lib::commands")
            ->error("Could not refresh restored vault search: {}", queued.error());
      }
    }
    records::FileChangedEvent changed;
    changed.vault_path = vault_path;
    // Names the vault folder itself rather than a single file, since the whole content was
    // replaced.
    changed.path = vault_path;
    changed.event_type = records::FileEventType::Modify;
    host.emit("file-changed", records::to_compact(changed));
    host.emit("vault-restored", base::json_text(nlohmann::json{{"vault_path", vault_path}}));
    // Comes last, after the two events about the new content. A failed restore sends only this
    // event, with the error.
    host.emit("restore-done",
              base::json_text(nlohmann::json{{"vault_path", vault_path}, {"success", true}}));
  } else {
    host.emit("restore-done",
              base::json_text(nlohmann::json{
                  {"vault_path", vault_path}, {"success", false}, {"error", outcome.error()}}));
  }
  maintenance.release();
  // The vault's former entries go last, with nobody waiting.
  if (leftover) {
    // Errors are ignored because the outcome has already been reported.
    std::error_code ignored;
    fs::remove_all(*leftover, ignored);
  }
}

}  // namespace

void register_backup_commands(CommandRegistry& registry) {
  registry.on<args::CreateBackup>([](const CommandEnv& env, args::CreateBackup a) -> Result<Json> {
    ORV_TRY(app::ensure_known_vault(env.state, a.vault_path));
    BackupJob job;
    job.vault_path = a.vault_path;
    {
      // The block ends the settings lock before the worker starts; the worker takes that lock
      // itself to record the time.
      ORV_ASSIGN(auto config, env.state.config.lock());
      for (const records::VaultConfig& entry : config->vaults) {
        if (entry.path == a.vault_path) {
          job.bookmark_id = entry.bookmark_id;
          break;
        }
      }
      ORV_ASSIGN(job.backup_folder, backup::default_backup_dir(config->backup_location));
      job.include_attachments = config->backup_include_attachments;
      job.keep_count = config->backup_max_count;
    }
    try {
      // std::thread copies its arguments, so std::ref is needed to pass the one state and host.
      // Both must outlive the detached worker, while the job is moved in and belongs to it.
      std::thread(backup_worker, std::ref(env.state), std::ref(env.host), std::move(job)).detach();
    } catch (const std::system_error& e) {
      return make_error(std::string("Could not start backup: ") + e.what());
    }
    return Json(nullptr);
  });

  on_vault_command<args::ListBackups>(
      registry, [](const CommandEnv& env, args::ListBackups a) -> Result<std::string> {
        ORV_ASSIGN(
            std::vector<backup::ListedArchive> listed,
            run_vault_command(env.state, command_shape(args::ListBackups::kName), a.vault_path,
                              [&](VaultContext&) -> Result<std::vector<backup::ListedArchive>> {
                                ORV_ASSIGN(fs::path folder, resolve_backup_folder(env.state));
                                return backup::list_backup_archives(folder, a.vault_path);
                              }));
        // Only the entry part of each listed archive goes to the interface; it is moved out
        // because the list is not used again.
        std::vector<records::BackupEntry> entries;
        entries.reserve(listed.size());
        for (backup::ListedArchive& archive : listed) entries.push_back(std::move(archive.entry));
        return records::dump_compact(records::list_json(entries));
      });

  registry.on<args::DeleteBackup>([](const CommandEnv& env, args::DeleteBackup a) -> Result<Json> {
    ORV_TRY(app::ensure_known_vault(env.state, a.vault_path));
    ORV_ASSIGN(fs::path folder, resolve_backup_folder(env.state));
    // Runs within the command, unlike backup and restore, so the answer itself tells whether the
    // deletion succeeded.
    ORV_TRY(backup::delete_backup_file(folder, a.backup_path));
    return Json(nullptr);
  });

  registry.on<args::RestoreBackup>(
      [](const CommandEnv& env, args::RestoreBackup a) -> Result<Json> {
        ORV_TRY(app::ensure_known_vault(env.state, a.vault_path));
        ORV_ASSIGN(fs::path folder, resolve_backup_folder(env.state));
        try {
          // The two path strings are copied into the thread, because the arguments end with the
          // command while the restore is still running.
          std::thread(restore_worker, std::ref(env.state), std::ref(env.host), a.vault_path,
                      std::move(folder), a.backup_path)
              .detach();
        } catch (const std::system_error& e) {
          return make_error(std::string("Could not start restore: ") + e.what());
        }
        return Json(nullptr);
      });
}

}  // namespace orvelle::commands
