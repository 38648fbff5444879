#pragma once
// What command handlers need from the desktop shell, kept behind an interface so the handlers
// can be tested without a window.

#include <functional>
#include <optional>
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
  // Shows the native open-file dialog for one file of the given extension and waits for it:
  // the chosen path (admitted to the file-access scope), or none when the user cancels. Called
  // from a command's own thread, never the main one.
  [[nodiscard]] virtual Result<std::optional<std::string>> choose_file(
      const std::string& title, const std::string& filter_name, const std::string& extension) {
    (void)title, (void)filter_name, (void)extension;
    return make_error("No window can show a file dialog");
  }
};

}  // namespace orvelle::commands
