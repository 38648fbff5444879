#include "base/command_executor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace orvelle::base {
namespace {

using namespace std::chrono_literals;

// A countdown the tasks wait on; the deadline keeps a broken pool from hanging the suite.
class Latch {
 public:
  explicit Latch(int count) : count_(count) {}
  void count_down() {
    std::lock_guard lock(mutex_);
    if (--count_ <= 0) cv_.notify_all();
  }
  bool wait_for(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return count_ <= 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int count_;
};

TEST(CommandExecutor, GrowsSoBlockedTasksDoNotStarveOthers) {
  // Each task blocks until all have started, which only works when they all run at once.
  constexpr int kTasks = 64;
  CommandExecutor executor;
  Latch started(kTasks);
  Latch finished(kTasks);
  std::atomic<int> all_met{0};
  for (int i = 0; i < kTasks; ++i) {
    executor.spawn([&] {
      started.count_down();
      if (started.wait_for(10s)) ++all_met;
      finished.count_down();
    });
  }
  ASSERT_TRUE(finished.wait_for(20s));
  EXPECT_EQ(all_met.load(), kTasks);
}

TEST(CommandExecutor, QueuesBeyondTheThreadCap) {
  CommandExecutor::Options options;
  options.max_threads = 2;
  CommandExecutor executor(options);
  std::atomic<int> running{0};
  std::atomic<int> worst{0};
  Latch done(10);
  for (int i = 0; i < 10; ++i) {
    executor.spawn([&] {
      int now = ++running;
      worst = std::max(worst.load(), now);
      std::this_thread::sleep_for(5ms);
      --running;
      done.count_down();
    });
  }
  ASSERT_TRUE(done.wait_for(10s));
  EXPECT_LE(worst.load(), 2);
  EXPECT_LE(executor.thread_count(), 2u);
}

TEST(CommandExecutor, ThrowingTaskIsLoggedAndPoolKeepsWorking) {
  CommandExecutor executor;
  Latch done(2);
  executor.spawn([&] {
    done.count_down();
    throw std::runtime_error("command failed");
  });
  executor.spawn([&] {
    done.count_down();
    throw 42;
  });
  ASSERT_TRUE(done.wait_for(5s));
  Latch after(1);
  executor.spawn([&] { after.count_down(); });
  EXPECT_TRUE(after.wait_for(5s));
}

TEST(CommandExecutor, ReusesAndReapsIdleThreads) {
  CommandExecutor::Options options;
  options.max_idle = 2;
  options.idle_timeout = 100ms;
  CommandExecutor executor(options);
  Latch started(6);
  Latch release(1);
  for (int i = 0; i < 6; ++i) {
    executor.spawn([&] {
      started.count_down();
      release.wait_for(10s);
    });
  }
  ASSERT_TRUE(started.wait_for(10s));
  EXPECT_EQ(executor.thread_count(), 6u);
  release.count_down();
  // Beyond max_idle, finished threads end at once; the rest end after the idle timeout.
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (executor.thread_count() > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(executor.thread_count(), 0u);
}

TEST(CommandExecutor, IdleThreadPicksUpNextTask) {
  CommandExecutor executor;
  for (int round = 0; round < 20; ++round) {
    Latch done(1);
    executor.spawn([&] { done.count_down(); });
    ASSERT_TRUE(done.wait_for(5s));
    // Wait for the worker to go idle, then check the next task does not start another.
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (executor.idle_count() == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
  }
  EXPECT_EQ(executor.thread_count(), 1u);
}

// Once destruction has begun no queued task starts, and the running one is waited for instead
// of being left behind with the pool's state.
TEST(CommandExecutor, DestructionStartsNoQueuedTaskAndWaitsForTheRunningOne) {
  Latch started(1);
  std::atomic<bool> destruction_seen{false};
  std::atomic<bool> running_done{false};
  std::atomic<int> queued_ran{0};
  auto running_state = std::make_shared<int>(0);
  CommandExecutor::Options options;
  options.max_threads = 1;
  auto executor = std::make_unique<CommandExecutor>(options);
  CommandExecutor* pool = executor.get();
  executor->spawn([&, running_state] {
    started.count_down();
    // Holds the only worker until destruction has begun, which shows as a refused task: a
    // refused task is released at once, a queued one is kept.
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < give_up) {
      auto probe = std::make_shared<int>(0);
      pool->spawn([probe, &queued_ran] { ++queued_ran; });
      if (probe.use_count() == 1) {
        destruction_seen = true;
        break;
      }
      std::this_thread::sleep_for(1ms);
    }
    running_done = true;
  });
  ASSERT_TRUE(started.wait_for(10s));
  for (int i = 0; i < 3; ++i) executor->spawn([&] { ++queued_ran; });

  Latch destroyed(1);
  std::thread destroyer([&] {
    executor.reset();
    destroyed.count_down();
  });
  ASSERT_TRUE(destroyed.wait_for(30s));  // generous: the running task gives up after 20 s
  destroyer.join();
  EXPECT_TRUE(destruction_seen);
  EXPECT_EQ(queued_ran.load(), 0);
  EXPECT_TRUE(running_done);
  EXPECT_EQ(running_state.use_count(), 1) << "the running task outlived the executor";
}

// The owner that cannot wait long: shutdown drops what is queued at once, and waiting for the
// running task ends at the deadline without abandoning it; it is joined once it ends.
TEST(CommandExecutor, ShutdownDropsTheQueueAndWaitsForRunningTasksUntilTheDeadline) {
  Latch started(1);
  Latch release(1);
  std::atomic<int> queued_ran{0};
  auto running_state = std::make_shared<int>(0);
  auto queued_state = std::make_shared<int>(0);
  CommandExecutor::Options options;
  options.max_threads = 1;
  CommandExecutor executor(options);  // destroyed first: it waits for the task using the above
  executor.spawn([&, running_state] {
    started.count_down();
    release.wait_for(20s);
  });
  ASSERT_TRUE(started.wait_for(10s));
  executor.spawn([&, queued_state] { ++queued_ran; });
  executor.spawn([&] { ++queued_ran; });

  EXPECT_EQ(executor.shutdown(), 2u);
  EXPECT_EQ(queued_state.use_count(), 1) << "a dropped task's state is released at once";
  auto late_state = std::make_shared<int>(0);
  executor.spawn([&, late_state] { ++queued_ran; });
  EXPECT_EQ(late_state.use_count(), 1) << "a task spawned after shutdown is refused";

  // The running task is blocked until released, so this wait can only end at its deadline.
  EXPECT_FALSE(executor.wait_until_stopped(std::chrono::steady_clock::now() + 20ms));
  EXPECT_EQ(executor.thread_count(), 1u);
  EXPECT_EQ(running_state.use_count(), 2);

  release.count_down();
  EXPECT_TRUE(executor.wait_until_stopped(std::chrono::steady_clock::now() + 20s));
  EXPECT_EQ(executor.thread_count(), 0u);
  EXPECT_EQ(running_state.use_count(), 1);
  EXPECT_EQ(queued_ran.load(), 0);
}

}  // namespace
}  // namespace orvelle::base
