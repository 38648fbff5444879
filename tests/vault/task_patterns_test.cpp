/*
 * Runs the three task patterns over texts that must match, with their expected captures, and texts
 * that must not. One case type serves both the due-date and the priority tests, since each checks
 * a single capture. A last test calls the task-line pattern from eight threads at once.
 */
#include "vault/task_patterns.h"

#include <gtest/gtest.h>

#include <thread>

namespace orvelle::vault {
namespace {

struct TaskCase {
  std::string line;
  std::optional<std::string> box;
  std::string text;
};

class TaskLineTest : public ::testing::TestWithParam<TaskCase> {};

TEST_P(TaskLineTest, Matches) {
  auto match = task_line_pattern().find(GetParam().line);
  ASSERT_EQ(match.has_value(), GetParam().box.has_value()) << GetParam().line;
  // Both sides agree by now, so no match means no expected box either, and reading it below would
  // be undefined.
  if (!match) return;
  // Groups are numbered from the first capture, not the whole match: 0 is the character in the
  // box, 1 the trimmed text.
  EXPECT_EQ(*match->groups[0], *GetParam().box);
  EXPECT_EQ(*match->groups[1], GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, TaskLineTest,
    ::testing::Values(
        TaskCase{"- [x] Buy milk !high due:2025-01-31", "x", "Buy milk !high due:2025-01-31"},
        TaskCase{"  * [X]  spaced out   ", "X", "spaced out"}, TaskCase{"- [ ] open", " ", "open"},
        TaskCase{"\u3000- [ ]\u00a0wide", " ", "wide"}, TaskCase{"-[ ] glued", std::nullopt, ""},
        TaskCase{"- [ ]glued", std::nullopt, ""}, TaskCase{"- [y] other", std::nullopt, ""},
        TaskCase{"- [ ] ", std::nullopt, ""}, TaskCase{"+ [ ] plus", std::nullopt, ""},
        TaskCase{"- [ ] a\n", " ", "a"}));

struct CaptureCase {
  std::string text;
  std::optional<std::string> capture;
};

class DueDateTest : public ::testing::TestWithParam<CaptureCase> {};
TEST_P(DueDateTest, Captures) {
  auto match = due_date_pattern().find(GetParam().text);
  ASSERT_EQ(match.has_value(), GetParam().capture.has_value()) << GetParam().text;
  if (match) {
    EXPECT_EQ(*match->groups[0], *GetParam().capture);
  }
}
// The date must stand on its own: a letter before "due" or a further digit after the day prevents
// a match, while a full stop does not.
INSTANTIATE_TEST_SUITE_P(Texts, DueDateTest,
                         ::testing::Values(CaptureCase{"x due:2025-01-31", "2025-01-31"},
                                           CaptureCase{"due:2025-01-31.", "2025-01-31"},
                                           CaptureCase{"overdue:2025-01-31", std::nullopt},
                                           CaptureCase{"due:2025-01-311", std::nullopt},
                                           CaptureCase{"due:2025-1-31", std::nullopt}));

class PriorityTest : public ::testing::TestWithParam<CaptureCase> {};
TEST_P(PriorityTest, Captures) {
  auto match = priority_pattern().find(GetParam().text);
  ASSERT_EQ(match.has_value(), GetParam().capture.has_value()) << GetParam().text;
  if (match) {
    EXPECT_EQ(*match->groups[0], *GetParam().capture);
  }
}
// Captures keep the case of the input. The word must end with the priority, so "!higher" fails
// while "!low." passes.
INSTANTIATE_TEST_SUITE_P(
    Texts, PriorityTest,
    ::testing::Values(CaptureCase{"milk !high due", "high"}, CaptureCase{"!HIGH", "HIGH"},
                      CaptureCase{"a !Med", "Med"}, CaptureCase{"a !medium", "medium"},
                      CaptureCase{"x!high", std::nullopt}, CaptureCase{"a !higher", std::nullopt},
                      CaptureCase{"a !low.", "low"}));

TEST(TaskPatterns, SharedAcrossThreads) {
  std::vector<std::thread> threads;
  std::atomic<int> matched{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 500; ++i) {
        const std::string line = "- [x] item " + std::to_string(i);
        auto m = task_line_pattern().find(line);
        // Each thread compares with its own number, so a capture mixed up between threads would
        // lower the total.
        if (m && *m->groups[1] == "item " + std::to_string(i)) ++matched;
      }
    });
  }
  // Joining first makes the total final and ends the threads' use of the locals they capture by
  // reference.
  for (auto& t : threads) t.join();
  EXPECT_EQ(matched.load(), 8 * 500);
}

}  // namespace
}  // namespace orvelle::vault
