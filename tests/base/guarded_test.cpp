/*
 * Drives `Guarded<T>` through its two ways in: `with`, which runs a function on the value under
 * the lock, and `lock`, which hands out a guard wrapped in a result. Both report failure once the
 * value is poisoned, which happens when an exception leaves the code holding the lock. Error
 * results and normal guard release leave it usable, and `clear_poison` reopens a poisoned value.
 */
#include "base/guarded.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace orvelle::base {
namespace {

TEST(Guarded, WithReturnsValueAndVoidGivesStatus) {
  Guarded<std::vector<int>> values(std::vector<int>{1, 2});
  // A plain return value comes back wrapped in `Result`, while the void function below yields a
  // bare `Status`.
  Result<size_t> size = values.with([](std::vector<int>& v) { return v.size(); });
  ASSERT_TRUE(size.ok());
  EXPECT_EQ(*size, 2u);
  Status pushed = values.with([](std::vector<int>& v) { v.push_back(3); });
  EXPECT_TRUE(pushed.ok());
  auto guard = values.lock();
  ASSERT_TRUE(guard.ok());
  // The first star unwraps the `Result`, and the arrow then goes through the guard to the vector:
  // two initial items plus the pushed 3.
  EXPECT_EQ((*guard)->size(), 3u);
}

TEST(Guarded, ResultReturningFunctionIsNotNested) {
  Guarded<int> value(5);
  // The function's own `Result<int>` is passed through as it is, so one dereference reaches 5 * 2
  // = 10.
  Result<int> ok = value.with([](int& v) -> Result<int> { return v * 2; });
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok, 10);
  Status failed = value.with([](int&) -> Status { return make_error("Unknown vault"); });
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "Unknown vault");
  // An error answer is not a failure inside the lock.
  EXPECT_FALSE(value.poisoned());
}

TEST(Guarded, ReferenceResultIsCopiedOut) {
  Guarded<std::string> name(std::string("first"));
  Result<std::string> copy = name.with([](std::string& s) -> std::string& { return s; });
  ASSERT_TRUE(copy.ok());
  (void)name.with([](std::string& s) { s = "second"; });
  // The string was copied before the second call changed the guarded one, so no reference escapes
  // the lock.
  EXPECT_EQ(*copy, "first");
}

TEST(Guarded, ExceptionInsideWithPoisonsForEveryone) {
  Guarded<std::string> config(std::string("theme"));
  EXPECT_THROW(config.with([](std::string& s) {
    s += "-half";
    throw std::runtime_error("disk vanished");
  }),
               std::runtime_error);
  EXPECT_TRUE(config.poisoned());

  Result<std::string> read = config.with([](std::string& s) { return s; });
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error(), kPoisonedLock);
  auto guard = config.lock();
  ASSERT_FALSE(guard.ok());
  EXPECT_EQ(guard.error(), "poisoned lock: another task failed inside");
  // The lock itself was released: another thread is not blocked by it.
  std::thread other([&] { EXPECT_FALSE(config.lock().ok()); });
  other.join();
}

TEST(Guarded, GuardPoisonsOnlyWhenUnwinding) {
  Guarded<int> value(0);
  {
    auto guard = value.lock();
    ASSERT_TRUE(guard.ok());
    **guard = 1;
  }
  EXPECT_FALSE(value.poisoned());
  try {
    // Declared inside the `try`, so the guard is destroyed by unwinding before the handler runs.
    auto guard = value.lock();
    ASSERT_TRUE(guard.ok());
    throw std::logic_error("failed while holding");
  } catch (const std::logic_error&) {
  }
  EXPECT_TRUE(value.poisoned());
}

TEST(Guarded, GuardTakenDuringUnwindingDoesNotPoison) {
  // A destructor that runs during unwinding may take the lock and release it normally.
  Guarded<int> value(0);
  // The destructor runs with an exception already in flight, so a guard must tell an exception
  // thrown since it was taken from one that was there before.
  struct Cleanup {
    Guarded<int>& value;
    ~Cleanup() {
      auto guard = value.lock();
      if (guard.ok()) **guard = 7;
    }
  };
  try {
    Cleanup cleanup{value};
    throw std::runtime_error("elsewhere");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(value.poisoned());
  // Reading 7 proves the destructor did get the lock.
  EXPECT_EQ(*value.with([](int& v) { return v; }), 7);
}

TEST(Guarded, SerialisesConcurrentChanges) {
  Guarded<int> counter(0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) (void)counter.with([](int& c) { ++c; });
    });
  }
  for (auto& thread : threads) thread.join();
  // 8 threads * 10000 increments; a lost update would leave less than 80000.
  EXPECT_EQ(*counter.with([](int& c) { return c; }), 80000);
}

TEST(Guarded, ConstAccessAndClearPoison) {
  Guarded<int> value(3);
  const Guarded<int>& view = value;
  EXPECT_EQ(*view.with([](const int& v) { return v + 1; }), 4);
  // Throwing an `int` shows that poisoning does not depend on `std::exception`.
  EXPECT_THROW(value.with([](int&) { throw 1; }), int);
  EXPECT_FALSE(view.lock().ok());
  value.clear_poison();
  EXPECT_TRUE(view.lock().ok());
}

}  // namespace
}  // namespace orvelle::base
