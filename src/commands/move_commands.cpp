// Renaming and moving notes and notebooks. Each runs under the write lock from the store's move
// until the search index is queued, so every window hears of the move and of each rewritten
// note before the next vault-changing command can start. The store keeps a version of each
// note's old text just before it rewrites the note's links.
#include <malloc.h>

#include "app/app_state.h"
#include "commands/args/move_note.h"
#include "commands/args/move_notebook.h"
#include "commands/args/rename_note.h"
#include "commands/args/rename_notebook.h"
#include "commands/host.h"
#include "commands/vault_command_groups.h"
#include "commands/vault_events.h"
#include "commands/vault_runtime.h"
#include "records/json_write.h"
#include "vault/note_rename.h"
#include "vault/notebook_move.h"

namespace orvelle::commands {

namespace {

// From this many rewritten notes on, the free heap goes back before the answer rather than a
// second after it: the 12,403 notes of a hub rename held 150 MB of texts, and the trim then
// takes about 40 ms of a rename of seconds.
constexpr size_t kRewrittenForReleaseNow = 1000;

// The steps after a move that succeeded: the path event, the rewritten notes, the index. The
// texts of the rewritten notes go once their events are sent; their paths stay.
void announce_move(const CommandEnv& env, const VaultContext& context,
                   const VaultPathMovedEvent& moved, vault::LinkRewriteResult& links) {
  emit_path_moved(env.host, moved);
  emit_links_rewritten(env.host, context.vault_path, links);
  for (vault::RewrittenNote& note : links.rewritten) {
    std::string().swap(note.old_raw);
    std::string().swap(note.new_raw);
  }
  // The pass read every note and held the old and new text of each rewritten one.
  if (links.rewritten.size() >= kRewrittenForReleaseNow) {
    ::malloc_trim(0);
  }
  heap_release().request();
}

vault::BeforeNoteRewrite snapshots(const VaultContext& context) {
  return snapshot_before_rewrite(context.vault_path, context.max_versions_per_note);
}

}  // namespace

void register_move_commands(CommandRegistry& registry) {
  on_vault_command<args::RenameNote>(
      registry, [](const CommandEnv& env, args::RenameNote a) -> Result<std::string> {
        auto rename = [&](VaultContext& context) -> Result<std::string> {
          ORV_ASSIGN(vault::RenameNoteResult result,
                     vault::rename_note(a.vault_path, a.path, a.new_title, snapshots(context)));
          VaultPathMovedEvent moved{a.vault_path,    a.path,         result.new_path,
                                    result.old_raw,  result.new_raw, result.old_title,
                                    result.new_title};
          announce_move(env, context, moved, result.links);
          queue_vault_refresh(context.index, a.vault_path,
                              "Failed to queue renamed note search refresh: {}");
          return result.new_path;
        };
        ORV_ASSIGN(std::string new_path,
                   run_vault_command(env.state, command_shape(a.kName), a.vault_path, rename));
        return json_string(new_path);
      });

  on_vault_command<args::MoveNote>(
      registry, [](const CommandEnv& env, args::MoveNote a) -> Result<std::string> {
        auto move = [&](VaultContext& context) -> Result<std::string> {
          ORV_ASSIGN(
              vault::MoveResult result,
              vault::move_note(a.vault_path, a.note_path, a.dest_notebook, snapshots(context)));
          announce_move(env, context, path_moved(a.vault_path, a.note_path, result.new_path),
                        result.links);
          queue_note_reindex(context.index, a.note_path);
          queue_note_reindex(context.index, result.new_path);
          for (const vault::RewrittenNote& note : result.links.rewritten) {
            queue_note_reindex(context.index, note.path);
          }
          return result.new_path;
        };
        ORV_ASSIGN(std::string new_path,
                   run_vault_command(env.state, command_shape(a.kName), a.vault_path, move));
        return json_string(new_path);
      });

  on_vault_command<args::RenameNotebook>(
      registry, [](const CommandEnv& env, args::RenameNotebook a) -> Result<std::string> {
        auto rename = [&](VaultContext& context) -> Result<std::string> {
          ORV_ASSIGN(vault::MoveResult result,
                     vault::rename_notebook(a.vault_path, a.path, a.new_name, snapshots(context)));
          announce_move(env, context, path_moved(a.vault_path, a.path, result.new_path),
                        result.links);
          queue_vault_refresh(context.index, a.vault_path,
                              "Failed to queue renamed notebook search refresh: {}");
          return result.new_path;
        };
        ORV_ASSIGN(std::string new_path,
                   run_vault_command(env.state, command_shape(a.kName), a.vault_path, rename));
        return json_string(new_path);
      });

  on_vault_command<args::MoveNotebook>(
      registry, [](const CommandEnv& env, args::MoveNotebook a) -> Result<std::string> {
        auto move = [&](VaultContext& context) -> Result<std::string> {
          ORV_ASSIGN(vault::MoveResult result,
                     vault::move_notebook(a.vault_path, a.notebook_path, a.dest_parent,
                                          snapshots(context)));
          announce_move(env, context, path_moved(a.vault_path, a.notebook_path, result.new_path),
                        result.links);
          queue_vault_refresh(context.index, a.vault_path,
                              "Failed to queue moved notebook search refresh: {}");
          return result.new_path;
        };
        ORV_ASSIGN(std::string new_path,
                   run_vault_command(env.state, command_shape(a.kName), a.vault_path, move));
        return json_string(new_path);
      });
}

}  // namespace orvelle::commands
