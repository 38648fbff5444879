#pragma once
// The groups of vault commands, each registered from its own file; register_vault_commands
// registers them all.

#include "commands/command_registry.h"

namespace orvelle::commands {

void register_vault_lifecycle_commands(CommandRegistry& registry);
void register_note_commands(CommandRegistry& registry);
void register_listing_commands(CommandRegistry& registry);
void register_move_commands(CommandRegistry& registry);
void register_trash_commands(CommandRegistry& registry);
void register_tag_commands(CommandRegistry& registry);
void register_attachment_commands(CommandRegistry& registry);
void register_search_commands(CommandRegistry& registry);

}  // namespace orvelle::commands
