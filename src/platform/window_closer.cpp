/*
 * Carries out what the WindowCloseWatch asks for and feeds the outcome back to it: the page's
 * answer, the timeout, the dialog choice and the loss of the web process each end in a call on
 * `watch_`. Control therefore runs in a circle between the watch and the effect methods here, and
 * an effect may be called from inside a report. Callbacks that the destructor can cancel hold a
 * plain `this`. The script reply and the posted dialog answer can outlive the closer, so they hold
 * the shared anchor instead.
 */
#include "platform/window_closer.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "base/log.h"
#include "platform/dialogs.h"
#include "platform/gtk_compat.h"

namespace orvelle::platform {

namespace {

std::shared_ptr<spdlog::logger> log() {
  return base::logger("app_lib");
}

// The words complete the log sentence "The web process of window ...". A reason outside the three
// cases falls through to "ended".
const char* termination_reason(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "exceeded its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return "was terminated";
  }
  return "ended";
}

}  // namespace

WindowCloser::WindowCloser(std::string label, GtkWidget* window, WebKitWebView* view,
                           std::function<void()> destroy, std::function<ClosePromptTexts()> texts)
    : label_(std::move(label)),
      window_(window),
      view_(view),
      destroy_(std::move(destroy)),
      texts_(std::move(texts)),
      watch_(*this),
      anchor_(std::make_shared<Anchor>(Anchor{this})) {
  // This registers the address of the member itself. The destructor has to withdraw it while the
  // view lives, or GObject would later write a null into freed memory.
  g_object_add_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
  terminated_handler_ = g_signal_connect(
      view_, "web-process-terminated",
      G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
        auto* self = static_cast<WindowCloser*>(data);
        log()->warn("The web process of window {} {}", self->label_, termination_reason(reason));
        self->watch_.web_process_gone();
      }),
      this);
}

WindowCloser::~WindowCloser() {
  // Cleared first, so a script reply or posted answer still under way finds null and does nothing.
  anchor_->self = nullptr;
  stop_timer();
  // The dialog's "destroy" handler runs inside this call and still uses this object, whose members
  // outlive the destructor body.
  if (prompt_ != nullptr) gtk_widget_destroy(prompt_);
  // A view that has gone took its signal handlers with it, so there is nothing left to disconnect.
  if (view_ != nullptr) {
    g_signal_handler_disconnect(view_, terminated_handler_);
    g_object_remove_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
  }
}

void WindowCloser::ask_page() {
  // With no view to run a script in, the watch hears Failed inside this very call, not later from
  // a reply.
  if (view_ == nullptr) return watch_.page_answered(PageAnswer::Failed);
  // The strict comparison means that a missing hook, or one that returns anything but `true`, such
  // as a promise, yields false.
  const char* script =
      "(typeof window.__ORVELLE_CLOSE_REQUESTED__ === 'function') ? "
      "window.__ORVELLE_CLOSE_REQUESTED__() === true : false";
  webkit_web_view_evaluate_javascript(
      view_, script, -1, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        // Takes over the heap copy made for this call, so it is freed on every way out of the
        // callback.
        std::unique_ptr<std::shared_ptr<Anchor>> anchor(
            static_cast<std::shared_ptr<Anchor>*>(data));
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        // Stays Failed when the evaluation gives no value, as when the script throws. A value of
        // false becomes Declines instead.
        PageAnswer answer = PageAnswer::Failed;
        if (value != nullptr) {
          answer = jsc_value_is_boolean(value) && jsc_value_to_boolean(value)
                       ? PageAnswer::TakesOver
                       : PageAnswer::Declines;
          g_object_unref(value);
        }
        if (error != nullptr) g_error_free(error);
        if (WindowCloser* self = (*anchor)->self) self->watch_.page_answered(answer);
      },
      new std::shared_ptr<Anchor>(anchor_));
}

void WindowCloser::close_now() {
  destroy_();
}

void WindowCloser::show_prompt() {
  log()->warn("Window {} did not answer its close request in time", label_);
  if (std::optional<std::string> preset = take_preset_dialog_line()) {
    // The text "close" picks CloseAnyway, any other line counts as Wait, and no dialog is built.
    PromptChoice choice = *preset == "close" ? PromptChoice::CloseAnyway : PromptChoice::Wait;
    post_to_main([anchor = anchor_, choice]() {
      if (anchor->self != nullptr) anchor->self->watch_.prompt_answered(choice);
    });
    return;
  }
  ClosePromptTexts texts = texts_ ? texts_() : ClosePromptTexts{};
  // The title is passed as an argument to "%s", so a percent sign in it is not taken as a format.
  prompt_ =
      gtk_message_dialog_new(GTK_WINDOW(window_), GTK_DIALOG_DESTROY_WITH_PARENT,
                             GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE, "%s", texts.title.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(prompt_), "%s",
                                           texts.message.c_str());
  gtk_dialog_add_buttons(GTK_DIALOG(prompt_), texts.wait.c_str(), GTK_RESPONSE_CANCEL,
                         texts.close_anyway.c_str(), GTK_RESPONSE_ACCEPT, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(prompt_), GTK_RESPONSE_CANCEL);
  // Destroyed with its window, the dialog must not be destroyed a second time.
  g_signal_connect(prompt_, "destroy", G_CALLBACK(+[](GtkWidget* dialog, gpointer data) {
                     auto* self = static_cast<WindowCloser*>(data);
                     if (self->prompt_ == dialog) self->prompt_ = nullptr;
                   }),
                   this);
  g_signal_connect(
      prompt_, "response", G_CALLBACK(+[](GtkDialog* dialog, gint response, gpointer data) {
        auto* self = static_cast<WindowCloser*>(data);
        // Cleared before the watch is told, so a dismiss_prompt call made from there returns at
        // once and does not destroy the dialog again.
        self->prompt_ = nullptr;
        gtk_widget_destroy(GTK_WIDGET(dialog));
        // Only the accept button closes the window. Escape or closing the dialog itself gives
        // another response and counts as Wait.
        self->watch_.prompt_answered(response == GTK_RESPONSE_ACCEPT ? PromptChoice::CloseAnyway
                                                                     : PromptChoice::Wait);
      }),
      this);
  gtk_window_present(GTK_WINDOW(prompt_));
}

void WindowCloser::dismiss_prompt() {
  if (prompt_ == nullptr) return;
  GtkWidget* prompt = prompt_;
  prompt_ = nullptr;
  gtk_widget_destroy(prompt);
}

void WindowCloser::start_timer(std::chrono::milliseconds delay) {
  // At most one timer is pending; a new one replaces the old.
  stop_timer();
  timer_ = g_timeout_add(
      static_cast<guint>(delay.count()),
      [](gpointer data) -> gboolean {
        auto* self = static_cast<WindowCloser*>(data);
        // Zeroed before the watch runs, because returning G_SOURCE_REMOVE already ends this source
        // and a stop_timer call from timed_out must not remove it too. If timed_out starts another
        // timer, its id stays in `timer_`.
        self->timer_ = 0;
        self->watch_.timed_out();
        return G_SOURCE_REMOVE;
      },
      this);
}

void WindowCloser::stop_timer() {
  if (timer_ != 0) g_source_remove(std::exchange(timer_, 0));
}

}  // namespace orvelle::platform
