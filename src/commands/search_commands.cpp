// Full-text search and the rebuild of the active vault's index. Neither takes a vault lock, so
// a search runs while notes are saved.
#include "app/app_state.h"
#include "commands/args/reindex.h"
#include "commands/args/search_notes.h"
#include "commands/vault_command_groups.h"
#include "commands/vault_runtime.h"
#include "records/search.h"
#include "search/search_index.h"

namespace orvelle::commands {

namespace {

// Hits per page when the interface names none.
inline constexpr uint64_t kDefaultSearchLimit = 20;

}  // namespace

void register_search_commands(CommandRegistry& registry) {
  on_vault_command<args::SearchNotes>(
      registry, [](const CommandEnv& env, args::SearchNotes a) -> Result<std::string> {
        ORV_ASSIGN(records::SearchResponse page,
                   run_vault_command(
                       env.state, command_shape(a.kName), std::nullopt, [&](VaultContext& context) {
                         return context.index->query(a.query, a.limit.value_or(kDefaultSearchLimit),
                                                     a.offset.value_or(0));
                       }));
        return records::to_compact(page);
      });

  on_vault_command<args::Reindex>(
      registry, [](const CommandEnv& env, args::Reindex a) -> Result<std::string> {
        ORV_TRY(run_vault_command(
            env.state, command_shape(a.kName), std::nullopt,
            [](VaultContext& context) { return context.index->rebuild(context.vault_path); }));
        return std::string("null");
      });
}

}  // namespace orvelle::commands
