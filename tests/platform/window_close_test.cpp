/*
 * Plays sequences of close events into a WindowCloseWatch and compares the ordered log of effects
 * and the final phase with the row. feed turns each Input into a call on the watch, and the watch
 * answers by calling into the Recorder. The Recorder also holds the timer state that feed reads
 * before it delivers a timeout, so feed must get the same Recorder the watch was built with. No
 * clock runs, which keeps the sequences deterministic.
 */
#include "platform/window_close.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvelle::platform {
namespace {

using namespace std::chrono_literals;

// Records what the watch asks for, one word each; the timer fires only when a row says so.
class Recorder final : public WindowCloseWatch::Effects {
 public:
  void ask_page() override { log.push_back("ask"); }
  void close_now() override { log.push_back("close"); }
  void show_prompt() override { log.push_back("prompt"); }
  void dismiss_prompt() override { log.push_back("dismiss"); }
  // The delay is logged in milliseconds, so a row can tell which answer time was used. A restart
  // without a stop would show up as a second "timer" entry.
  void start_timer(std::chrono::milliseconds delay) override {
    log.push_back("timer " + std::to_string(delay.count()));
    timer_running = true;
  }
  // Logs only a stop that ends a running timer. A redundant call leaves no trace, so rows do not
  // depend on how often the watch stops a timer that has already fired or was never started.
  void stop_timer() override {
    if (timer_running) log.push_back("stop");
    timer_running = false;
  }
  std::vector<std::string> log;
  // Set by start_timer, cleared by stop_timer and by feed when it delivers a timeout.
  bool timer_running = false;
};

enum class Input { Close, TakesOver, Declines, Failed, Finished, Timeout, Gone, CloseAnyway, Wait };

struct Row {
  // Becomes part of the generated test name, so it must be unique and hold only letters, digits
  // and underscores.
  const char* name;
  std::vector<Input> inputs;
  // The complete log in order; an extra or missing entry fails the row.
  std::vector<std::string> effects;
  WindowCloseWatch::Phase phase;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name instead of its raw
// bytes.
void PrintTo(const Row& row, std::ostream* out) {
  *out << row.name;
}

// The switch has no default, so an Input added without a case here would be dropped silently and
// its rows would test less than they say.
void feed(WindowCloseWatch& watch, Recorder& effects, Input input) {
  switch (input) {
    case Input::Close:
      return watch.close_requested();
    case Input::TakesOver:
      return watch.page_answered(PageAnswer::TakesOver);
    case Input::Declines:
      return watch.page_answered(PageAnswer::Declines);
    case Input::Failed:
      return watch.page_answered(PageAnswer::Failed);
    case Input::Finished:
      return watch.close_finished();
    case Input::Timeout:
      // A stopped timer never fires: feeding it then would test a situation that cannot happen.
      if (!effects.timer_running) return;
      // Cleared before timed_out() runs, because the timer fires once. Clearing it afterwards
      // would wipe out the flag of a timer started during that call.
      effects.timer_running = false;
      return watch.timed_out();
    case Input::Gone:
      return watch.web_process_gone();
    case Input::CloseAnyway:
      return watch.prompt_answered(PromptChoice::CloseAnyway);
    case Input::Wait:
      return watch.prompt_answered(PromptChoice::Wait);
  }
}

class CloseWatchRules : public ::testing::TestWithParam<Row> {};

TEST_P(CloseWatchRules, EveryWindowCanBeClosed) {
  const Row& row = GetParam();
  Recorder effects;
  // The answer time is given explicitly, so the "timer 250" entries stay valid when the default
  // changes.
  WindowCloseWatch watch(effects, 250ms);
  // The log is compared after the last input only; a row fixes the order of effects, not which
  // input caused which one.
  for (Input input : row.inputs) feed(watch, effects, input);
  EXPECT_EQ(effects.log, row.effects);
  EXPECT_EQ(watch.phase(), row.phase);
}

using P = WindowCloseWatch::Phase;
using I = Input;

// Traced for the cancelled close: Close logs "timer 250" and "ask", TakesOver logs "stop" and a
// second "timer 250" for the save, Finished logs "stop" and reopens, and the next Close starts
// again with "timer 250" and "ask". A timeout during a save logs nothing by itself; the prompt
// waits for another press. "dismiss" appears when a page answer, a finish or a crash overtakes the
// prompt, not when the user has answered it.
INSTANTIATE_TEST_SUITE_P(
    Sequences, CloseWatchRules,
    ::testing::Values(
        // A healthy page saves and then closes through the core (which destroys the window).
        Row{"page_takes_over",
            {I::Close, I::TakesOver},
            {"timer 250", "ask", "stop", "timer 250"},
            P::TakenOver},
        Row{"page_without_handler_closes_at_once",
            {I::Close, I::Declines},
            {"timer 250", "ask", "stop", "close"},
            P::Closed},
        Row{"script_failure_closes_at_once",
            {I::Close, I::Failed},
            {"timer 250", "ask", "stop", "close"},
            P::Closed},
        Row{"cancelled_close_leaves_window_open_for_the_next",
            {I::Close, I::TakesOver, I::Finished, I::Close},
            {"timer 250", "ask", "stop", "timer 250", "stop", "timer 250", "ask"},
            P::Asking},
        Row{"second_press_while_page_is_in_time_does_nothing",
            {I::Close, I::Close},
            {"timer 250", "ask"},
            P::Asking},
        // A hung page: the user is asked, and closing anyway closes.
        Row{"silent_page_prompts_then_closes",
            {I::Close, I::Timeout, I::CloseAnyway},
            {"timer 250", "ask", "prompt", "close"},
            P::Closed},
        Row{"wait_keeps_the_window_and_the_next_press_asks_again",
            {I::Close, I::Timeout, I::Wait, I::Close},
            {"timer 250", "ask", "prompt", "prompt"},
            P::Asking},
        Row{"late_answer_dismisses_the_prompt",
            {I::Close, I::Timeout, I::TakesOver},
            {"timer 250", "ask", "prompt", "dismiss", "timer 250"},
            P::TakenOver},
        Row{"late_decline_closes_and_dismisses",
            {I::Close, I::Timeout, I::Declines},
            {"timer 250", "ask", "prompt", "dismiss", "close"},
            P::Closed},
        Row{"prompt_answer_after_close_is_ignored",
            {I::Close, I::Timeout, I::Declines, I::CloseAnyway},
            {"timer 250", "ask", "prompt", "dismiss", "close"},
            P::Closed},
        // A page that took the close over and then stalls (a save that never ends).
        Row{"stalled_save_prompts_only_on_another_press",
            {I::Close, I::TakesOver, I::Timeout, I::Close, I::CloseAnyway},
            {"timer 250", "ask", "stop", "timer 250", "prompt", "close"},
            P::Closed},
        Row{"stalled_save_that_finishes_dismisses_the_prompt",
            {I::Close, I::TakesOver, I::Timeout, I::Close, I::Finished},
            {"timer 250", "ask", "stop", "timer 250", "prompt", "dismiss"},
            P::Open},
        Row{"press_before_the_save_is_overdue_does_nothing",
            {I::Close, I::TakesOver, I::Close},
            {"timer 250", "ask", "stop", "timer 250"},
            P::TakenOver},
        // A crashed web process: nothing is left that could save.
        Row{"crash_while_asking_closes",
            {I::Close, I::Gone},
            {"timer 250", "ask", "stop", "close"},
            P::Closed},
        Row{"crash_while_saving_closes",
            {I::Close, I::TakesOver, I::Gone},
            {"timer 250", "ask", "stop", "timer 250", "stop", "close"},
            P::Closed},
        Row{"crash_while_prompting_closes",
            {I::Close, I::Timeout, I::Gone},
            {"timer 250", "ask", "prompt", "dismiss", "close"},
            P::Closed},
        Row{"crash_first_then_close_closes_without_asking",
            {I::Gone, I::Close},
            {"close"},
            P::Closed},
        Row{"crash_of_an_idle_window_keeps_it", {I::Gone}, {}, P::Open},
        // Late inputs from a finished close change nothing.
        Row{"answer_without_a_close_is_ignored",
            {I::TakesOver, I::Finished, I::Timeout},
            {},
            P::Open},
        Row{"nothing_after_closed",
            {I::Close, I::Declines, I::Close, I::Gone, I::Finished},
            {"timer 250", "ask", "stop", "close"},
            P::Closed}),
    [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

TEST(CloseWatch, UsesTheDefaultAnswerTime) {
  Recorder effects;
  WindowCloseWatch watch(effects);
  watch.close_requested();
  // The timer is the first entry because the watch starts it before it asks the page.
  EXPECT_EQ(effects.log.front(), "timer " + std::to_string(kCloseAnswerTimeout.count()));
}

}  // namespace
}  // namespace orvelle::platform
