// The attachment clean-up: listing the attachments nothing references and moving chosen ones
// to the vault's trash. Both hold the write lock for the whole scan and move.
#include "app/app_state.h"
#include "base/json_text.h"
#include "commands/args/find_orphaned_attachments.h"
#include "commands/args/trash_orphaned_attachments.h"
#include "commands/vault_command_groups.h"
#include "commands/vault_runtime.h"
#include "records/json_write.h"
#include "vault/orphan_attachments.h"

namespace orvelle::commands {

namespace {

constexpr std::string_view kCleanupUnavailable =
    "Attachment cleanup is unavailable while import or sync is running";

// Read under the write lock, so no restore, import or sync starts between check and scan.
Status ensure_cleanup_allowed(const app::AppState& state) {
  // Either flag alone is enough to refuse. The callers run this first in their vault job and
  // return its error before any file is looked at.
  if (state.maintenance_running.load() || state.sync_running.load()) {
    return make_error(std::string(kCleanupUnavailable));
  }
  return {};
}

}  // namespace

void register_attachment_commands(CommandRegistry& registry) {
  on_vault_command<args::FindOrphanedAttachments>(
      registry, [](const CommandEnv& env, args::FindOrphanedAttachments a) -> Result<std::string> {
        // The job only collects the orphans; turning them into JSON happens after
        // run_vault_command has returned.
        ORV_ASSIGN(std::vector<vault::OrphanAttachment> orphans,
                   run_vault_command(env.state, command_shape(a.kName), a.vault_path,
                                     [&](VaultContext&) -> Result<std::vector<vault::OrphanAttachment>> {
                                       ORV_TRY(ensure_cleanup_allowed(env.state));
                                       return vault::scan_orphaned_attachments(a.vault_path);
                                     }));
        // Starts as an explicit array so that a vault without orphans answers "[]"; a
        // default-constructed JSON value would print "null".
        records::OrderedJson list = records::OrderedJson::array();
        for (const vault::OrphanAttachment& o : orphans) list.push_back(vault::to_json(o));
        return base::json_text(list);
      });
  on_vault_command<args::TrashOrphanedAttachments>(
      registry, [](const CommandEnv& env, args::TrashOrphanedAttachments a) -> Result<std::string> {
        ORV_ASSIGN(uint64_t moved,
                   run_vault_command(env.state, command_shape(a.kName), a.vault_path,
                                     [&](VaultContext&) -> Result<uint64_t> {
                                       // Listing and trashing are separate commands with separate
                                       // locks, so the vault may have changed since the names were
                                       // listed. A clean-up that was allowed then can be refused
                                       // now.
                                       ORV_TRY(ensure_cleanup_allowed(env.state));
                                       // Copies the names into the vector of strings that the
                                       // trash function takes.
                                       std::vector<std::string> names(a.names.begin(), a.names.end());
                                       return vault::trash_orphaned_attachments(a.vault_path, names);
                                     }));
        // The count is sent as plain decimal text, which is already valid JSON: three moved files
        // answer "3".
        return std::to_string(moved);
      });
}

}  // namespace orvelle::commands
