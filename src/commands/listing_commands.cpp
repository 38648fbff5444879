// The note lists, notebook tree, note titles, link graph and statistics of a vault, and the
// creation of a notebook. The listings take no lock: they may run while a write is under way.
#include <filesystem>
#include <optional>

#include "app/app_state.h"
#include "commands/args/count_root_notes.h"
#include "commands/args/create_notebook.h"
#include "commands/args/get_all_note_titles.h"
#include "commands/args/get_graph_data.h"
#include "commands/args/get_note_switcher_titles.h"
#include "commands/args/get_notebooks.h"
#include "commands/args/get_notes.h"
#include "commands/args/get_vault_stats.h"
#include "commands/note_titles.h"
#include "commands/vault_command_groups.h"
#include "commands/vault_graph.h"
#include "commands/vault_runtime.h"
#include "commands/vault_stats.h"
#include "records/json_write.h"
#include "records/results.h"
#include "vault/note_list.h"
#include "vault/note_list_cache.h"
#include "vault/notebooks.h"

namespace orvelle::commands {

// Requests that carry a vault path pass it to run_vault_command; the others pass nullopt and read
// the path from the context they are given. Every answer is JSON text.
void register_listing_commands(CommandRegistry& registry) {
  on_vault_command<args::GetNotes>(
      registry, [](const CommandEnv& env, args::GetNotes a) -> Result<std::string> {
        auto scan = [&](VaultContext& context) {
          // An absent notebook stays nullopt, which differs from an empty path: a request with ""
          // still hands the catalogue a notebook value.
          std::optional<std::filesystem::path> notebook;
          if (a.notebook_path) notebook = *a.notebook_path;
          std::optional<size_t> first;
          if (a.first_rows) first = *a.first_rows;
          // The catalogue answers with finished JSON, so this handler has no serialising step of
          // its own.
          return vault::note_catalogue().answer(context.vault_path, notebook, first);
        };
        ORV_ASSIGN(std::string json,
                   run_vault_command(env.state, command_shape(a.kName), std::nullopt, scan));
        // Memory is released only after a listing with neither filter nor limit. A request for one
        // notebook, or with first_rows at 50, skips it, so small and frequent listings don't pay
        // for it.
        if (!a.notebook_path && !a.first_rows) release_listing_memory();
        return json;
      });

  on_vault_command<args::GetNotebooks>(
      registry, [](const CommandEnv& env, args::GetNotebooks a) -> Result<std::string> {
        ORV_ASSIGN(std::vector<records::NotebookNode> tree,
                   run_vault_command(env.state, command_shape(a.kName), std::nullopt,
                                     [](VaultContext& context) {
                                       return vault::get_notebooks(context.vault_path);
                                     }));
        return records::to_compact(tree);
      });

  on_vault_command<args::CountRootNotes>(
      registry, [](const CommandEnv& env, args::CountRootNotes a) -> Result<std::string> {
        ORV_ASSIGN(uint64_t count,
                   run_vault_command(env.state, command_shape(a.kName), std::nullopt,
                                     [](VaultContext& context) {
                                       return vault::count_root_notes(context.vault_path);
                                     }));
        // Plain decimal digits are already a valid JSON number, so 12 root notes are answered as
        // 12 without quotes.
        return std::to_string(count);
      });

  on_vault_command<args::GetNoteSwitcherTitles>(
      registry, [](const CommandEnv& env, args::GetNoteSwitcherTitles a) -> Result<std::string> {
        ORV_ASSIGN(std::vector<records::NoteTitleItem> rows,
                   run_vault_command(
                       env.state, command_shape(a.kName), std::nullopt, [&](VaultContext& context) {
                         // The recent paths are used through a reference to the request, which is
                         // valid because run_vault_command hands back the rows before the handler
                         // goes on.
                         return vault::get_note_switcher_titles(context.vault_path, a.recent_paths);
                       }));
        return records::to_compact(rows);
      });

  on_vault_command<args::GetAllNoteTitles>(
      registry, [](const CommandEnv& env, args::GetAllNoteTitles a) -> Result<std::string> {
        // The lambda spells out its return type so that the catalogue's rows reach
        // run_vault_command as a Result.
        ORV_ASSIGN(
            std::vector<records::NoteTitleItem> rows,
            run_vault_command(env.state, command_shape(a.kName), a.vault_path,
                              [&](VaultContext&) -> Result<std::vector<records::NoteTitleItem>> {
                                return vault::note_catalogue().titles(a.vault_path);
                              }));
        // The order of these steps matters: the JSON is built from the rows, then the rows are
        // destroyed with what they own, and only then is memory released. Releasing earlier would
        // find the rows still in use.
        std::string json = records::to_compact(rows);
        rows = {};
        release_listing_memory();
        return json;
      });

  // The one command in this group that changes the vault. A failed creation returns its error, so
  // a node is answered only for a notebook that was made.
  on_vault_command<args::CreateNotebook>(
      registry, [](const CommandEnv& env, args::CreateNotebook a) -> Result<std::string> {
        ORV_ASSIGN(
            records::NotebookNode node,
            run_vault_command(env.state, command_shape(a.kName), a.vault_path, [&](VaultContext&) {
              return vault::create_notebook(a.vault_path, a.parent_relative, a.name);
            }));
        return records::to_compact(node);
      });

  on_vault_command<args::GetGraphData>(
      registry, [](const CommandEnv& env, args::GetGraphData a) -> Result<std::string> {
        ORV_ASSIGN(records::NoteGraph graph,
                   run_vault_command(env.state, command_shape(a.kName), a.vault_path,
                                     [&](VaultContext&) -> Result<records::NoteGraph> {
                                       return build_note_graph(a.vault_path);
                                     }));
        // Every note's title and links were held at once, on many threads.
        heap_release().request();
        // The graph is still alive when the release is requested, because the answer is built from
        // it here; it is freed when the handler returns.
        return records::to_compact(graph);
      });

  // The request carries no vault path, so the figures are computed for the context's vault, and
  // afresh on each call as nothing is kept here.
  on_vault_command<args::GetVaultStats>(
      registry, [](const CommandEnv& env, args::GetVaultStats a) -> Result<std::string> {
        ORV_ASSIGN(records::VaultStats stats,
                   run_vault_command(env.state, command_shape(a.kName), std::nullopt,
                                     [](VaultContext& context) -> Result<records::VaultStats> {
                                       return compute_vault_stats(context.vault_path);
                                     }));
        return records::to_compact(stats);
      });
}

}  // namespace orvelle::commands
