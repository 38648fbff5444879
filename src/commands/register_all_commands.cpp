/*
 * Runs the thirteen subsystem registration functions in turn on one shared registry. Declaring
 * another in the header is not enough: its commands are missing until something calls it.
 */
#include "commands/register_all.h"

namespace orvelle::commands {

void register_all_commands(CommandRegistry& registry) {
  register_shell_commands(registry);
  register_vault_commands(registry);
  register_settings_commands(registry);
  register_file_commands(registry);
  register_clipboard_commands(registry);
  register_history_commands(registry);
  register_backup_commands(registry);
  register_mcp_commands(registry);
  register_ai_commands(registry);
  register_import_commands(registry);
  register_sync_commands(registry);
  register_daily_commands(registry);
  register_task_commands(registry);
}

}  // namespace orvelle::commands
