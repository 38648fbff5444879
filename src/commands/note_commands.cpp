// Reading, saving, creating and duplicating notes, and the per-vault interface state file.
#include <filesystem>
#include <system_error>

#include "app/app_state.h"
#include "commands/args/create_note.h"
#include "commands/args/duplicate_note.h"
#include "commands/args/load_vault_state.h"
#include "commands/args/read_note.h"
#include "commands/args/save_note.h"
#include "commands/args/save_vault_state.h"
#include "commands/file_access_guards.h"
#include "commands/vault_command_groups.h"
#include "commands/vault_runtime.h"
#include "commands/version_snapshots.h"
#include "records/json_write.h"
#include "records/vault_state.h"
#include "vault/notes.h"
#include "vault/paths.h"
#include "vault/vault_state.h"

namespace orvelle::commands {

namespace fs = std::filesystem;

namespace {

inline constexpr std::string_view kNotMarkdown = "Note path must point to a Markdown file";
inline constexpr std::string_view kVaultChangedBeforeLoading =
    "Vault changed before loading its state";
inline constexpr std::string_view kVaultChangedBeforeSaving =
    "Vault changed before saving its state";

// Both paths go through canonical first, so `..` parts and symlinks are resolved before the test
// for lying inside the vault, and a missing vault or file ends here with the system's message.
// Inside the vault the vault's own reader takes over; outside it, the file must have been picked
// by the user and be a regular Markdown file.
Result<records::NoteContent> read_note(const std::string& vault_path, const std::string& path) {
  std::error_code ec;
  fs::path vault_root = fs::canonical(vault_path, ec);
  if (ec) return make_error(ec.message());
  fs::path note = fs::canonical(path, ec);
  if (ec) return make_error(ec.message());
  if (vault::lies_inside(note, vault_root)) {
    ORV_ASSIGN(records::NoteContent content, vault::read_note_in_vault(vault_path, path));
    // The reply carries the path as the caller spelled it, not the resolved one, so the two can be
    // matched as plain text.
    content.path = path;
    return content;
  }
  // A Markdown file outside the vault, which the user opened from the file manager or a dialog.
  ORV_TRY(ensure_user_selected_path(note));
  // The selection check has already run, so an unselected path gets that refusal whatever its
  // type. With the error_code overload a failed status lookup gives false, and so ends in the same
  // message as a folder named `a.md`.
  if (!vault::has_note_extension(note) || !fs::is_regular_file(note, ec)) {
    return make_error(std::string(kNotMarkdown));
  }
  return vault::load_note(note, path);
}

// Compares the path as text, with no canonical step, so another spelling of the same folder is
// refused, as is any path while no vault is active. `config` holds the lock until the return, so
// it is free again before the caller goes on to run_vault_command.
Status require_active(app::AppState& state, const std::string& vault_path,
                      std::string_view refusal) {
  ORV_ASSIGN(auto config, state.config.lock());
  if (!config->active_vault || *config->active_vault != vault_path) {
    return make_error(std::string(refusal));
  }
  return {};
}

}  // namespace

// The handlers hand their work to run_vault_command as a callable and reply with JSON text. An
// error inside the callable or from run_vault_command itself leaves through ORV_ASSIGN or ORV_TRY,
// so no reply is built from a failed step.
void register_note_commands(CommandRegistry& registry) {
  on_vault_command<args::ReadNote>(
      registry, [](const CommandEnv& env, args::ReadNote a) -> Result<std::string> {
        ORV_ASSIGN(
            records::NoteContent note,
            run_vault_command(env.state, command_shape(a.kName), a.vault_path,
                              [&](VaultContext&) { return read_note(a.vault_path, a.path); }));
        return records::to_compact(note);
      });

  on_vault_command<args::SaveNote>(
      registry, [](const CommandEnv& env, args::SaveNote a) -> Result<std::string> {
        auto save = [&](VaultContext& context) -> Result<records::NoteContent> {
          ORV_ASSIGN(
              vault::SaveOutcome outcome,
              vault::save_note_checked(a.vault_path, a.path, a.meta, a.body, a.expected_raw));
          // Only a Written outcome leaves a version and a reindex request. Any other outcome skips
          // both but still reaches the reload below, so the reply comes from the file and not from
          // the submitted body.
          if (outcome.kind == vault::SaveOutcome::Kind::Written) {
            // The snapshot is given previous_raw rather than a.body, because by now the note's
            // file already holds the new text.
            snapshot_note_version(a.vault_path, outcome.id, outcome.previous_raw,
                                  context.max_versions_per_note);
            queue_note_reindex(context.index, a.path);
          }
          // The reply is read again under the lock: the editor's next save sends its `raw`.
          ORV_TRY(vault::validate_note_path(a.vault_path, a.path));
          return vault::load_note(a.path, a.path);
        };
        ORV_ASSIGN(records::NoteContent note,
                   run_vault_command(env.state, command_shape(a.kName), a.vault_path, save));
        return records::to_compact(note);
      });

  on_vault_command<args::CreateNote>(
      registry, [](const CommandEnv& env, args::CreateNote a) -> Result<std::string> {
        auto create = [&](VaultContext& context) -> Result<records::NoteListItem> {
          ORV_ASSIGN(records::NoteListItem item,
                     vault::create_note(a.vault_path, a.notebook_relative, a.title));
          // The request names only a notebook and a title, so the path to index has to come from
          // the item that create_note returns.
          queue_note_reindex(context.index, item.path);
          return item;
        };
        ORV_ASSIGN(records::NoteListItem item,
                   run_vault_command(env.state, command_shape(a.kName), a.vault_path, create));
        return records::to_compact(item);
      });

  on_vault_command<args::DuplicateNote>(
      registry, [](const CommandEnv& env, args::DuplicateNote a) -> Result<std::string> {
        auto duplicate = [&](VaultContext& context) -> Result<records::NoteListItem> {
          ORV_ASSIGN(records::NoteListItem item, vault::duplicate_note(a.vault_path, a.path));
          // The copy's path is queued, not a.path: the source note keeps its content and needs no
          // new indexing.
          queue_note_reindex(context.index, item.path);
          return item;
        };
        ORV_ASSIGN(records::NoteListItem item,
                   run_vault_command(env.state, command_shape(a.kName), a.vault_path, duplicate));
        return records::to_compact(item);
      });

  on_vault_command<args::LoadVaultState>(
      registry, [](const CommandEnv& env, args::LoadVaultState a) -> Result<std::string> {
        // Checked before any vault work starts, so a late request for a vault the user has left
        // gets this message and no state.
        ORV_TRY(require_active(env.state, a.vault_path, kVaultChangedBeforeLoading));
        ORV_ASSIGN(
            records::VaultState loaded,
            run_vault_command(env.state, command_shape(a.kName), a.vault_path, [&](VaultContext&) {
              return vault::load_vault_state(a.vault_path);
            }));
        return records::to_compact(loaded);
      });

  on_vault_command<args::SaveVaultState>(
      registry, [](const CommandEnv& env, args::SaveVaultState a) -> Result<std::string> {
        ORV_TRY(require_active(env.state, a.vault_path, kVaultChangedBeforeSaving));
        ORV_TRY(run_vault_command(
            env.state, command_shape(a.kName), a.vault_path,
            [&](VaultContext&) { return vault::save_vault_state(a.vault_path, a.vault_state); }));
        // These handlers return text, so an empty reply is the JSON literal spelled out.
        return std::string("null");
      });
}

}  // namespace orvelle::commands
