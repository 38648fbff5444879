/*
 * Answers an exit request with go, stay or close the windows first. The last also returns false,
 * so the exit needs a later request to go through.
 */
#include "app/run_event.h"

#include "base/log.h"

namespace orvelle::app {

ExitDecision decide_exit_request(std::optional<int> code, McpEdit edit, size_t open_windows) {
  if (edit == McpEdit::Running) return ExitDecision::Prevent;
  if (!code || open_windows == 0) return ExitDecision::LetThrough;
  return ExitDecision::CloseWindowsFirst;
}

bool handle_run_event(AppState& state, WindowCloser& windows, McpEdit edit,
                      std::optional<int> code) {
  std::vector<std::string> labels = windows.window_labels();
  switch (decide_exit_request(code, edit, labels.size())) {
    case ExitDecision::LetThrough:
      return true;
    case ExitDecision::Prevent:
      return false;
    case ExitDecision::CloseWindowsFirst:
      break;
  }
  // Set before the first request: should_hide_main_window_to_tray reads it, and the main window
  // could otherwise hide to the tray and hold up the quit.
  state.quitting.store(true);
  for (const std::string& label : labels) {
    Status asked = windows.request_close(label);
    if (!asked.ok()) {
      base::logger("app_lib")->error("Failed to close window during quit: {}", asked.error());
    }
  }
  return false;
}

}  // namespace orvelle::app
