// The task listing and the three in-place task edits.
#include "app/app_state.h"
#include "commands/args/get_tasks.h"
#include "commands/args/set_task_done.h"
#include "commands/args/set_task_due.h"
#include "commands/args/set_task_priority.h"
#include "commands/register_all.h"
#include "commands/vault_runtime.h"
#include "tasks/task_edit.h"
#include "tasks/task_list.h"
#include "vault/note_list_cache.h"

namespace orvelle::commands {

namespace {

// Check the vault, take the write lock, rewrite the named line, and queue the note for the index
// only when it was written.
template <class Args>
Result<std::string> run_task_edit(const CommandEnv& env, const Args& a,
                                  const std::function<std::string(std::string_view)>& rewrite) {
  // The edit and the queueing of the note both happen inside the vault command, so a refused vault
  // check leaves the note and the index queue untouched.
  ORV_TRY(run_vault_command(
      env.state, command_shape(a.kName), a.vault_path, [&](VaultContext& context) -> Status {
        // The reference carries the line and its raw text as the request gave them, along with the
        // vault and note paths.
        tasks::TaskLineRef ref{a.vault_path, a.note_path, a.line, a.raw_line};
        // An error ends the command here. An outcome other than Written is not an error: it skips
        // the reindex and still reports success.
        ORV_ASSIGN(tasks::TaskEditOutcome outcome, tasks::edit_task_line(ref, rewrite));
        if (outcome == tasks::TaskEditOutcome::Written) {
          queue_note_reindex(context.index, a.note_path);
        }
        return {};
      }));
  // The reply is null whether or not the line was written, so the caller cannot tell the two apart
  // from it.
  return std::string("null");
}

}  // namespace

void register_task_commands(CommandRegistry& registry) {
  on_vault_command<args::GetTasks>(
      registry, [](const CommandEnv& env, args::GetTasks a) -> Result<std::string> {
        ORV_ASSIGN(
            std::string json,
            run_vault_command(env.state, command_shape(a.kName), std::nullopt,
                              [&](VaultContext& context) -> Result<std::string> {
                                // A request that leaves packed out gets the plain item form.
                                const bool packed = a.packed.value_or(false);
                                // The cases are tried in order, so a note path wins over first
                                // when both are given. Without a note path, first selects the
                                // screen form and packed has no effect on it.
                                if (a.note_path) {
                                  ORV_ASSIGN(auto list,
                                             tasks::note_tasks(context.vault_path, *a.note_path));
                                  return packed ? tasks::packed_tasks_json(*a.note_path, list)
                                                : tasks::tasks_json(list);
                                }
                                if (a.first) {
                                  return tasks::vault_tasks_screen_json(
                                      context.vault_path, vault::note_catalogue(), *a.first);
                                }
                                // Reached only when neither a note nor a first screen was asked
                                // for: the listing covers the whole vault, in the form packed
                                // selects.
                                return tasks::vault_tasks_json(
                                    context.vault_path, vault::note_catalogue(),
                                    packed ? tasks::TaskForm::Packed : tasks::TaskForm::Items);
                              }));
        // One note's listing, or the first screen's, frees too little to be worth a trim.
        if (!a.note_path && !a.first) release_listing_memory();
        return json;
      });

  on_vault_command<args::SetTaskDone>(
      registry, [](const CommandEnv& env, args::SetTaskDone a) -> Result<std::string> {
        // The rewrite turns the old line into the new one and touches no file itself;
        // run_task_edit does the locating and writing.
        return run_task_edit(env, a, [&](std::string_view line) {
          return tasks::toggle_task_checkbox(line, a.done);
        });
      });

  on_vault_command<args::SetTaskPriority>(
      registry, [](const CommandEnv& env, args::SetTaskPriority a) -> Result<std::string> {
        // The value is refused before the vault is looked at.
        ORV_ASSIGN(std::optional<std::string> priority, tasks::checked_priority(a.priority));
        // The lambda uses the checked value, not a.priority, and an empty optional is passed on as
        // it is.
        return run_task_edit(env, a, [&](std::string_view line) {
          return tasks::set_task_priority_in_line(line, priority);
        });
      });

  on_vault_command<args::SetTaskDue>(
      registry, [](const CommandEnv& env, args::SetTaskDue a) -> Result<std::string> {
        // A due value that fails its check ends the command here, before run_task_edit asks for
        // the vault.
        ORV_ASSIGN(std::optional<std::string> due, tasks::checked_due(a.due));
        return run_task_edit(
            env, a, [&](std::string_view line) { return tasks::set_task_due_in_line(line, due); });
      });
}

}  // namespace orvelle::commands
