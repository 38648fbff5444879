// Tag counts, quick access, and the store work of the editor's tag-style, notebook-icon and
// attachment commands. None of them emits an event.
#include <span>

#include "app/app_state.h"
#include "commands/args/add_quick_access.h"
#include "commands/args/get_all_tags.h"
#include "commands/args/get_notebook_icons.h"
#include "commands/args/get_quick_access.h"
#include "commands/args/get_tag_styles.h"
#include "commands/args/import_notebook_icon.h"
#include "commands/args/import_tag_icon.h"
#include "commands/args/remove_quick_access.h"
#include "commands/args/reorder_quick_access.h"
#include "commands/args/save_attachment.h"
#include "commands/args/save_image.h"
#include "commands/args/set_notebook_icon.h"
#include "commands/args/set_tag_style.h"
#include "commands/vault_command_groups.h"
#include "commands/vault_runtime.h"
#include "records/json_write.h"
#include "records/tag_style.h"
#include "vault/attachments.h"
#include "vault/note_list_cache.h"
#include "vault/notebook_icons.h"
#include "vault/quick_access.h"
#include "vault/tag_count.h"
#include "vault/tag_styles.h"

namespace orvelle::commands {

namespace {

// Builds an array of two-element arrays in the order of the vector. Counts of 3 for work and 1 for
// home give [["work",3],["home",1]], and an empty vector gives []. The tag goes through the JSON
// string writer because it is free text, and the count is written as a bare number.
std::string tag_counts_json(const std::vector<vault::TagCount>& counts) {
  std::string out = "[";
  for (size_t i = 0; i < counts.size(); ++i) {
    if (i > 0) out += ',';
    out += '[';
    records::append_json_string(out, counts[i].first);
    out += ',';
    records::append_json_uint(out, counts[i].second);
    out += ']';
  }
  out += ']';
  return out;
}

// save_image and save_attachment share one store operation.
template <class Args>
void register_attachment_command(CommandRegistry& registry) {
  // Args supplies both the command's identity, through kName, and its fields, so a type used here
  // needs vault_path, name and data members. The handler takes the arguments by value, and the
  // inner lambda can refer to them because they live until the handler returns.
  on_vault_command<Args>(registry, [](const CommandEnv& env, Args a) -> Result<std::string> {
    // A failure of the vault check or of the store leaves the handler here, so reference holds a
    // value on the line that encodes it.
    ORV_ASSIGN(
        std::string reference,
        run_vault_command(env.state, command_shape(a.kName), a.vault_path, [&](VaultContext&) {
          // The span only views the bytes held by a.data, so the attachment is not copied for the
          // call, and a must outlive it.
          return vault::save_image(a.vault_path, a.name, std::span<const uint8_t>(a.data));
        }));
    // The reference is encoded as a JSON string because a handler's reply is JSON text, not a raw
    // value.
    return json_string(reference);
  });
}

}  // namespace

void register_tag_commands(CommandRegistry& registry) {
  // GetAllTags passes std::nullopt where most handlers here pass a path, so the vault comes from
  // the context that run_vault_command hands to the lambda. The counts are read from the shared
  // note catalogue.
  on_vault_command<args::GetAllTags>(
      registry, [](const CommandEnv& env, args::GetAllTags a) -> Result<std::string> {
        ORV_ASSIGN(
            std::vector<vault::TagCount> counts,
            run_vault_command(env.state, command_shape(a.kName), std::nullopt,
                              [](VaultContext& context) -> Result<std::vector<vault::TagCount>> {
                                return vault::note_catalogue().tags(context.vault_path);
                              }));
        // Runs once the vault work has returned. The counts are still held at this point, since
        // the reply is built from them on the next line.
        release_listing_memory();
        return tag_counts_json(counts);
      });

  // The path in the request is given both to run_vault_command, for its check, and to the store
  // call. The two must stay the same path, or the work would run on a vault other than the one
  // checked.
  on_vault_command<args::GetQuickAccess>(
      registry, [](const CommandEnv& env, args::GetQuickAccess a) -> Result<std::string> {
        ORV_ASSIGN(
            std::vector<records::NoteListItem> rows,
            run_vault_command(env.state, command_shape(a.kName), a.vault_path, [&](VaultContext&) {
              return vault::get_quick_access(a.vault_path);
            }));
        return records::to_compact(rows);
      });

  on_vault_command<args::AddQuickAccess>(
      registry, [](const CommandEnv& env, args::AddQuickAccess a) -> Result<std::string> {
        ORV_TRY(run_vault_command(
            env.state, command_shape(a.kName), a.vault_path,
            [&](VaultContext&) { return vault::add_quick_access(a.vault_path, a.note_relative); }));
        // This is the JSON literal null, the reply of a command that succeeded and has nothing to
        // return. An empty string would not be valid JSON.
        return std::string("null");
      });

  on_vault_command<args::RemoveQuickAccess>(
      registry, [](const CommandEnv& env, args::RemoveQuickAccess a) -> Result<std::string> {
        ORV_TRY(
            run_vault_command(env.state, command_shape(a.kName), a.vault_path, [&](VaultContext&) {
              return vault::remove_quick_access(a.vault_path, a.note_relative);
            }));
        return std::string("null");
      });

  on_vault_command<args::ReorderQuickAccess>(
      registry, [](const CommandEnv& env, args::ReorderQuickAccess a) -> Result<std::string> {
        ORV_TRY(run_vault_command(env.state, command_shape(a.kName), std::nullopt,
                                  [&](VaultContext& context) {
                                    // The request's paths are applied to the vault of the context,
                                    // whereas adding and removing an entry use the path sent with
                                    // the request.
                                    return vault::reorder_quick_access(context.vault_path, a.paths);
                                  }));
        return std::string("null");
      });

  on_vault_command<args::GetTagStyles>(
      registry, [](const CommandEnv& env, args::GetTagStyles a) -> Result<std::string> {
        ORV_ASSIGN(
            records::TagStyleMap styles,
            run_vault_command(env.state, command_shape(a.kName), a.vault_path,
                              [&](VaultContext&) { return vault::get_tag_styles(a.vault_path); }));
        // The map is first turned into a JSON tree and then dumped, while a single style below
        // goes through to_compact directly.
        return records::dump_compact(records::to_json(styles));
      });

  on_vault_command<args::SetTagStyle>(
      registry, [](const CommandEnv& env, args::SetTagStyle a) -> Result<std::string> {
        ORV_ASSIGN(
            std::optional<records::TagStyle> style,
            run_vault_command(env.state, command_shape(a.kName), a.vault_path, [&](VaultContext&) {
              return vault::set_tag_style(a.vault_path, a.tag, a.change);
            }));
        // An empty optional is a success without a style to show, not an error: it is answered
        // with null, and a present style with its JSON object.
        if (!style) return std::string("null");
        return records::to_compact(*style);
      });

  on_vault_command<args::ImportTagIcon>(
      registry, [](const CommandEnv& env, args::ImportTagIcon a) -> Result<std::string> {
        ORV_ASSIGN(
            records::TagStyle style,
            run_vault_command(env.state, command_shape(a.kName), a.vault_path, [&](VaultContext&) {
              // The icon's bytes are passed as a view of a.data. The call gives back the resulting
              // style, so the reply needs no second read of the tag styles.
              return vault::import_tag_icon(a.vault_path, a.tag, a.name,
                                            std::span<const uint8_t>(a.data));
            }));
        return records::to_compact(style);
      });

  on_vault_command<args::GetNotebookIcons>(
      registry, [](const CommandEnv& env, args::GetNotebookIcons a) -> Result<std::string> {
        ORV_ASSIGN(
            vault::NotebookIconMap icons,
            run_vault_command(env.state, command_shape(a.kName), a.vault_path, [&](VaultContext&) {
              return vault::get_notebook_icons(a.vault_path);
            }));
        return records::dump_compact(records::to_json(icons));
      });

  on_vault_command<args::SetNotebookIcon>(
      registry, [](const CommandEnv& env, args::SetNotebookIcon a) -> Result<std::string> {
        // Only success or failure matters here, so ORV_TRY passes an error on and the reply is
        // null, unlike the icon import below, which answers with a reference.
        ORV_TRY(
            run_vault_command(env.state, command_shape(a.kName), a.vault_path, [&](VaultContext&) {
              return vault::set_notebook_icon(a.vault_path, a.notebook_relative, a.icon_relative);
            }));
        return std::string("null");
      });

  on_vault_command<args::ImportNotebookIcon>(
      registry, [](const CommandEnv& env, args::ImportNotebookIcon a) -> Result<std::string> {
        ORV_ASSIGN(
            std::string reference,
            run_vault_command(env.state, command_shape(a.kName), a.vault_path, [&](VaultContext&) {
              return vault::import_notebook_icon(a.vault_path, a.notebook_relative, a.name,
                                                 std::span<const uint8_t>(a.data));
            }));
        return json_string(reference);
      });

  // The argument type has to be spelled out, because it appears nowhere in the function's
  // parameters and cannot be deduced.
  register_attachment_command<args::SaveImage>(registry);
  register_attachment_command<args::SaveAttachment>(registry);
}

}  // namespace orvelle::commands
