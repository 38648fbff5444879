#include "platform/window_close.h"

namespace orvelle::platform {

void WindowCloseWatch::close_requested() {
  switch (phase_) {
    case Phase::Closed:
      return;
    case Phase::Open:
      if (process_gone_) return close();  // its edits went with the web process
      phase_ = Phase::Asking;
      overdue_ = false;
      effects_.start_timer(timeout_);
      effects_.ask_page();
      return;
    case Phase::Asking:
    case Phase::TakenOver:
      // Pressing close again while the page is overdue is the user's way out of a stuck save.
      if (overdue_ && !prompting_) prompt();
      return;
  }
}

void WindowCloseWatch::page_answered(PageAnswer answer) {
  if (phase_ != Phase::Asking) return;
  if (answer != PageAnswer::TakesOver) return close();
  phase_ = Phase::TakenOver;
  if (prompting_) {
    prompting_ = false;
    effects_.dismiss_prompt();
  }
  // The page is alive and saving: it gets a fresh span before another press offers the way out.
  overdue_ = false;
  effects_.stop_timer();
  effects_.start_timer(timeout_);
}

void WindowCloseWatch::close_finished() {
  if (phase_ == Phase::Closed || phase_ == Phase::Open) return;
  phase_ = Phase::Open;
  overdue_ = false;
  effects_.stop_timer();
  if (prompting_) {
    prompting_ = false;
    effects_.dismiss_prompt();
  }
}

void WindowCloseWatch::timed_out() {
  if (phase_ == Phase::Asking) {
    overdue_ = true;
    if (!prompting_) prompt();
  } else if (phase_ == Phase::TakenOver) {
    // A save may wait long for the vault's lock; only a further press asks the user.
    overdue_ = true;
  }
}

void WindowCloseWatch::web_process_gone() {
  process_gone_ = true;
  if (phase_ == Phase::Asking || phase_ == Phase::TakenOver) close();
}

void WindowCloseWatch::prompt_answered(PromptChoice choice) {
  if (!prompting_ || phase_ == Phase::Closed) return;
  prompting_ = false;
  if (choice == PromptChoice::CloseAnyway) close();
}

void WindowCloseWatch::close() {
  effects_.stop_timer();
  if (prompting_) {
    prompting_ = false;
    effects_.dismiss_prompt();
  }
  phase_ = Phase::Closed;
  effects_.close_now();
}

void WindowCloseWatch::prompt() {
  prompting_ = true;
  effects_.show_prompt();
}

}  // namespace orvelle::platform
