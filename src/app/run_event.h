#pragma once
// Exit requests of the event loop. Quitting never ends the process under an open window: it turns
// into a close request to every window, so each page saves through the close protocol first, and
// the exit goes through once the last window is gone.

#include <optional>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/mcp_edit_state.h"
#include "base/result.h"

namespace orvelle::app {

// What the run-event handler asks of the windows.
class WindowCloser {
 public:
  virtual ~WindowCloser() = default;
  virtual std::vector<std::string> window_labels() = 0;
  // A close request (the page's close protocol), not a destruction.
  [[nodiscard]] virtual Status request_close(const std::string& label) = 0;
};

enum class ExitDecision {
  LetThrough,
  Prevent,            // an MCP edit is being applied
  CloseWindowsFirst,  // a quit with windows open: set quitting and close each window
};

// `code` is set for a quit the program asked for (the tray's quit item, code 0) and empty when the
// shell raises the exit because the last window was destroyed.
ExitDecision decide_exit_request(std::optional<int> code, McpEdit edit, size_t open_windows);

// Decides and carries out an exit request; true when the exit goes through now.
bool handle_run_event(AppState& state, WindowCloser& windows, McpEdit edit,
                      std::optional<int> code);

}  // namespace orvelle::app
