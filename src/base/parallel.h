#pragma once
// A small pool for a known number of independent tasks.

#include <cstddef>
#include <functional>

#include "base/result.h"

namespace orvelle::base {

// Runs `task(0)` to `task(count - 1)` on up to `threads` threads, each taking the next index not
// yet taken, so a slow task leaves the rest to the others. The first failure in index order is
// the result, and no task starts after a failure. When the system gives fewer threads than asked,
// the calling thread takes tasks too.
Status for_each_parallel(size_t count, size_t threads, const std::function<Status(size_t)>& task);

// Raises the calling thread's nice value to `niceness` for background work (threads it starts
// take it too); never lowers it, and does nothing when the system refuses.
void lower_thread_priority(int niceness);

}  // namespace orvelle::base
