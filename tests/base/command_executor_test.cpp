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

TEST(CommandExecutor, DestructionRunsQueuedTasks) {
  std::atomic<int> ran{0};
  {
    CommandExecutor::Options options;
    options.max_threads = 1;
    CommandExecutor executor(options);
    for (int i = 0; i < 5; ++i) {
      executor.spawn([&] {
        std::this_thread::sleep_for(2ms);
        ++ran;
      });
    }
  }
  EXPECT_EQ(ran.load(), 5);
}

TEST(CommandExecutor, DestructionDoesNotHangOnAStuckTask) {
  auto release = std::make_shared<Latch>(1);
  auto start = std::chrono::steady_clock::now();
  {
    CommandExecutor::Options options;
    options.shutdown_timeout = 100ms;
    CommandExecutor executor(options);
    Latch started(1);
    executor.spawn([&started, release] {
      started.count_down();
      release->wait_for(5s);
    });
    ASSERT_TRUE(started.wait_for(5s));
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  // Let the detached worker finish so the process exits cleanly.
  release->count_down();
  std::this_thread::sleep_for(50ms);
}

}  // namespace
}  // namespace orvelle::base
