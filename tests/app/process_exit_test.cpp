/*
 * Runs drain_for_exit against live parts: a real vault watcher, two executors with one blocked and
 * one queued task each, and a write that has not finished. Both deadlines are 20 ms ahead while
 * the blocked tasks wait for up to 20 s, so the drain has to give up on them and report what is
 * left. Afterwards the test releases the tasks and the write, and checks that the queued tasks
 * never ran.
 */
#include "app/process_exit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "app/temp_folder.h"
#include "search/watcher/vault_watcher.h"

namespace orvelle::app {
namespace {

using namespace std::chrono_literals;

class Gate {
 public:
  // The lock ends before notify_all, so a woken waiter does not run straight into a held mutex.
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    cv_.notify_all();
  }
  bool wait_for(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // The predicate is tested before sleeping, so an open() that came first is not missed; the
    // result is false only if the gate is still shut at the timeout.
    return cv_.wait_for(lock, timeout, [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
};

class NoEvents final : public base::EventSink {
 public:
  void emit(std::string_view, std::string) override {}
};

class IdleWatcherHost final : public watcher::WatcherHost {
 public:
  explicit IdleWatcherHost(AppState& state) : state_(state) {}
  base::VaultLock::Guard acquire_write_lock() override { return state_.write_lock->acquire(); }
  bool maintenance_running() override { return false; }
  Status ensure_known_vault(const std::string&) override { return {}; }
  Result<std::shared_ptr<search::SearchIndex>> search_index_for_vault(const std::string&) override {
    // A successful Result holding a null pointer, not an error.
    return std::shared_ptr<search::SearchIndex>();
  }
  base::EventSink& events() override { return events_; }

 private:
  AppState& state_;
  NoEvents events_;
};

// Everything that could outlive the event loop is stopped in order: watchers dropped, queued
// tasks dropped, the running task waited for only until its deadline, and the write gate closed
// while a write is still in flight.
TEST(DrainForExit, StopsWatchersAndTasksAndClosesTheWriteGate) {
  testing::TempFolder vault;
  AppState state{records::AppConfig{}};
  auto started =
      watcher::start_vault_watcher(std::make_shared<IdleWatcherHost>(state), vault.root().string());
  ASSERT_TRUE(started.ok()) << started.error();
  std::shared_ptr<watcher::VaultWatcher> watcher(std::move(started).value());
  // Once the map takes the shared pointer the test keeps only this weak one, so expiry shows that
  // the last owner has let go.
  std::weak_ptr<watcher::VaultWatcher> watching = watcher;
  ASSERT_TRUE(
      state.watchers.with([&](auto& map) { map[vault.root().string()] = std::move(watcher); })
          .ok());

  // Declared before the pools, which are destroyed first and wait for the tasks using these.
  Gate running_started;
  Gate serial_started;
  Gate release;
  std::atomic<int> queued_ran{0};
  base::CommandExecutor pool(base::CommandExecutor::Options{.max_threads = 1});
  base::CommandExecutor serial(base::CommandExecutor::Options{.max_threads = 1});
  pool.spawn([&] {
    running_started.open();
    release.wait_for(20s);
  });
  // Without this wait the blocking task could still be queued at the drain and be counted among
  // the dropped ones.
  ASSERT_TRUE(running_started.wait_for(10s));
  pool.spawn([&] { ++queued_ran; });
  serial.spawn([&] {
    serial_started.open();
    release.wait_for(20s);
  });
  ASSERT_TRUE(serial_started.wait_for(10s));
  serial.spawn([&] { ++queued_ran; });

  base::WriteGate writes;
  std::optional<base::WriteGate::Pass> in_flight = writes.enter();
  base::CommandExecutor* const executors[] = {&pool, &serial};
  const auto soon = ExitClock::now() + 20ms;
  ExitDrain drain = drain_for_exit(state, executors, writes, soon, soon);

  EXPECT_TRUE(watching.expired()) << "the watcher was kept past the drain";
  EXPECT_TRUE(state.watchers.with([](auto& map) { return map.empty(); }).value());
  // One queued task from each executor, 1 + 1; the two running ones are not counted.
  EXPECT_EQ(drain.dropped_tasks, 2u);
  EXPECT_FALSE(drain.tasks_ended);
  EXPECT_EQ(drain.writes_in_flight, 1u);
  EXPECT_FALSE(writes.enter().has_value());

  release.open();
  in_flight.reset();
  EXPECT_TRUE(pool.wait_until_stopped(ExitClock::now() + 20s));
  EXPECT_TRUE(serial.wait_until_stopped(ExitClock::now() + 20s));
  EXPECT_EQ(queued_ran.load(), 0);
}

}  // namespace
}  // namespace orvelle::app
