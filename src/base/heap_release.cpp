#include "base/heap_release.h"

#include <malloc.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <system_error>
#include <utility>

#include "base/log.h"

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
  // Its own name: it would keep the one of the thread that asked first (a worker that looks
  // ended once its own name is gone, say) for the life of the process.
  pthread_setname_np(pthread_self(), "heap-release");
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

namespace {

// The process's resident megabytes, or a negative number when unknown.
double resident_megabytes() {
  std::FILE* file = std::fopen("/proc/self/statm", "r");
  if (file == nullptr) return -1;
  unsigned long size = 0;
  unsigned long resident = 0;
  const int read = std::fscanf(file, "%lu %lu", &size, &resident);
  std::fclose(file);
  if (read != 2) return -1;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / 1048576.0;
}

void release_heap() {
  // With the command trace on, each release says what it cost and what it gave back.
  static const bool traced = [] {
    const char* flag = std::getenv("ORVELLE_TRACE");
    return flag != nullptr && std::string_view(flag) == "1";
  }();
  if (!traced) {
    ::malloc_trim(0);
    return;
  }
  const double before = resident_megabytes();
  const auto started = std::chrono::steady_clock::now();
  ::malloc_trim(0);
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  logger("app_lib::trace")
      ->warn("heap release {:.1f} ms, resident {:.0f} MB to {:.0f} MB", ms, before,
             resident_megabytes());
}

}  // namespace

DelayedHeapRelease& heap_release() {
  // Kept until exit without being joined there: a waiting release must not delay quitting.
  static auto* const release = new DelayedHeapRelease(
      std::chrono::seconds(1), release_heap, {std::chrono::seconds(3), std::chrono::seconds(10)});
  return *release;
}

}  // namespace orvelle::base
