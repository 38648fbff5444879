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
  ShellOps(Shell& shell, Shell::Impl& impl) : shell_(shell), impl_(impl) {}
  // Main thread. Answers `call` exactly once.
  void handle(const std::string& label, BridgeCall&& call);

 private:
  Shell& shell_;
  Shell::Impl& impl_;
};

GtkWidget* shell_window_widget(Shell::Impl& impl, std::string_view label);
WebKitWebView* shell_window_view(Shell::Impl& impl, std::string_view label);

}  // namespace orvelle::platform
