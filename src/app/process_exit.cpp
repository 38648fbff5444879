/*
 * Winds the process down in a fixed order: watchers, executors, the write gate, then the logs and
 * _exit. Sources of new work go first, so the later waits face a shrinking amount of it. Both
 * deadlines are points in time, so a slow early step uses up the time of those after it.
 */
#include "app/process_exit.h"

#include <unistd.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "base/log.h"

namespace orvelle::app {

namespace {
// Inside one second in all: running tasks get most of it, writes they started the rest.
constexpr auto kTasksBudget = std::chrono::milliseconds(700);
// Counted from the end of the loop too, not added to the first: tasks that take all 700 ms leave
// 200 ms for writes.
constexpr auto kWritesBudget = std::chrono::milliseconds(900);
}  // namespace

ExitDrain drain_for_exit(AppState& state, std::span<base::CommandExecutor* const> executors,
                         base::WriteGate& writes, ExitClock::time_point tasks_deadline,
                         ExitClock::time_point writes_deadline) {
  ExitDrain drain;
  // Taken out under the lock and dropped outside it, as pruning does.
  std::map<std::string, std::shared_ptr<watcher::VaultWatcher>> watchers;
  (void)state.watchers.with([&](auto& map) { watchers.swap(map); });
  watchers.clear();

  // All of them stop taking work before any is waited for.
  for (base::CommandExecutor* executor : executors) drain.dropped_tasks += executor->shutdown();
  // One deadline serves all executors, so the waits do not add up.
  for (base::CommandExecutor* executor : executors) {
    if (!executor->wait_until_stopped(tasks_deadline)) drain.tasks_ended = false;
  }
  // Closed after the wait above, which gives running tasks the chance to finish their writes.
  drain.writes_in_flight = writes.close(writes_deadline);
  return drain;
}

void end_process_after_event_loop(int exit_code, ExitClock::time_point loop_ended, AppState& state,
                                  std::span<base::CommandExecutor* const> executors) {
  auto log = base::logger("app_lib");
  ExitDrain drain = drain_for_exit(state, executors, base::WriteGate::process(),
                                   loop_ended + kTasksBudget, loop_ended + kWritesBudget);
  if (drain.dropped_tasks > 0) {
    log->info("{} queued command task(s) were not started at exit", drain.dropped_tasks);
  }
  if (!drain.tasks_ended) log->warn("Command tasks were still running at exit");
  if (drain.writes_in_flight > 0) {
    log->warn("{} file write(s) were still in flight at exit", drain.writes_in_flight);
  }
  const auto took =
      std::chrono::duration_cast<std::chrono::milliseconds>(ExitClock::now() - loop_ended);
  log->info("Exiting with code {} {} ms after the event loop ended", exit_code, took.count());
  // _exit flushes no stdio buffers, so it is done by hand, loggers first because their output may
  // land in a C stream.
  spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& logger) { logger->flush(); });
  std::fflush(nullptr);
  ::_exit(exit_code);
}

}  // namespace orvelle::app
