#pragma once
// What finishing a window's close means once its page has saved: hide the main window to the tray
// or destroy the window. Pure decisions on AppState, so the rules are tested without a window.

#include <string_view>

#include "app/app_state.h"
#include "app/mcp_edit_state.h"
#include "base/result.h"

namespace orvelle::app {

inline constexpr std::string_view kMcpEditStillRunning =
    "An MCP edit is still running. Wait for it to finish before closing.";

// Whether a tray icon exists that a status-notifier host really shows: hiding to an icon nobody
// can see would leave the user without a way back to the window.
enum class TrayPresence { Absent, Shown };

enum class CloseAction { Hide, Destroy };

// True only for `main`, with a shown tray, outside a quit, when the settings ask for both the
// tray icon and closing to it. Fails only on a poisoned settings lock.
[[nodiscard]] Result<bool> should_hide_main_window_to_tray(AppState& state, std::string_view label,
                                                           TrayPresence tray);

// The close of window `label`: refused while an MCP edit runs, otherwise hide or destroy.
[[nodiscard]] Result<CloseAction> decide_window_close(AppState& state, std::string_view label,
                                                      TrayPresence tray, McpEdit edit);

}  // namespace orvelle::app
