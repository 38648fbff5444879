#include "base/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace orvelle::base {
namespace {

TEST(ForEachParallel, RunsEveryTaskOnceWhateverTheThreads) {
  for (size_t threads : {size_t{0}, size_t{1}, size_t{3}, size_t{64}}) {
    std::vector<std::atomic<int>> runs(40);
    Status done = for_each_parallel(runs.size(), threads, [&](size_t i) -> Status {
      ++runs[i];
      return {};
    });
    ASSERT_TRUE(done.ok()) << done.error();
    for (size_t i = 0; i < runs.size(); ++i) EXPECT_EQ(runs[i].load(), 1) << i << " " << threads;
  }
  EXPECT_TRUE(for_each_parallel(0, 4, [](size_t) -> Status { return make_error("never"); }).ok());
}

TEST(ForEachParallel, TheFirstFailureInIndexOrderIsTheResultAndStopsWhatIsLeft) {
  std::atomic<size_t> started{0};
  Status done = for_each_parallel(1000, 1, [&](size_t i) -> Status {
    ++started;
    if (i == 7) return make_error("seven");
    return {};
  });
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error(), "seven");
  EXPECT_EQ(started.load(), 8u);

  // Failures on several threads at once: the lowest index wins, not the first to finish. Every
  // task waits until all have started, so each of the four threads holds one.
  std::atomic<size_t> running{0};
  Status lowest = for_each_parallel(4, 4, [&](size_t i) -> Status {
    ++running;
    while (running.load() < 4) std::this_thread::yield();
    return i == 0 ? Status{} : make_error("task " + std::to_string(i));
  });
  ASSERT_FALSE(lowest.ok());
  EXPECT_EQ(lowest.error(), "task 1");
}

}  // namespace
}  // namespace orvelle::base
