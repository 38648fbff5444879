#include "commands/register_all.h"

namespace orvelle::commands {

void register_all_commands(CommandRegistry& registry) {
  register_shell_commands(registry);
  register_settings_commands(registry);
}

}  // namespace orvelle::commands
