// Every command of the vault command layer.
#include "commands/register_all.h"
#include "commands/vault_command_groups.h"

namespace orvelle::commands {

// Hands the same registry to each of the eight groups in turn. A group declared in the header but
// left out here would not have its commands registered by this function.
void register_vault_commands(CommandRegistry& registry) {
  register_vault_lifecycle_commands(registry);
  register_note_commands(registry);
  register_listing_commands(registry);
  register_move_commands(registry);
  register_trash_commands(registry);
  register_tag_commands(registry);
  register_attachment_commands(registry);
  register_search_commands(registry);
}

}  // namespace orvelle::commands
