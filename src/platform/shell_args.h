#pragma once
// The arguments of the shell's own calls, decoded before a call touches a window: each value
// the page sends is checked for its type and range, and a call that sends a bad one is answered
// with an error text instead of running. Pages are not trusted to send what the interface's
// types promise.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/shell.h"

namespace orvelle::platform {

// Largest window side a page may ask for, in pixels.
inline constexpr double kMaxWindowSide = 16384;

struct ShellArgs {
  // close, show, unminimize, set_focus: another window than the caller.
  std::optional<std::string> label;
  // set_fullscreen, set_decorations.
  bool flag = false;
  // set_title: the title; fs read_file: the path; start_resize_dragging: the edge; app trace:
  // the page's line.
  std::string text;
  // set_webview_zoom.
  double zoom = 1.0;
  // create_webview_window.
  WindowSpec window;
  // The dialogs' options, checked; an empty object for other calls.
  nlohmann::json options = nlohmann::json::object();
};

// The arguments of shell call `key`, or the text that answers the call when one is missing or
// of the wrong type or range. `default_title` names a new window that sends no title. Never
// throws.
[[nodiscard]] Result<ShellArgs> decode_shell_args(std::string_view key, const nlohmann::json& args,
                                                  std::string_view default_title);

}  // namespace orvelle::platform
