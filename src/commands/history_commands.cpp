// The note-version commands, and the version keeper that saves and link rewrites hand their
// snapshots to.
#include <filesystem>
#include <string>
#include <vector>

#include "commands/args/create_version.h"
#include "commands/args/get_note_version_content.h"
#include "commands/args/get_note_versions.h"
#include "commands/register_all.h"
#include "commands/vault_runtime.h"
#include "commands/version_snapshots.h"
#include "history/snapshot.h"
#include "history/version_store.h"
#include "records/json_write.h"
#include "records/results.h"
#include "vault/notes.h"
#include "vault/paths.h"

namespace orvelle::commands {

namespace fs = std::filesystem;

// Each handler answers with text that is already JSON, and each does its vault work in a lambda
// passed to run_vault_command, so a failure there ends the handler before anything is serialised.
void register_history_commands(CommandRegistry& registry) {
  // The keeper fixes the clock to history::system_now; vault, note id, text, version limit and
  // batch come from the caller on each call.
  install_version_keeper([](const std::string& vault_path, const std::string& note_id,
                            std::string_view text, uint32_t max_versions,
                            history::VersionBatch* batch) {
    history::snapshot_note_version(vault_path, note_id, text, max_versions, history::system_now,
                                   batch);
  });

  on_vault_command<args::GetNoteVersions>(
      registry, [](const CommandEnv& env, args::GetNoteVersions a) -> Result<std::string> {
        ORV_ASSIGN(std::vector<records::VersionInfo> versions,
                   run_vault_command(env.state, command_shape(args::GetNoteVersions::kName),
                                     a.vault_path, [&](VaultContext&) {
                                       return history::get_note_versions(a.vault_path, a.note_id);
                                     }));
        // The list is turned into JSON only after run_vault_command has returned, so the vault
        // step covers just the lookup.
        return records::dump_compact(records::list_json(versions));
      });

  on_vault_command<args::GetNoteVersionContent>(
      registry, [](const CommandEnv& env, args::GetNoteVersionContent a) -> Result<std::string> {
        ORV_ASSIGN(std::string text,
                   run_vault_command(env.state, command_shape(args::GetNoteVersionContent::kName),
                                     a.vault_path, [&](VaultContext&) {
                                       return history::get_note_version_content(
                                           a.vault_path, a.note_id, a.timestamp);
                                     }));
        // The stored text becomes one JSON string, quotes and line breaks escaped: a version
        // holding say "hi" is answered as "say \"hi\"".
        return json_string(text);
      });

  // An explicit version: stored whatever the age of the newest one, under the `noteId` the
  // interface sent, of the file's text exactly as it is on disk.
  on_vault_command<args::CreateVersion>(
      registry, [](const CommandEnv& env, args::CreateVersion a) -> Result<std::string> {
        ORV_TRY(run_vault_command(
            env.state, command_shape(args::CreateVersion::kName), a.vault_path,
            [&](VaultContext& context) -> Status {
              // The path is validated before anything is read, so a refused path ends the command
              // with no version stored.
              ORV_ASSIGN(fs::path note, vault::validate_note_path(a.vault_path, a.path));
              ORV_ASSIGN(records::NoteContent content, vault::load_note(note, a.path));
              // The per-note version limit comes from the vault context, not from the request.
              return history::create_version(a.vault_path, a.note_id, content.raw,
                                             context.max_versions_per_note);
            }));
        // Success has no value to report, so the answer is the JSON literal null; an error has
        // already left through ORV_TRY.
        return std::string("null");
      });
}

}  // namespace orvelle::commands
