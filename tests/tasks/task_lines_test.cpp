/*
 * Pins down which lines count as tasks and what is read from them: text without its tokens, state,
 * due date and priority. A table feeds one line at a time to parse_tasks as a whole body; two
 * further tests cover how a body is cut into lines, on which the reported line numbers and raw
 * text rest. Those numbers are what an edit later uses to find its line again.
 */
#include "tasks/task_lines.h"

#include <gtest/gtest.h>

namespace orvelle::tasks {
namespace {

// When task is false the remaining fields are not compared, so such cases leave them at their
// defaults.
struct LineCase {
  LineCase(std::string line_, bool task_, std::string text_, bool completed_ = false,
           std::optional<std::string> due_ = std::nullopt,
           std::optional<std::string> priority_ = std::nullopt)
      : line(std::move(line_)),
        task(task_),
        text(std::move(text_)),
        completed(completed_),
        due(std::move(due_)),
        priority(std::move(priority_)) {}
  std::string line;
  bool task;
  std::string text;
  bool completed;
  std::optional<std::string> due;
  std::optional<std::string> priority;
};

class TaskLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(TaskLine, Parses) {
  const LineCase& c = GetParam();
  auto tasks = parse_tasks("/v/n.md", "N", c.line);
  ASSERT_EQ(tasks.size(), c.task ? 1u : 0u) << c.line;
  if (!c.task) return;
  EXPECT_EQ(tasks[0].text, c.text) << c.line;
  EXPECT_EQ(tasks[0].completed, c.completed) << c.line;
  EXPECT_EQ(tasks[0].due, c.due) << c.line;
  EXPECT_EQ(tasks[0].priority, c.priority) << c.line;
  // The raw line keeps everything the text drops, tokens and outer blanks included.
  EXPECT_EQ(tasks[0].raw_line, c.line);
}

// After the box there must be a blank and at least one more character: "- [ ] " is no task, while
// "- [ ]  " with two blanks is one with empty text. Of two dates the first is reported, yet both
// leave the text. A token of the wrong shape, such as "due:2025-3-05" or "!medx", stays in the
// text as ordinary words.
INSTANTIATE_TEST_SUITE_P(
    Lines, TaskLine,
    ::testing::Values(
        LineCase{"- [ ] Buy milk due:2025-03-05 !high", true, "Buy milk", false, "2025-03-05",
                 "high"},
        LineCase{"* [X] Send report", true, "Send report", true},
        LineCase{"  - [x] nested", true, "nested", true}, LineCase{"- [ ]", false, ""},
        LineCase{"- [ ] ", false, ""}, LineCase{"- [ ]  ", true, ""},
        LineCase{"-  [ ] x", false, ""}, LineCase{"+ [ ] x", false, ""},
        LineCase{"1. [ ] x", false, ""}, LineCase{"- [-] x", false, ""},
        LineCase{"> - [ ] quoted", false, ""},
        LineCase{"- [ ] Call !MEDIUM", true, "Call", false, std::nullopt, "med"},
        LineCase{"- [ ] mail!high", true, "mail!high"}, LineCase{"- [ ] x !medx", true, "x !medx"},
        LineCase{"- [ ] a due:2025-3-05", true, "a due:2025-3-05"},
        LineCase{"- [ ] a due:2025-13-40", true, "a", false, "2025-13-40"},
        LineCase{"- [ ] a due:2025-01-01 b due:2025-02-02", true, "a b", false, "2025-01-01"},
        LineCase{"- [ ] call (due:2025-04-01)", true, "call ()", false, "2025-04-01"},
        // Unicode white space and digits count as such.
        LineCase{"\u3000-\u00a0[ ]\u2003wide\u2003\u2003gap\u00a0!low", true, "wide gap", false,
                 std::nullopt, "low"},
        // ASCII white space is the tab to the carriage return and the blank; the controls
        // beside them are text.
        LineCase{"- [ ] a\t\v\fb\x08\x0e\x1f" "c\u0085d\u00a0e \r f", true,
                 "a b\x08\x0e\x1f" "c d e f"},
        LineCase{"- [ ] x due:\u0662\u0660\u0662\u0665-\u0660\u0661-\u0660\u0662", true, "x", false,
                 "\u0662\u0660\u0662\u0665-\u0660\u0661-\u0660\u0662"},
        LineCase{"- [ ] !high due:2025-01-01", true, "", false, "2025-01-01", "high"}));

TEST(TaskLines, NumbersLinesOfTheBodyWithCrLfAlike) {
  const std::string lf = "intro\n- [ ] one\n\n```\n- [x] fenced\n```\n- [ ] last\n";
  std::string crlf;
  for (char c : lf) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  for (const std::string& body : {lf, crlf}) {
    auto tasks = parse_tasks("p", "T", body);
    ASSERT_EQ(tasks.size(), 3u);
    EXPECT_EQ(tasks[0].line, 1u);
    EXPECT_EQ(tasks[1].line, 4u);
    EXPECT_EQ(tasks[2].line, 6u);
    // In the CRLF pass the carriage return belongs to the line end, so the raw line is the same in
    // both.
    EXPECT_EQ(tasks[2].raw_line, "- [ ] last");
    EXPECT_EQ(tasks[0].note_path, "p");
    EXPECT_EQ(tasks[0].note_title, "T");
  }
}

TEST(TaskLines, LoneCarriageReturnStaysInTheLine) {
  auto lines = split_body_lines("a\rb\nc\r\n\nd");
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].text, "a\rb");
  EXPECT_EQ(lines[1].text, "c");
  // Offsets are bytes into the body: "a\rb" and its line feed fill 0 to 3, so the second line
  // begins at 4.
  EXPECT_EQ(lines[1].begin, 4u);
  EXPECT_EQ(lines[2].text, "");
  EXPECT_EQ(lines[3].text, "d");
  // An empty body has no lines, and a line feed at the end closes the last line without opening
  // another.
  EXPECT_TRUE(split_body_lines("").empty());
  EXPECT_EQ(split_body_lines("x\n").size(), 1u);
}

}  // namespace
}  // namespace orvelle::tasks
