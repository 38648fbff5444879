#pragma once
// Registers the handler of every command whose subsystem is built.

#include "commands/command_registry.h"

namespace orvelle::commands {

void register_all_commands(CommandRegistry& registry);

// One per subsystem, each in its own *_commands.cpp.
void register_shell_commands(CommandRegistry& registry);
void register_vault_commands(CommandRegistry& registry);
void register_settings_commands(CommandRegistry& registry);
void register_file_commands(CommandRegistry& registry);
void register_clipboard_commands(CommandRegistry& registry);
void register_history_commands(CommandRegistry& registry);
void register_backup_commands(CommandRegistry& registry);
void register_mcp_commands(CommandRegistry& registry);
void register_ai_commands(CommandRegistry& registry);
void register_import_commands(CommandRegistry& registry);
void register_sync_commands(CommandRegistry& registry);
void register_daily_commands(CommandRegistry& registry);
void register_task_commands(CommandRegistry& registry);

}  // namespace orvelle::commands
