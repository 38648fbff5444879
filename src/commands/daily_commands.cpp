// Daily notes and the vault's daily-note template.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "app/app_state.h"
#include "base/fs.h"
#include "base/unique_fd.h"
#include "commands/args/create_daily_note.h"
#include "commands/args/get_daily_note_template.h"
#include "commands/args/import_daily_note_template.h"
#include "commands/args/set_daily_note_template.h"
#include "commands/host.h"
#include "commands/register_all.h"
#include "commands/vault_runtime.h"
#include "daily/daily_note.h"
#include "daily/daily_template.h"
#include "i18n/system_language.h"
#include "records/json_write.h"

namespace orvelle::commands {

namespace {

// Shared by the get, set and import commands so that the page gets the same record shape from
// each; `raw` may be nullopt and is passed on as it is.
std::string template_reply(const std::optional<std::string>& raw) {
  return daily::daily_template_json(daily::daily_template_record(raw));
}

}  // namespace

// Each handler returns JSON text, not a JSON value, and does its vault work in a lambda handed to
// `run_vault_command` together with the command's shape and the vault path; a failure inside
// leaves through the ORV macros before any reply is built.
void register_daily_commands(CommandRegistry& registry) {
  on_vault_command<args::CreateDailyNote>(
      registry, [](const CommandEnv& env, args::CreateDailyNote a) -> Result<std::string> {
        auto create = [&](VaultContext& context) -> Result<records::NoteListItem> {
          daily::DailyNoteRequest request;
          request.vault = a.vault_path;
          request.date = a.date;
          request.title_format = context.daily_title_format;
          request.language_tag = i18n::first_system_language().value_or("en-US");
          // The page chooses `date`, while `today` comes from the local clock here, so the two may
          // differ.
          request.today = daily::local_today();
          ORV_ASSIGN(records::NoteListItem item, daily::create_daily_note(request));
          // Reached only after the note call succeeded, so a failed creation queues no reindex.
          queue_note_reindex(context.index, item.path);
          return item;
        };
        ORV_ASSIGN(records::NoteListItem item,
                   run_vault_command(env.state, command_shape(a.kName), a.vault_path, create));
        return records::to_compact(item);
      });

  on_vault_command<args::GetDailyNoteTemplate>(
      registry, [](const CommandEnv& env, args::GetDailyNoteTemplate a) -> Result<std::string> {
        ORV_ASSIGN(
            std::optional<std::string> raw,
            run_vault_command(env.state, command_shape(a.kName), a.vault_path, [&](VaultContext&) {
              return daily::load_daily_template(a.vault_path);
            }));
        return template_reply(raw);
      });

  on_vault_command<args::SetDailyNoteTemplate>(
      registry, [](const CommandEnv& env, args::SetDailyNoteTemplate a) -> Result<std::string> {
        ORV_ASSIGN(
            std::optional<std::string> raw,
            run_vault_command(env.state, command_shape(a.kName), a.vault_path, [&](VaultContext&) {
              // The expected template goes along with the new one so that the save can notice a
              // change the page has not seen.
              return daily::save_daily_template(a.vault_path, a.template_, a.expected_template);
            }));
        return template_reply(raw);
      });

  on_vault_command<args::ImportDailyNoteTemplate>(
      registry, [](const CommandEnv& env, args::ImportDailyNoteTemplate a) -> Result<std::string> {
        const CommandShape& shape = command_shape(a.kName);
        // The dialog waits for the user, so no lock is held while it is open; the vault is
        // checked again once the lock is taken, and `expectedTemplate` catches a change made
        // meanwhile.
        ORV_TRY(check_vault(env.state, shape, a.vault_path));
        ORV_ASSIGN(std::optional<std::string> chosen,
                   env.host.choose_file(a.title, "Markdown", "md"));
        // A dialog closed without a choice is no error: the reply is the JSON literal null, and
        // the stored template stays untouched.
        if (!chosen) return std::string("null");
        base::UniqueFd fd(::open(chosen->c_str(), O_RDONLY | O_CLOEXEC));
        if (fd.get() < 0) return make_error(base::system_error_text(errno));
        // Read before the vault is entered again, so slow storage under the chosen file does not
        // hold up other vault commands; only the finished text goes into the lambda.
        ORV_ASSIGN(std::string text, daily::read_daily_template_file(fd.get()));
        ORV_ASSIGN(std::optional<std::string> raw,
                   run_vault_command(env.state, shape, a.vault_path, [&](VaultContext&) {
                     return daily::save_daily_template(a.vault_path, text, a.expected_template);
                   }));
        return template_reply(raw);
      });
}

}  // namespace orvelle::commands
