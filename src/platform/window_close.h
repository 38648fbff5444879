#pragma once
// The close of one window, as its shell sees it. The page normally takes a close request over,
// saves, and then closes through the core; but a page whose web process crashed or hangs never
// answers, and such a window must still close. This holds the rules, free of GTK, so they are
// tested without a window: the shell feeds it what happens and carries out what it asks for.

#include <chrono>
#include <string>

namespace orvelle::platform {

// How long a page has to answer a close request before the user is offered to close anyway.
inline constexpr std::chrono::milliseconds kCloseAnswerTimeout{3000};

// The page's reply to "do you take this close over?" (`__ORVELLE_CLOSE_REQUESTED__`).
enum class PageAnswer {
  TakesOver,  // it saves and then completes or cancels the close itself
  Declines,   // no handler: nothing to save
  Failed,     // the script could not run (no page, the web process went away)
};

// The user's choice in the native "not responding" dialog.
enum class PromptChoice { CloseAnyway, Wait };

// The words of that dialog, in the interface's language.
struct ClosePromptTexts {
  std::string title = "Orvelle is not responding";
  std::string message =
      "This window does not answer. If you close it now, edits it has not saved yet are lost.";
  std::string close_anyway = "Close Anyway";
  std::string wait = "Wait";
};

class WindowCloseWatch {
 public:
  // What the watch asks its shell to do. Every call happens inside one of the inputs below.
  class Effects {
   public:
    virtual ~Effects() = default;
    virtual void ask_page() = 0;     // answers through page_answered, at most once per call
    virtual void close_now() = 0;    // destroys the window; the watch is finished
    virtual void show_prompt() = 0;  // answers through prompt_answered unless dismissed
    virtual void dismiss_prompt() = 0;
    virtual void start_timer(std::chrono::milliseconds delay) = 0;  // fires timed_out once
    virtual void stop_timer() = 0;
  };

  enum class Phase {
    Open,       // no close in flight
    Asking,     // the page was asked and has not answered
    TakenOver,  // the page is saving and will complete or cancel
    Closed,
  };

  explicit WindowCloseWatch(Effects& effects,
                            std::chrono::milliseconds timeout = kCloseAnswerTimeout)
      : effects_(effects), timeout_(timeout) {}

  // Inputs.
  void close_requested();  // the window button, `plugin:window|close`, or the application quitting
  void page_answered(PageAnswer answer);
  void close_finished();  // the page cancelled, or the window was hidden instead of destroyed
  void timed_out();
  void web_process_gone();
  void prompt_answered(PromptChoice choice);

  Phase phase() const { return phase_; }
  bool prompting() const { return prompting_; }

 private:
  void close();
  void prompt();

  Effects& effects_;
  std::chrono::milliseconds timeout_;
  Phase phase_ = Phase::Open;
  bool prompting_ = false;
  bool overdue_ = false;       // the page has had its time and not finished
  bool process_gone_ = false;  // nothing in the window can save any more
};

}  // namespace orvelle::platform
