#pragma once
// Runs each asynchronous command on a thread of its own pool. A command may block for a long
// time on a vault lock, so the pool grows instead of letting one blocked task starve the rest;
// idle threads are kept for a while to avoid a thread start per command.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace orvelle::base {

class CommandExecutor {
 public:
  struct Options {
    // Above this many threads, tasks wait in a queue.
    size_t max_threads = 256;
    // Idle threads kept ready; a thread finishing a task beyond this number ends.
    size_t max_idle = 4;
    // An idle thread ends after waiting this long for work.
    std::chrono::milliseconds idle_timeout = std::chrono::seconds(30);
    // How long destruction waits for running and queued tasks.
    std::chrono::milliseconds shutdown_timeout = std::chrono::seconds(5);
  };

  CommandExecutor();
  explicit CommandExecutor(Options options);
  CommandExecutor(const CommandExecutor&) = delete;
  CommandExecutor& operator=(const CommandExecutor&) = delete;

  // Stops accepting tasks, lets the workers finish what is running and queued for up to
  // shutdown_timeout, and joins them. Workers still busy after that are detached with a
  // warning; they keep the pool's shared state alive, so they never touch freed memory, and
  // the process may exit under them.
  ~CommandExecutor();

  // Runs `task` soon on a pool thread; nothing waits for it. Exceptions it throws are logged
  // under "app_lib::commands". Tasks spawned after destruction began are dropped with a warning.
  void spawn(std::function<void()> task);

  // Live worker threads (busy and idle), for diagnostics and tests.
  size_t thread_count() const;
  // Worker threads waiting for work.
  size_t idle_count() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace orvelle::base
