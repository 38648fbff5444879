#include "base/log.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

namespace orvelle::base {
namespace {

TEST(Logger, OneInstancePerTargetEvenWhenRacing) {
  std::vector<std::shared_ptr<spdlog::logger>> seen(16);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&seen, i] { seen[i] = logger("app_lib::test::race"); });
  }
  for (auto& thread : threads) thread.join();
  for (const auto& each : seen) EXPECT_EQ(each.get(), seen.front().get());
  EXPECT_EQ(seen.front()->name(), "app_lib::test::race");
  EXPECT_NE(logger("app_lib::test::other").get(), seen.front().get());
  // Reachable through spdlog as well, for code that looks loggers up by name.
  EXPECT_EQ(spdlog::get("app_lib::test::race").get(), seen.front().get());
}

}  // namespace
}  // namespace orvelle::base
