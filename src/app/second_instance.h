#pragma once
// A later launch of the program hands its command line to the running one: the main window comes
// forward and a named Markdown file is queued for the interface to open.

#include <string>
#include <vector>

#include "app/app_state.h"
#include "base/event_sink.h"
#include "platform/file_scope.h"

namespace orvelle::app {

// A later launch as the running instance receives it.
struct LaunchRequest {
  std::vector<std::string> arguments;  // the program path first
  std::string working_dir;             // where the later launch was started
};

// What the hand-over needs of the windows; events go to every window.
class SecondInstanceHost : public base::EventSink {
 public:
  // Show, unminimise and focus `main` when it exists (also when hidden to the tray).
  virtual void show_main_window() = 0;
};

// Lets the note commands and the web view read a file the user named on the command line: the file
// itself and the attachment folder of its own, not the folder around it (a note opened from the
// home folder must not open the whole home folder to the page). Only an existing regular file is
// admitted.
void admit_opened_file(platform::FileScope& scope, const std::string& path);

// Brings `main` forward, then queues the launch's Markdown file (made against the later launch's
// working folder) and tells every window with "open-file-pending". Runs on the main thread.
void handle_second_instance(AppState& state, SecondInstanceHost& host, platform::FileScope& scope,
                            const LaunchRequest& launch);

// The same queueing for the first start's own command line: no window exists yet, so no event;
// the interface asks for queued files when it has loaded.
void queue_startup_file(AppState& state, platform::FileScope& scope,
                        const std::vector<std::string>& arguments,
                        std::optional<std::string_view> working_dir);

inline constexpr std::string_view kOpenFilePendingEvent = "open-file-pending";

}  // namespace orvelle::app
