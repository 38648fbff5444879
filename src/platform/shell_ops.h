#pragma once
// The shell's own commands ("plugin:<plugin>|<command>"): window and web-view control, dialogs,
// the application's version. Each call is checked against the calling window's permissions first.

#include <string>
#include <string_view>

#include "platform/shell.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;

namespace orvelle::platform {

class ShellOps {
 public:
  ShellOps(Shell& shell, Shell::Impl& impl, const AppDescription& app)
      : shell_(shell), impl_(impl), app_(app) {}
  // Main thread. Answers `call` exactly once.
  void handle(const std::string& label, BridgeCall&& call);

 private:
  Shell& shell_;
  Shell::Impl& impl_;
  const AppDescription& app_;
};

// The refusal of a shell call outside the calling window's permissions.
inline constexpr std::string_view kShellCallNotAllowed = "Command {} not allowed by ACL";

GtkWidget* shell_window_widget(Shell::Impl& impl, std::string_view label);
WebKitWebView* shell_window_view(Shell::Impl& impl, std::string_view label);

}  // namespace orvelle::platform
