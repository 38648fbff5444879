/*
 * Checks the edits of a single task line, first as pure text rewrites and then as changes to a
 * note on disk. The rewrites for checkbox, priority and due date run from tables, and the due
 * results are fed back through the task parser so that writer and reader agree on what a token is.
 * The file tests take line numbers and raw text from a parse of the note's body, hand both to
 * edit_task_line with a rewrite callback, and compare the whole file afterwards. A reference
 * therefore describes the note as last read, and the later tests cover stale references, edits
 * without effect and refused paths.
 */
#include "tasks/task_edit.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/time.h"
#include "tasks/task_lines.h"
#include "vault/frontmatter.h"
#include "vault/temp_vault.h"

namespace orvelle::tasks {
namespace {

namespace fs = std::filesystem;
using vault::testing::TempVault;

struct RewriteCase {
  std::string line;
  std::string expected;
};

class Checkbox : public ::testing::TestWithParam<std::tuple<RewriteCase, bool>> {};

TEST_P(Checkbox, Toggles) {
  const auto& [c, done] = GetParam();
  EXPECT_EQ(toggle_task_checkbox(c.line, done), c.expected);
}

// The first box is the one that counts: unticking "- [X] review [x] items" leaves the second "[x]"
// alone. Ticking a ticked box changes nothing, not even a capital X to a small one, and a line
// without a box comes back as it was.
INSTANTIATE_TEST_SUITE_P(
    Done, Checkbox,
    ::testing::Values(
        std::make_tuple(RewriteCase{"- [ ] a", "- [x] a"}, true),
        std::make_tuple(RewriteCase{"- [x] a", "- [x] a"}, true),
        std::make_tuple(RewriteCase{"- [X] a", "- [X] a"}, true),
        std::make_tuple(RewriteCase{"- [X] review [x] items", "- [ ] review [x] items"}, false),
        std::make_tuple(RewriteCase{"  * [x] deep", "  * [ ] deep"}, false),
        std::make_tuple(RewriteCase{"no box", "no box"}, true)));

class Priority
    : public ::testing::TestWithParam<std::tuple<RewriteCase, std::optional<std::string>>> {};

TEST_P(Priority, MovesTheTokenToTheEnd) {
  const auto& [c, priority] = GetParam();
  EXPECT_EQ(set_task_priority_in_line(c.line, priority), c.expected);
}

// Old tokens go in any letter case, however many there are, and the gap closes: "a !low b" becomes
// "a b" before "!high" is appended. "mail!high" is no token because it is glued to a word, so it
// stays and "!med" is added. Blanks at the end go even when there is no token to remove.
INSTANTIATE_TEST_SUITE_P(
    Tokens, Priority,
    ::testing::Values(
        std::make_tuple(RewriteCase{"- [ ] a !low b", "- [ ] a b !high"}, "high"),
        std::make_tuple(RewriteCase{"- [ ] a !HIGH !Medium", "- [ ] a"}, std::nullopt),
        std::make_tuple(RewriteCase{"- [ ] Pay rent   ", "- [ ] Pay rent"}, std::nullopt),
        std::make_tuple(RewriteCase{"- [ ] mail!high", "- [ ] mail!high !med"}, "med")));

class Due : public ::testing::TestWithParam<std::tuple<RewriteCase, std::optional<std::string>>> {};

TEST_P(Due, ReplacesEveryTokenTheListingReads) {
  const auto& [c, due] = GetParam();
  const std::string rewritten = set_task_due_in_line(c.line, due);
  EXPECT_EQ(rewritten, c.expected);
  // Whatever the old token was glued to, the listing now reports the new date.
  auto listed = parse_tasks("p", "t", rewritten);
  // Taking the date out of "- [ ] due:2025-01-01" leaves "- [ ]", which the parser does not list
  // as a task, so there is no entry to compare.
  if (!listed.empty()) {
    EXPECT_EQ(listed[0].due, due) << rewritten;
  }
}

// A token may follow punctuation, so "(due:2025-01-01)" leaves "()" and "a,due:2025-01-01 b"
// leaves "a, b". After a letter it is part of the word, which is why "overdue:2025-01-01"
// survives. The new date goes to the very end, behind an existing "!high", and clearing removes
// each date on the line, not just the first.
INSTANTIATE_TEST_SUITE_P(
    Tokens, Due,
    ::testing::Values(
        std::make_tuple(RewriteCase{"- [ ] Pay rent due:2025-01-01 !high",
                                    "- [ ] Pay rent !high due:2025-02-01"},
                        "2025-02-01"),
        std::make_tuple(RewriteCase{"- [ ] call (due:2025-01-01)", "- [ ] call () due:2025-03-03"},
                        "2025-03-03"),
        std::make_tuple(RewriteCase{"- [ ] a,due:2025-01-01 b", "- [ ] a, b due:2025-03-03"},
                        "2025-03-03"),
        std::make_tuple(RewriteCase{"- [ ] due:2025-01-01", "- [ ]"}, std::nullopt),
        std::make_tuple(RewriteCase{"- [ ] x due:2025-01-01 y due:2025-02-02", "- [ ] x y"},
                        std::nullopt),
        std::make_tuple(RewriteCase{"- [ ] overdue:2025-01-01",
                                    "- [ ] overdue:2025-01-01 due:2025-05-05"},
                        "2025-05-05")));

TEST(TaskValues, AreCheckedExactly) {
  EXPECT_EQ(*checked_priority(std::string("medium")), std::optional<std::string>("med"));
  EXPECT_EQ(*checked_priority(std::string("low")), std::optional<std::string>("low"));
  // No value, an empty string and the word "none" all mean clearing the priority: each is a
  // success that holds no value, not an error.
  for (auto none : {std::optional<std::string>(), std::optional<std::string>(""),
                    std::optional<std::string>("none")}) {
    EXPECT_EQ(*checked_priority(none), std::nullopt);
  }
  // Values passed in are matched by exact case, although tokens inside a line are read in any
  // case.
  EXPECT_EQ(checked_priority(std::string("High")).error(), "Invalid priority");
  // The check is on the shape of four, two and two digits, not on the calendar, so month 13 and
  // day 99 pass, as they do when a line is parsed.
  EXPECT_EQ(*checked_due(std::string("2025-13-99")), std::optional<std::string>("2025-13-99"));
  EXPECT_EQ(*checked_due(std::string("")), std::nullopt);
  for (const char* bad : {"2025-1-01", " 2025-01-01", "2025-01-01 ", "tomorrow"}) {
    EXPECT_EQ(checked_due(std::string(bad)).error(), "Invalid due date") << bad;
  }
}

class TaskEditTest : public ::testing::Test {
 protected:
  // The line counts from zero within the body, after any frontmatter, as parse_tasks reports it;
  // raw is the text the caller believes stands there.
  TaskLineRef ref(const fs::path& note, uint64_t line, std::string raw) const {
    return TaskLineRef{vault_.root(), note.string(), line, std::move(raw)};
  }
  // Expects text with bare line feeds; a "\r\n" already in it would come out as "\r\r\n".
  static std::string to_crlf(std::string_view text) {
    std::string out;
    for (char c : text) {
      if (c == '\n') out += '\r';
      out += c;
    }
    return out;
  }
  TempVault vault_;
};

// The `modified` value the edit wrote ("{M}" in the expected text), which must be an instant
// between `from` and now.
std::string stamped(const std::string& written, const std::string& expected, base::Instant from) {
  // The offset found in the expected text is used in the written one too. That holds because
  // everything before the mark has to be equal in both, and a difference there fails the caller's
  // comparison.
  const size_t mark = expected.find("{M}");
  if (mark == std::string::npos) return expected;
  // Stopping at a carriage return as well keeps it out of the value in CRLF notes. If no line end
  // follows, the value runs to the end of the text.
  const size_t end = written.find_first_of("\r\n", mark);
  const std::string value = written.substr(mark, end - mark);
  Result<base::Instant> at = base::parse_rfc3339(value);
  EXPECT_TRUE(at.ok()) << value;
  if (at.ok()) {
    // Whole seconds are compared, so a stamp written without a fraction still passes within the
    // second the edit began.
    EXPECT_GE(at->seconds, from.seconds) << value;
    EXPECT_LE(at->seconds, base::now().seconds) << value;
  }
  std::string out = expected;
  out.replace(mark, 3, value);
  return out;
}

TEST_F(TaskEditTest, ChangesOnlyTheLineAndTheModifiedTime) {
  struct Doc {
    const char* name;
    std::string text;
    std::string expected;  // after ticking "one" and moving the due date of "two"
  };
  // The body has its own "modified: no", which must survive, and ends without a newline, which
  // must not be added.
  const std::string body = "\n# T\n- [ ] one\nmiddle modified: no\n- [ ] two due:2025-01-01\nend";
  const std::string edited = "\n# T\n- [x] one\nmiddle modified: no\n- [ ] two due:2025-06-30\nend";
  // An existing date is replaced where it stands, losing its quotes, and a block without one gains
  // it as its last line. A note without a block gets none, and a block that cannot be parsed is
  // left alone while the task line is still edited.
  const std::vector<Doc> docs = {
      {"dated", "---\ntitle: T\nmodified: 2024-01-01T00:00:00+00:00\ntags: [a]\n---\n" + body,
       "---\ntitle: T\nmodified: {M}\ntags: [a]\n---\n" + edited},
      {"quoted_and_commented",
       "---\n# kept\ntitle: 'T'\nmodified: \"2024-01-01T00:00:00Z\"\n---\n" + body,
       "---\n# kept\ntitle: 'T'\nmodified: {M}\n---\n" + edited},
      {"undated", "---\ntitle: T\n---\n" + body, "---\ntitle: T\nmodified: {M}\n---\n" + edited},
      {"no_block", body, edited},
      {"unreadable_block", "---\ntitle: [open\n---\n" + body, "---\ntitle: [open\n---\n" + edited},
  };
  for (const Doc& doc : docs) {
    for (bool crlf : {false, true}) {
      const std::string text = crlf ? to_crlf(doc.text) : doc.text;
      const std::string expected = crlf ? to_crlf(doc.expected) : doc.expected;
      const fs::path note = vault_.write("n.md", text);
      const base::Instant from = base::now();
      auto tasks = parse_tasks("n", "T", vault::parse_note(text, "n.md").body);
      ASSERT_EQ(tasks.size(), 2u) << doc.name;
      auto done = edit_task_line(ref(note, tasks[0].line, tasks[0].raw_line),
                                 [](std::string_view l) { return toggle_task_checkbox(l, true); });
      ASSERT_TRUE(done.ok()) << done.error();
      EXPECT_EQ(*done, TaskEditOutcome::Written);
      // The note is read again because the first edit may have added a line to the frontmatter.
      // Numbers count within the body, so that does not shift them.
      auto again = parse_tasks("n", "T", vault::parse_note(TempVault::read(note), "n.md").body);
      ASSERT_EQ(again.size(), 2u) << doc.name;
      auto due = edit_task_line(
          ref(note, again[1].line, again[1].raw_line),
          [](std::string_view l) { return set_task_due_in_line(l, std::string("2025-06-30")); });
      ASSERT_TRUE(due.ok()) << due.error();
      const std::string written = TempVault::read(note);
      EXPECT_EQ(written, stamped(written, expected, from)) << doc.name << (crlf ? " crlf" : "");
      // No temporary file may be left behind in the vault by either edit.
      EXPECT_EQ(TempVault::temporary_files(vault_.root()), 0);
    }
  }
}

TEST_F(TaskEditTest, FindsTheLineByItsTextWhenItMoved) {
  const fs::path note = vault_.write("n.md", "a\nb\nc\n- [ ] same\nd\ne\nf\ng\nh\n- [ ] same\n");
  // Line 9 still holds the text: that one is edited.
  ASSERT_TRUE(edit_task_line(ref(note, 9, "- [ ] same"), [](std::string_view l) {
                return toggle_task_checkbox(l, true);
              }).ok());
  EXPECT_EQ(TempVault::read(note), "a\nb\nc\n- [ ] same\nd\ne\nf\ng\nh\n- [x] same\n");
  // Now it does not: the first line holding the text is.
  ASSERT_TRUE(edit_task_line(ref(note, 9, "- [ ] same"), [](std::string_view l) {
                return toggle_task_checkbox(l, true);
              }).ok());
  EXPECT_EQ(TempVault::read(note), "a\nb\nc\n- [x] same\nd\ne\nf\ng\nh\n- [x] same\n");

  auto missing = edit_task_line(ref(note, 3, "- [ ] gone"),
                                [](std::string_view l) { return toggle_task_checkbox(l, true); });
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), kTaskLineNotFound);
}

