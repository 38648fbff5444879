#pragma once
// Unbounded queue from the notifier's reader thread to the watcher thread. The reader must never
// wait on the watcher (which may wait a long time for the vault write lock), or the kernel's
// event queue would overflow.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

#include "search/watcher/watch_event.h"

namespace orvelle::watcher {

class WatchChannel {
 public:
  enum class Received { Message, TimedOut, Closed };

  void push(WatchMessage message) {
    {
      std::lock_guard lock(mutex_);
      if (closed_) return;
      queue_.push_back(std::move(message));
    }
    ready_.notify_one();
  }

  // Waits for the next message until `deadline` (none: without limit). Messages already queued
  // are still delivered after close; Closed comes once the queue is empty.
  Received receive(WatchMessage& out,
                   std::optional<std::chrono::steady_clock::time_point> deadline) {
    std::unique_lock lock(mutex_);
    auto ready = [this] { return !queue_.empty() || closed_; };
    if (deadline.has_value()) {
      if (!ready_.wait_until(lock, *deadline, ready)) return Received::TimedOut;
    } else {
      ready_.wait(lock, ready);
    }
    if (queue_.empty()) return Received::Closed;
    out = std::move(queue_.front());
    queue_.pop_front();
    return Received::Message;
  }

  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    ready_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<WatchMessage> queue_;
  bool closed_ = false;
};

}  // namespace orvelle::watcher
