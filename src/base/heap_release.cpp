#include "base/heap_release.h"

#include <malloc.h>

#include <system_error>
#include <utility>

namespace orvelle::base {

DelayedHeapRelease::DelayedHeapRelease(std::chrono::milliseconds delay,
                                       std::function<void()> release,
                                       std::vector<std::chrono::milliseconds> follow_ups)
    : delay_(delay), release_(std::move(release)), follow_ups_(std::move(follow_ups)) {}

DelayedHeapRelease::~DelayedHeapRelease() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void DelayedHeapRelease::request() {
  std::lock_guard lock(mutex_);
  ++requests_;
  due_ = std::chrono::steady_clock::now() + delay_;
  next_follow_up_ = 0;
  if (!thread_.joinable()) {
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      // Without a thread the memory is only kept longer.
      due_.reset();
    }
  }
  wake_.notify_all();
}

size_t DelayedHeapRelease::releases() const {
  std::lock_guard lock(mutex_);
  return releases_;
}

size_t DelayedHeapRelease::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void DelayedHeapRelease::run() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (!due_) {
      wake_.wait(lock);
      continue;
    }
    if (std::chrono::steady_clock::now() < *due_) {
      // A later request moves the time; the loop looks again.
      const auto due = *due_;
      wake_.wait_until(lock, due);
      continue;
    }
    due_.reset();
    lock.unlock();
    release_();
    lock.lock();
    ++releases_;
    // A request made while the release ran has set its own time and started the round again.
    if (!due_ && next_follow_up_ < follow_ups_.size()) {
      due_ = std::chrono::steady_clock::now() + follow_ups_[next_follow_up_++];
    }
  }
}

DelayedHeapRelease& heap_release() {
  // Kept until exit without being joined there: a waiting release must not delay quitting.
  static auto* const release = new DelayedHeapRelease(
      std::chrono::seconds(1), [] { ::malloc_trim(0); },
      {std::chrono::seconds(3), std::chrono::seconds(10)});
  return *release;
}

}  // namespace orvelle::base
