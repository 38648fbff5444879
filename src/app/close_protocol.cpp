/*
 * Settles the close of a window as an error, a hide or a destroy; the edit check comes first and
 * ends the decision there.
 */
#include "app/close_protocol.h"

namespace orvelle::app {

Result<bool> should_hide_main_window_to_tray(AppState& state, std::string_view label,
                                             TrayPresence tray) {
  // Returns before the settings are read, so a poisoned settings lock cannot fail these closes.
  if (label != "main" || tray != TrayPresence::Shown || state.quitting.load()) return false;
  return state.config.with([](const records::AppConfig& config) {
    return config.show_tray_icon && config.close_to_tray;
  });
}

Result<CloseAction> decide_window_close(AppState& state, std::string_view label, TrayPresence tray,
                                        McpEdit edit) {
  if (edit == McpEdit::Running) return make_error(std::string(kMcpEditStillRunning));
  ORV_ASSIGN(bool hide, should_hide_main_window_to_tray(state, label, tray));
  return hide ? CloseAction::Hide : CloseAction::Destroy;
}

}  // namespace orvelle::app
