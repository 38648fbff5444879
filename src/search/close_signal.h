#pragma once
// Raised once an index has released its folder. Reopening a vault waits for it, so two writers
// never work on one index folder.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace orvelle::search {

class CloseSignal {
 public:
  bool raised() const {
    std::lock_guard lock(mutex_);
    return raised_;
  }

  // Waits at most `timeout`; true once the signal is raised.
  bool wait_for(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [this] { return raised_; });
  }

  // Runs `release` under the signal's lock, then raises the signal and wakes every waiter, so a
  // waiter that sees the signal also sees the folder released.
  template <class Release>
  void raise_after(Release&& release) {
    {
      std::lock_guard lock(mutex_);
      release();
      raised_ = true;
    }
    changed_.notify_all();
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool raised_ = false;
};

}  // namespace orvelle::search
