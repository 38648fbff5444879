#pragma once
// The GTK side of a window's close: asks the page, times its answer, follows the web process and
// shows the native "not responding" dialog, as `WindowCloseWatch` decides. One per window, on the
// main thread.

#include <functional>
#include <memory>
#include <string>

#include "platform/window_close.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;

namespace orvelle::platform {

class WindowCloser final : private WindowCloseWatch::Effects {
 public:
  // `destroy` takes the window down natively; `texts` words the dialog when it is shown.
  WindowCloser(std::string label, GtkWidget* window, WebKitWebView* view,
               std::function<void()> destroy, std::function<ClosePromptTexts()> texts);
  ~WindowCloser() override;
  WindowCloser(const WindowCloser&) = delete;
  WindowCloser& operator=(const WindowCloser&) = delete;

  void request() { watch_.close_requested(); }
  // The page cancelled its close, or the window was hidden instead of destroyed.
  void finished() { watch_.close_finished(); }

 private:
  struct Anchor {
    WindowCloser* self;
  };

  void ask_page() override;
  void close_now() override;
  void show_prompt() override;
  void dismiss_prompt() override;
  void start_timer(std::chrono::milliseconds delay) override;
  void stop_timer() override;

  std::string label_;
  GtkWidget* window_;
  WebKitWebView* view_;  // cleared by GObject when the view goes
  std::function<void()> destroy_;
  std::function<ClosePromptTexts()> texts_;
  WindowCloseWatch watch_;
  // Replies that arrive after this closer is gone find a null `self`.
  std::shared_ptr<Anchor> anchor_;
  unsigned timer_ = 0;
  unsigned long terminated_handler_ = 0;
  GtkWidget* prompt_ = nullptr;
};

}  // namespace orvelle::platform
