/*
 * Runs numbered tasks on a few threads that share one atomic counter, and raises the nice value of
 * a background thread.
 */
#include "base/parallel.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace orvelle::base {

Status for_each_parallel(size_t count, size_t threads, const std::function<Status(size_t)>& task) {
  // One slot per index, written by the worker that took that index, so no lock is needed. The
  // pool's threads are joined at the end of the block below, before the slots are read.
  std::vector<std::optional<Error>> failures(count);
  std::atomic<size_t> next{0};
  std::atomic<bool> stop{false};
  auto work = [&] {
    while (!stop.load()) {
      const size_t index = next.fetch_add(1);
      if (index >= count) return;
      Status done = task(index);
      if (!done.ok()) {
        failures[index] = done.take_error();
        stop = true;
      }
    }
  };
  {
    std::vector<std::jthread> pool;
    const size_t wanted = std::min(count, threads);
    if (wanted > 1) {
      for (size_t t = 0; t < wanted; ++t) {
        try {
          pool.emplace_back(work);
        } catch (const std::system_error&) {
          break;  // too few threads available
        }
      }
    }
    // The caller works when at most one thread is wanted, or when thread creation stopped early.
    if (pool.empty() || pool.size() < wanted) work();
  }
  for (std::optional<Error>& failure : failures) {
    if (failure) return std::move(*failure);
  }
  return {};
}

void lower_thread_priority(int niceness) {
  const auto thread = static_cast<id_t>(::gettid());
  // A nice value can itself be -1, so errno, cleared first, tells failure apart.
  errno = 0;
  const int current = ::getpriority(PRIO_PROCESS, thread);
  if (errno != 0 || current >= niceness) return;
  (void)::setpriority(PRIO_PROCESS, thread, niceness);
}

}  // namespace orvelle::base
