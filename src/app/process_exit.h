#pragma once
// The end of the process once the event loop has ended. Command tasks, watcher threads and index
// workers may still be busy then, and a normal teardown would destroy the state, the host and
// the shell under them; so the process drains what it can within a bound and ends with _exit,
// never running a destructor that a busy thread could still depend on.

#include <chrono>
#include <cstddef>
#include <span>

#include "app/app_state.h"
#include "base/command_executor.h"
#include "base/write_gate.h"

namespace orvelle::app {

using ExitClock = std::chrono::steady_clock;

// What was still going on when the process drained for its exit.
struct ExitDrain {
  size_t dropped_tasks = 0;     // queued command tasks that never started
  bool tasks_ended = true;      // every running command task ended before the deadline
  size_t writes_in_flight = 0;  // file writes still going at the deadline
};

// Drops every vault watcher (no new batch starts), stops every executor (queued tasks never
// start), waits for running tasks until `tasks_deadline`, then closes the write gate and waits
// for writes in flight until `writes_deadline`: a task cut after that is cut between writes.
ExitDrain drain_for_exit(AppState& state, std::span<base::CommandExecutor* const> executors,
                         base::WriteGate& writes, ExitClock::time_point tasks_deadline,
                         ExitClock::time_point writes_deadline);

// Drains within one second of `loop_ended`, logs what was left, flushes the logs and ends the
// process with `exit_code`.
[[noreturn]] void end_process_after_event_loop(int exit_code, ExitClock::time_point loop_ended,
                                               AppState& state,
                                               std::span<base::CommandExecutor* const> executors);

}  // namespace orvelle::app
