// The imports: one external note copied into a notebook, and the conversion of the active vault
// from another tool's conventions, which runs on a thread of its own and reports through
// "import-done".
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

#include "app/app_state.h"
#include "app/asset_scope.h"
#include "backup/backup_folder.h"
#include "base/log.h"
#include "commands/args/import_note.h"
#include "commands/args/import_obsidian.h"
#include "commands/file_access_guards.h"
#include "commands/host.h"
#include "commands/register_all.h"
#include "commands/vault_runtime.h"
#include "import/note_import.h"
#include "import/vault_conversion.h"
#include "records/json_write.h"
#include "records/results.h"
#include "search/watcher/file_changed.h"

namespace orvelle::commands {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kImportBusy =
    "Another backup, restore, import or sync is running. Try again when it has finished.";

// Runs the conversion while holding both locks and with maintenance_running set, and turns a
// refusal, an ordinary error or a std::exception into the same Result for import_worker.
Result<imports::ImportSummary> run_exclusive_import(app::AppState& state,
                                                    const std::string& vault_path,
                                                    const fs::path& backup_folder) {
  // The maintenance lock comes first, then the write lock. Code that needs both must keep this
  // order, or two threads could each hold one and wait for the other.
  base::VaultLock::Guard maintenance = state.maintenance_lock->acquire();
  base::VaultLock::Guard write = state.write_lock->acquire();
  // Both flags are read under the locks and before this run sets its own, so a refused import
  // never clears a flag that belongs to another operation.
  if (state.maintenance_running || state.sync_running) return make_error(std::string(kImportBusy));
  state.maintenance_running = true;
  // The empty error only gives the variable a value: the try block replaces it with the
  // conversion's result, or the handler with the exception's text.
  Result<imports::ImportSummary> outcome = make_error(std::string());
  try {
    outcome = imports::convert_vault_after_backup(vault_path, backup_folder);
  } catch (const std::exception& e) {
    // An exception leaving a std::thread's function would terminate the process. Caught here, it
    // becomes an error that can be reported, and the flag below is still reset.
    outcome = make_error(std::string("Import failed: ") + e.what());
  }
  // Reset while both locks are still held, so whoever takes them next finds the flag already
  // false.
  state.maintenance_running = false;
  write.release();
  maintenance.release();
  return outcome;
}

// The thread is detached and outlives the command, so the vault path and folder are taken by
// value; the state and the host are references and must live until the import ends.
void import_worker(app::AppState& state, Host& host, std::string vault_path,
                   fs::path backup_folder) {
  Result<imports::ImportSummary> outcome = run_exclusive_import(state, vault_path, backup_folder);
  if (!outcome.ok()) {
    base::logger("app_lib::commands")->error("Vault import failed: {}", outcome.error());
  }
  // Sent on failure as well as success, after the locks are released. The command has long since
  // answered, so this event is how the window learns the outcome.
  host.emit("import-done", imports::import_done_payload(outcome));
}

}  // namespace

void register_import_commands(CommandRegistry& registry) {
  registry.on<args::ImportObsidian>(
      [](const CommandEnv& env, args::ImportObsidian) -> Result<Json> {
        std::string vault_path;
        fs::path backup_folder;
        {
          // The inner block ends the hold on the configuration once both values are copied, before
          // the worker starts.
          ORV_ASSIGN(auto config, env.state.config.lock());
          if (!config->active_vault) return make_error("No active vault");
          vault_path = *config->active_vault;
          ORV_ASSIGN(backup_folder, backup::default_backup_dir(config->backup_location));
        }
        try {
          // std::thread copies its arguments, so std::ref is needed to pass the shared state and
          // host themselves; the two locals are moved because the handler has no more use for
          // them.
          std::thread(import_worker, std::ref(env.state), std::ref(env.host), std::move(vault_path),
                      std::move(backup_folder))
              .detach();
        } catch (const std::system_error& e) {
          // std::thread throws system_error when no thread can be started. No worker exists then
          // and no "import-done" follows, so the error has to be the command's own answer.
          return make_error(std::string("Could not start import: ") + e.what());
        }
        // Null means the import was started, not that it succeeded; a busy refusal also arrives
        // through the event.
        return Json(nullptr);
      });

  on_vault_command<args::ImportNote>(
      registry, [](const CommandEnv& env, args::ImportNote a) -> Result<std::string> {
        auto import = [&](VaultContext& context) -> Result<records::NoteContent> {
          // The directory is resolved before the request is built, so a source that fails here is
          // never passed to the import.
          ORV_ASSIGN(fs::path root, app::external_note_dirs(&env.state, a.source_path));
          imports::NoteImportRequest request;
          request.vault = a.vault_path;
          request.source = a.source_path;
          request.attachment_root = root;
          request.notebook_relative = a.notebook_relative;
          request.expected_raw = a.expected_raw;
          request.references = a.references;
          request.user_selected = [](const fs::path& path) { return is_user_selected_path(path); };
          ORV_ASSIGN(records::NoteContent note, imports::import_note_core(request));
          // Queued only after the import succeeded, and with the path the import returned, since
          // the request names just the notebook.
          queue_note_reindex(context.index, note.path);
          return note;
        };
        ORV_ASSIGN(records::NoteContent note,
                   run_vault_command(env.state, command_shape(a.kName), a.vault_path, import));
        // The change event is built here as a Create for the new note and sent before the answer,
        // rather than left to a watcher to notice.
        records::FileChangedEvent changed = watcher::handle_vault_fs_change(
            note.path, records::FileEventType::Create, a.vault_path);
        env.host.emit("file-changed", records::to_compact(changed));
        return records::to_compact(note);
      });
}

}  // namespace orvelle::commands
