#pragma once
// What the shell needs to know of the application it hosts. The application fills it in and
// hands it down when it creates the shell, so this layer never reaches up into the one above.

#include <functional>
#include <string>
#include <string_view>

namespace orvelle::platform {

struct AppDescription {
  std::string product_name;
  std::string version;  // "<major>.<minor>.<patch>"
  std::string identifier;
  // The application's own URI scheme and the origin its pages are served from.
  std::string scheme;
  std::string origin;  // "<scheme>://<host>", no trailing slash
  // The base policy of every page; the shell adds the script hashes of each page to it.
  std::string content_security_policy;
  // The window whose first load is logged and which WebDriver sessions drive.
  std::string main_window_label;
  // True when the window labelled `label` may make the shell call `key` ("plugin:…").
  std::function<bool(std::string_view key, std::string_view label)> shell_call_allowed;
};

}  // namespace orvelle::platform
