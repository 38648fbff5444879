#pragma once
// Runs each asynchronous command on a thread of its own pool. A command may block for a long
// time on a vault lock, so the pool grows instead of letting one blocked task starve the rest;
// idle threads are kept for a while to avoid a thread start per command.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace orvelle::base {

// Processors the calling thread may run on: its affinity mask, not the machine's count, so a
// process pinned to two of eight processors starts two workers, not eight.
[[nodiscard]] unsigned usable_processors();

class CommandExecutor {
 public:
  struct Options {
    // Above this many threads, tasks wait in a queue.
    size_t max_threads = 256;
    // Idle threads kept ready; a thread finishing a task beyond this number ends.
    size_t max_idle = 4;
    // An idle thread ends after waiting this long for work.
    std::chrono::milliseconds idle_timeout = std::chrono::seconds(30);
  };

  CommandExecutor();
  explicit CommandExecutor(Options options);
  CommandExecutor(const CommandExecutor&) = delete;
  CommandExecutor& operator=(const CommandExecutor&) = delete;

  // Shuts down, then waits for every running task and joins its thread, however long it takes:
  // a task left running could use what its owner destroys next. An owner that cannot wait
  // calls shutdown() and wait_until_stopped() with a deadline and ends the process instead.
  ~CommandExecutor();

  // Runs `task` soon on a pool thread; nothing waits for it. Exceptions it throws are logged
  // under "app_lib::commands". Tasks spawned after shutdown began are dropped with a warning.
  void spawn(std::function<void()> task);

  // Stops accepting tasks and drops the queued ones, which never start (their captured state is
  // released here, outside the lock); running tasks go on. Returns how many were dropped.
  // Calling it again does nothing more.
  size_t shutdown();

  // After shutdown(): waits until every worker has ended, or until `deadline`, and joins the
  // ended ones. True when no worker is left.
  bool wait_until_stopped(std::chrono::steady_clock::time_point deadline);

  // Live worker threads (busy and idle), for diagnostics and tests.
  size_t thread_count() const;
  // Worker threads waiting for work.
  size_t idle_count() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace orvelle::base
