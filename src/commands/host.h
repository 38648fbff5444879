#pragma once
// What command handlers need from the desktop shell, kept behind an interface so the handlers
// can be tested without a window.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/event_sink.h"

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
};

}  // namespace orvelle::commands
