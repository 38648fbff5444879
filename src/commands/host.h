#pragma once
// What command handlers need from the desktop shell, kept behind an interface so the handlers
// can be tested without a window.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/event_sink.h"
#include "base/result.h"

namespace orvelle::commands {

struct WindowInfo {
  std::string label;
  std::string url;
};

class Host : public base::EventSink {
 public:
  // Runs `work` on the GTK main thread (clipboard, windows, tray) without waiting for it.
  virtual void run_on_main(std::function<void()> work) = 0;
  virtual std::vector<WindowInfo> windows() = 0;

  // The close protocol's last step, once the page has saved. Without a shell nothing can be
  // hidden or destroyed, and saying so beats answering success.
  [[nodiscard]] virtual Status hide_window(const std::string& label) {
    return make_error("Window " + label + " not found");
  }
  [[nodiscard]] virtual Status destroy_window(const std::string& label) {
    return make_error("Window " + label + " not found");
  }
  // The page kept its window after a close request (its save failed, or it was refused): the
  // shell stops waiting for that close.
  virtual void window_close_cancelled(const std::string& label) { (void)label; }
  // True while the tray icon exists and a status-notifier host really shows it.
  virtual bool tray_shown() { return false; }
  // True while an agent's edit is being applied; windows must not close meanwhile.
  virtual bool mcp_edit_running() { return false; }
};

}  // namespace orvelle::commands
