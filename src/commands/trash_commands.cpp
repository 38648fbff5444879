// Deleting into the trash, listing it, restoring from it and removing items for good.
#include <system_error>
#include <thread>

#include "app/app_state.h"
#include "commands/args/delete_note.h"
#include "commands/args/delete_notebook.h"
#include "commands/args/empty_trash.h"
#include "commands/args/get_trash.h"
#include "commands/args/permanent_delete.h"
#include "commands/args/restore_note.h"
#include "commands/args/restore_notebook.h"
#include "commands/vault_command_groups.h"
#include "commands/vault_runtime.h"
#include "records/json_write.h"
#include "search/search_index.h"
#include "vault/trash.h"

namespace orvelle::commands {

namespace {

// Takes a deleted note out of the index on a thread of its own: the command does not wait for
// the commit, and a failure only leaves a log record.
void spawn_index_removal(const app::IndexHandle& index, const std::string& path) {
  // Without an open index there is nothing to remove the note from, and no thread is started.
  if (index == nullptr) return;
  try {
    // The handle and the path are captured by value because the detached thread can outlive the
    // command and its arguments. Its copy of the handle also keeps the index open if another vault
    // is activated meanwhile. Starting a thread can throw std::system_error, which is caught below
    // so that a finished deletion is not reported as failed.
    std::thread([index, path] {
      // Nobody waits for this thread, so its status has no caller to return to and is logged
      // instead.
      Status removed = index->remove_note(path);
      if (!removed.ok()) {
        base::logger("app_lib::commands")
            ->error("Failed to remove note from search index: {}", removed.error());
      }
    }).detach();
  } catch (const std::system_error& e) {
    // The note stays deleted; the next full refresh drops it from the index.
    base::logger("app_lib::commands")
        ->error("Failed to remove note from search index: {}", e.what());
  }
}

}  // namespace

void register_trash_commands(CommandRegistry& registry) {
  on_vault_command<args::DeleteNote>(
      registry, [](const CommandEnv& env, args::DeleteNote a) -> Result<std::string> {
        ORV_TRY(run_vault_command(env.state, command_shape(a.kName), a.vault_path,
                                  [&](VaultContext& context) -> Status {
                                    // The file goes first. If that fails, ORV_TRY returns before
                                    // the index is touched, so a note that was not deleted stays
                                    // searchable.
                                    ORV_TRY(vault::delete_note(a.vault_path, a.path));
                                    spawn_index_removal(context.index, a.path);
                                    return {};
                                  }));
        return std::string("null");
      });

  on_vault_command<args::DeleteNotebook>(
      registry, [](const CommandEnv& env, args::DeleteNotebook a) -> Result<std::string> {
        // A notebook can hold many notes, so a refresh of the whole vault is queued in place of
        // one removal per note. As with a single note, this happens only after the deletion has
        // succeeded.
        ORV_TRY(run_vault_command(
            env.state, command_shape(a.kName), a.vault_path, [&](VaultContext& context) -> Status {
              ORV_TRY(vault::delete_notebook(a.vault_path, a.path));
              queue_vault_refresh(context.index, a.vault_path,
                                  "Failed to queue deleted notebook search refresh: {}");
              return {};
            }));
        return std::string("null");
      });

  on_vault_command<args::GetTrash>(
      registry, [](const CommandEnv& env, args::GetTrash a) -> Result<std::string> {
        // The request's vault is not named here, so the listing is read from the vault in the
        // context.
        ORV_ASSIGN(records::TrashListing trash,
                   run_vault_command(
                       env.state, command_shape(a.kName), std::nullopt,
                       [](VaultContext& context) { return vault::get_trash(context.vault_path); }));
        return records::to_compact(trash);
      });

  on_vault_command<args::RestoreNote>(
      registry, [](const CommandEnv& env, args::RestoreNote a) -> Result<std::string> {
        auto restore = [&](VaultContext& context) -> Result<std::string> {
          // Stays empty when the request names no destination notebook, which leaves the choice of
          // place to restore_note.
          std::optional<std::filesystem::path> destination;
          if (a.dest_notebook) destination = *a.dest_notebook;
          ORV_ASSIGN(std::string restored,
                     vault::restore_note(a.vault_path, a.trash_path, destination));
          // The note is queued under the path that restore_note returned, not under its path in
          // the trash. The same path is sent back to the caller, so the index and the window agree
          // on where the note now lives.
          queue_note_reindex(context.index, restored);
          return restored;
        };
        ORV_ASSIGN(std::string restored,
                   run_vault_command(env.state, command_shape(a.kName), a.vault_path, restore));
        return json_string(restored);
      });

  on_vault_command<args::RestoreNotebook>(
      registry, [](const CommandEnv& env, args::RestoreNotebook a) -> Result<std::string> {
        auto restore = [&](VaultContext& context) -> Result<std::string> {
          // Only the returned location is needed for the reply; the refresh below takes the
          // vault's path, as several notes may have come back at once.
          ORV_ASSIGN(std::string restored, vault::restore_notebook(a.vault_path, a.trash_path));
          queue_vault_refresh(context.index, a.vault_path,
                              "Failed to queue restored notebook search refresh: {}");
          return restored;
        };
        ORV_ASSIGN(std::string restored,
                   run_vault_command(env.state, command_shape(a.kName), a.vault_path, restore));
        return json_string(restored);
      });

  on_vault_command<args::PermanentDelete>(
      registry, [](const CommandEnv& env, args::PermanentDelete a) -> Result<std::string> {
        // No index work is queued here or when the trash is emptied: deleting a note or notebook
        // already started its removal from the index.
        ORV_TRY(run_vault_command(
            env.state, command_shape(a.kName), a.vault_path,
            [&](VaultContext&) { return vault::permanent_delete(a.vault_path, a.path); }));
        return std::string("null");
      });

  on_vault_command<args::EmptyTrash>(
      registry, [](const CommandEnv& env, args::EmptyTrash a) -> Result<std::string> {
        // A failure is passed to the caller as an error, and null is sent only when empty_trash
        // reports success.
        ORV_TRY(run_vault_command(env.state, command_shape(a.kName), a.vault_path,
                                  [&](VaultContext&) { return vault::empty_trash(a.vault_path); }));
        return std::string("null");
      });
}

}  // namespace orvelle::commands