TEST_F(TaskEditTest, UnchangedLineIsNotWritten) {
  const fs::path note = vault_.write("n.md", "- [x] done\n");
  const auto before = fs::last_write_time(note);
  auto outcome = edit_task_line(ref(note, 0, "- [x] done"),
                                [](std::string_view l) { return toggle_task_checkbox(l, true); });
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  EXPECT_EQ(*outcome, TaskEditOutcome::Unchanged);
  // An equal file time shows that the file was not rewritten with the same bytes.
  EXPECT_EQ(fs::last_write_time(note), before);
}

TEST_F(TaskEditTest, RefusesNotesOutsideTheVault) {
  // Both files exist and hold the very line asked for, and the callbacks would change it, so the
  // errors below can come from the paths alone.
  vault_.write(".orvelle/trash/t.md", "- [ ] x\n");
  vault_.write("n.txt", "- [ ] x\n");
  auto trash = edit_task_line(ref(vault_.root() / ".orvelle/trash/t.md", 0, "- [ ] x"),
                              [](std::string_view l) { return std::string(l) + "!"; });
  ASSERT_FALSE(trash.ok());
  EXPECT_EQ(trash.error(), "Path must stay inside the active vault");
  auto text = edit_task_line(ref(vault_.root() / "n.txt", 0, "- [ ] x"),
                             [](std::string_view l) { return std::string(l) + "!"; });
  ASSERT_FALSE(text.ok());
  EXPECT_EQ(text.error(), "Note path must point to a Markdown file");
}

}  // namespace
}  // namespace orvelle::tasks
