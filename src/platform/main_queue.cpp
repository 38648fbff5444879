/*
 * Holds work and page events in one deque under a mutex, and empties it on the GLib main loop.
 * post and emit append from any thread and request a wake-up, which `scheduled_` reduces to one at
 * a time. drain takes items off one by one and runs them without the lock, so they may queue more.
 * A lone batch can be held while pages are busy; page_ready, the hold timer or an item queued
 * behind it then starts another drain.
 */
#include "platform/main_queue.h"

#include <glib.h>

#include "base/json_text.h"

namespace orvelle::platform {

namespace {

std::string string_literal(std::string_view text) {
  return base::json_text(nlohmann::json(std::string(text)));
}

}  // namespace

MainQueue::MainQueue(Hooks hooks, std::size_t batch_bytes, std::chrono::milliseconds hold_limit)
    : hooks_(std::move(hooks)), batch_bytes_(batch_bytes), hold_limit_(hold_limit) {}

void MainQueue::set_pages(Deliver deliver, PagesBusy busy) {
  std::lock_guard<std::mutex> lock(mutex_);
  deliver_ = std::move(deliver);
  busy_ = std::move(busy);
}

// Call with `mutex_` held. The hook runs under that lock, so it must only schedule the drain:
// calling drain directly would lock the mutex twice.
void MainQueue::wake_locked() {
  if (scheduled_) return;
  scheduled_ = true;
  hooks_.wake();
}

void MainQueue::post(std::function<void()> work) {
  std::lock_guard<std::mutex> lock(mutex_);
  items_.push_back(Item{std::move(work), nullptr});
  wake_locked();
}

void MainQueue::emit(std::optional<std::string> label, std::string_view name,
                     std::string_view payload_json) {
  // Written on the emitting thread: the main loop only joins the pieces.
  QueuedEvent event{std::move(label), string_literal(name), string_literal(payload_json)};
  const std::size_t bytes = event.name_literal.size() + event.payload_literal.size();
  std::lock_guard<std::mutex> lock(mutex_);
  // Joins the last batch only when nothing was queued after it.
  EventBatch* last = !items_.empty() ? items_.back().batch.get() : nullptr;
  // The limit is tested against a batch that exists, so an event larger than the limit still goes
  // out, in a batch of its own.
  if (last == nullptr || last->bytes + bytes > batch_bytes_) {
    items_.push_back(Item{nullptr, std::make_shared<EventBatch>()});
    last = items_.back().batch.get();
  }
  last->events.push_back(std::move(event));
  last->bytes += bytes;
  // A waiting batch that only grew needs no drain.
  if (!held_ || items_.size() > 1) wake_locked();
}

bool MainQueue::drain() {
  std::size_t budget = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Items queued while this drain runs are left for the next one, so work that posts more work
    // cannot keep the main loop here.
    budget = items_.size();
  }
  for (; budget > 0; --budget) {
    Item item;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (items_.empty()) break;
      if (items_.front().batch && items_.size() == 1 && busy_) {
        const auto now = hooks_.now();
        // Kept across drains until a batch leaves, so repeated checks do not extend the hold.
        // After 50 ms of a 200 ms limit, a new timer gets the remaining 150 ms.
        if (!hold_began_) hold_began_ = now;
        const auto waited =
            std::chrono::duration_cast<std::chrono::milliseconds>(now - *hold_began_);
        if (waited < hold_limit_ && busy_()) {
          held_ = true;
          if (!hold_timer_) {
            hold_timer_ = true;
            hooks_.wake_after(hold_limit_ - waited);
          }
          break;
        }
      }
      item = std::move(items_.front());
      items_.pop_front();
      held_ = false;
      if (item.batch) hold_began_.reset();
    }
    if (item.batch) {
      if (deliver_) deliver_(std::move(*item.batch));
    } else {
      item.work();
    }
  }
  // Emptiness is tested and `scheduled_` cleared under one lock: work posted to an empty queue is
  // either seen here or finds the flag clear and wakes the loop.
  std::lock_guard<std::mutex> lock(mutex_);
  if (items_.empty() || held_) {
    scheduled_ = false;
    return false;
  }
  return true;
}

void MainQueue::page_ready() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (held_) wake_locked();
}

// The timer is not cancelled when its batch leaves early, so it may fire during a later hold. That
// is harmless: the drain measures the wait anew and sets a timer for the rest.
void MainQueue::hold_over() {
  std::lock_guard<std::mutex> lock(mutex_);
  hold_timer_ = false;
  if (held_) wake_locked();
}

MainQueue& main_queue() {
  static MainQueue* const queue = new MainQueue(MainQueue::Hooks{
      .wake =
          [] {
            // Default priority instead of the lower idle one, so queued work does not wait for the
            // loop to run out of other events. While drain answers true the same source stays
            // installed.
            g_idle_add_full(
                G_PRIORITY_DEFAULT,
                [](gpointer) -> gboolean {
                  return main_queue().drain() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
                },
                nullptr, nullptr);
          },
      .wake_after =
          [](std::chrono::milliseconds delay) {
            g_timeout_add_full(
                G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()),
                [](gpointer) -> gboolean {
                  main_queue().hold_over();
                  return G_SOURCE_REMOVE;
                },
                nullptr, nullptr);
          },
      .now = [] { return std::chrono::steady_clock::now(); },
  });
  return *queue;
}

}  // namespace orvelle::platform
