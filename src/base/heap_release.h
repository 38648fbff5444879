#pragma once
// The process's release of free heap back to the system (malloc_trim), put off and shared: a
// big answer and the buffers of its threads are freed only after the command returned (some by
// the window once it took the answer), background work frees what it held once it ends, and a
// burst of requests shares one release.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace orvelle::base {

// Runs `release` `delay` after the latest request, on a thread of its own, then once more after
// each of `follow_ups` in turn: what is freed a few seconds after the request (a fill's last
// step, a copy kept for a write, an answer the window let go late) is handed back too. A request
// starts the whole round again.
class DelayedHeapRelease {
 public:
  DelayedHeapRelease(std::chrono::milliseconds delay, std::function<void()> release,
                     std::vector<std::chrono::milliseconds> follow_ups = {});
  // A release still waiting is dropped; one running is waited for.
  ~DelayedHeapRelease();
  DelayedHeapRelease(const DelayedHeapRelease&) = delete;
  DelayedHeapRelease& operator=(const DelayedHeapRelease&) = delete;

  void request();
  // Releases run so far, and requests made so far.
  size_t releases() const;
  size_t requests() const;

 private:
  void run();

  const std::chrono::milliseconds delay_;
  const std::function<void()> release_;
  const std::vector<std::chrono::milliseconds> follow_ups_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::optional<std::chrono::steady_clock::time_point> due_;
  size_t next_follow_up_ = 0;  // the follow-up after the release that is due
  bool stopping_ = false;
  size_t releases_ = 0;
  size_t requests_ = 0;
  std::thread thread_;  // started by the first request
};

// The process's own: a second after the latest request, then 3 and 10 seconds after that.
DelayedHeapRelease& heap_release();

}  // namespace orvelle::base
