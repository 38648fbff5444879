#pragma once
// The helper's two worker threads. Shutting down waits a bounded time: a job still blocked on the
// application after that is left behind, and the process ends without it.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

#include "base/result.h"

namespace orvelle::mcp {

class WorkerPool {
 public:
  [[nodiscard]] static Result<std::unique_ptr<WorkerPool>> start(size_t threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void post(std::function<void()> job);

  // Takes no more jobs and waits up to `grace` for the queued and running ones. True when they
  // all ended and the threads were joined; false when some were left running.
  bool shutdown(std::chrono::milliseconds grace);

  struct State;

 private:
  explicit WorkerPool(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

}  // namespace orvelle::mcp
