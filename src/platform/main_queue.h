#pragma once
// The one ordered queue of work for the main loop, and the events on their way to the pages.
//
// Work and events run on the main loop in the order they were queued, from whatever thread.
// Events queued one after another with nothing between them go to the pages together, as one
// batch (one script call for a page instead of one each): a page spent far longer taking each
// event's call than handling the event. While a page still runs an earlier batch, the last batch
// in the queue waits and keeps gathering; anything queued behind it sends it first, so an event
// never overtakes an answer, nor an answer an event.

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvelle::platform {

// One event as a page gets it: its name and its payload's JSON text, each already written as a
// JavaScript string literal, and the window it is for (none: every window).
struct QueuedEvent {
  std::optional<std::string> label;
  std::string name_literal;
  std::string payload_literal;
};

// Events that go to the pages in one call each, in the order emitted.
struct EventBatch {
  std::vector<QueuedEvent> events;
  std::size_t bytes = 0;  // the literals' sizes, what one call carries
};

// A batch stops taking events at this size, so one call does not hold a page long.
inline constexpr std::size_t kEventBatchBytes = std::size_t{2} << 20;

// How long the last batch waits for a page that has not finished the one before.
inline constexpr std::chrono::milliseconds kEventHoldLimit{200};

class MainQueue {
 public:
  struct Hooks {
    // Schedules drain() on the main loop, later; called at most once until drain() returns.
    std::function<void()> wake;
    // Schedules hold_over() after `delay` on the main loop.
    std::function<void(std::chrono::milliseconds delay)> wake_after;
    std::function<std::chrono::steady_clock::time_point()> now;
  };
  // Main thread: sends a batch to the pages. Answers true while a page still runs an earlier one.
  using Deliver = std::function<void(EventBatch)>;
  using PagesBusy = std::function<bool()>;

  explicit MainQueue(Hooks hooks, std::size_t batch_bytes = kEventBatchBytes,
                     std::chrono::milliseconds hold_limit = kEventHoldLimit);

  // Set once, on the main thread, before any event is emitted.
  void set_pages(Deliver deliver, PagesBusy busy);

  // Any thread; never waits for the main loop.
  void post(std::function<void()> work);
  void emit(std::optional<std::string> label, std::string_view name, std::string_view payload_json);

  // Main thread: runs what was queued when it began. Answers true when more is queued and it
  // wants to be called again at once.
  bool drain();
  // Main thread: a page finished a batch, so a waiting one may go.
  void page_ready();
  // Main thread: the hold's time is up.
  void hold_over();

 private:
  struct Item {
    std::function<void()> work;  // or, when empty:
    std::shared_ptr<EventBatch> batch;
  };

  Hooks hooks_;
  std::size_t batch_bytes_;
  std::chrono::milliseconds hold_limit_;
  Deliver deliver_;
  PagesBusy busy_;

  std::mutex mutex_;
  std::deque<Item> items_;
  bool scheduled_ = false;  // a drain is on its way
  bool held_ = false;       // the last item is a batch waiting for a page
  std::optional<std::chrono::steady_clock::time_point> hold_began_;
  bool hold_timer_ = false;

  void wake_locked();
};

// The process's queue, run by the GTK main loop (never destroyed: work left at exit never runs).
MainQueue& main_queue();

}  // namespace orvelle::platform
