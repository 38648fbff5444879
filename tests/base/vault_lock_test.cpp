/*
 * Tests a lock that serves blocked callers in arrival order and whose ownership lives in a movable
 * guard. Threads are queued behind a held guard, with the `waiting` count showing when each has
 * blocked, so the order is fixed before the first release. Other cases cover non-blocking
 * attempts, guard moves and exclusion between threads.
 */
#include "base/vault_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace orvelle::base {
namespace {

using namespace std::chrono_literals;

// Waits until `lock` has `count` blocked callers, so the test controls arrival order.
void wait_for_waiters(const VaultLock& lock, size_t count) {
  while (lock.waiting() < count) std::this_thread::sleep_for(1ms);
}

TEST(VaultLock, ServesWaitersInArrivalOrder) {
  auto lock = VaultLock::create();
  auto first = lock->acquire();
  std::mutex order_mutex;
  std::vector<int> order;
  std::vector<std::thread> threads;
  for (int i = 0; i < 6; ++i) {
    threads.emplace_back([&, i] {
      auto guard = lock->acquire();
      // This inner lock is dropped before `guard`, since locals are destroyed in reverse order, so
      // each index is recorded before the next waiter gets in.
      std::lock_guard hold(order_mutex);
      order.push_back(i);
    });
    // The next thread starts only once this one is queued; otherwise the scheduler would decide
    // the arrival order.
    wait_for_waiters(*lock, static_cast<size_t>(i) + 1);
  }
  first.release();
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
  EXPECT_FALSE(lock->is_held());
}

TEST(VaultLock, GuardMovesToAnotherThreadAndIsReleasedThere) {
  auto lock = VaultLock::create();
  auto guard = lock->acquire();
  EXPECT_TRUE(lock->is_held());
  std::atomic<bool> waiter_done{false};
  std::thread waiter([&] {
    auto mine = lock->acquire();
    waiter_done = true;
  });
  wait_for_waiters(*lock, 1);
  // The guard moves into the closure, and `mutable` lets the thread call `release` on it. A
  // `std::mutex` could not be used like this, as it must be unlocked by the thread that locked it.
  std::thread job([g = std::move(guard)]() mutable { g.release(); });
  job.join();
  // The join returns only if the release made on the other thread woke the waiter.
  waiter.join();
  EXPECT_TRUE(waiter_done);
  EXPECT_FALSE(lock->is_held());
}

TEST(VaultLock, TryAcquireFailsWhileHeldOrWhileSomeoneWaits) {
  auto lock = VaultLock::create();
  {
    auto got = lock->try_acquire();
    ASSERT_TRUE(got.has_value());
    EXPECT_FALSE(lock->try_acquire().has_value());
  }
  auto holder = lock->acquire();
  std::thread waiter([&] { auto g = lock->acquire(); });
  wait_for_waiters(*lock, 1);
  EXPECT_FALSE(lock->try_acquire().has_value());
  holder.release();
  waiter.join();
  // After the join the waiter's guard is gone too, so nobody holds or waits and the attempt
  // succeeds.
  EXPECT_TRUE(lock->try_acquire().has_value());
}

TEST(VaultLock, GuardKeepsLockAliveAndDoubleReleaseIsHarmless) {
  std::optional<VaultLock::Guard> guard;
  std::weak_ptr<VaultLock> weak;
  {
    auto lock = VaultLock::create();
    weak = lock;
    guard.emplace(lock->acquire());
  }
  EXPECT_TRUE(weak.expired());
  EXPECT_TRUE(guard->holds());
  guard->release();
  guard->release();
  EXPECT_FALSE(guard->holds());
}

TEST(VaultLock, MoveAssignReleasesTheOverwrittenGuard) {
  VaultLock a;
  VaultLock b;
  auto guard_a = a.acquire();
  auto guard_b = b.acquire();
  // `guard_a` gives up `a` before taking over `b`, which stays held throughout; without that
  // release, `a` would remain locked with no guard left to free it.
  guard_a = std::move(guard_b);
  EXPECT_FALSE(a.is_held());
  EXPECT_TRUE(b.is_held());
  guard_a.release();
  EXPECT_FALSE(b.is_held());
}

TEST(VaultLock, ExcludesConcurrentHolders) {
  auto lock = VaultLock::create();
  std::atomic<int> inside{0};
  std::atomic<int> worst{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 500; ++i) {
        auto guard = lock->acquire();
        // With one holder at a time the count goes from 0 to 1 and back, so a 2 here means two
        // threads overlapped.
        int now = ++inside;
        worst = std::max(worst.load(), now);
        --inside;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(worst.load(), 1);
}

}  // namespace
}  // namespace orvelle::base
