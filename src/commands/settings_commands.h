#pragma once
// What the settings commands need from the shell besides AppState: the tray, which exists only
// when it was created at start-up, and the file-access scope of the native dialogs.

#include "config/settings_ops.h"

namespace orvelle::commands {

// Installed by the shell during start-up (the tray once it exists); safe to call again later.
// Until a scope check is installed, no path counts as picked by the user.
void install_settings_shell_hooks(config::TrayLanguageHook* tray,
                                  config::UserSelectedPath user_selected);

}  // namespace orvelle::commands
