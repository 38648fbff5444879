// The task listing and edits through the command layer.
#include "commands/vault_command_fixture.h"
#include "commands/vault_runtime.h"

namespace orvelle::commands {
namespace {

namespace fs = std::filesystem;

using testing::Reply;

class TaskCommandsTest : public testing::VaultCommandTest {
 protected:
  // The base fixture registers the vault commands only. The task commands are added here, before
  // the first call() builds the dispatcher on this registry.
  TaskCommandsTest() { register_task_commands(registry_); }
  // Arguments shared by the edit commands; the caller adds the new value. `line` counts from 0,
  // and `raw` is the line as it now stands, without its line ending.
  nlohmann::json edit(const fs::path& note, uint64_t line, const std::string& raw) const {
    return {{"vaultPath", vault_.string()},
            {"notePath", note.string()},
            {"line", line},
            {"rawLine", raw}};
  }
};

TEST_F(TaskCommandsTest, ListsTheActiveVault) {
  Reply none = call("get_tasks", {{"notePath", nullptr}});
  EXPECT_EQ(none.text, "No active vault");
  activate(vault_);
  const fs::path note =
      write_note("n.md", testing::note_text("a", "N", "- [ ] one !high\ntext\n- [x] two"));
  write_note("m.md", "- [ ] other\n");
  Reply all = call("get_tasks", {{"notePath", nullptr}});
  ASSERT_TRUE(all.ok) << all.text;
  // Two tasks from n.md and one from m.md; the plain text line between the tasks is not listed.
  EXPECT_EQ(all.json().size(), 3u);
  Reply one = call("get_tasks", {{"notePath", note.string()}});
  ASSERT_TRUE(one.ok) << one.text;
  ASSERT_EQ(one.json().size(), 2u);
  EXPECT_EQ(one.json()[0]["priority"], "high");
  // Lines count from 0 at the start of the body, not of the file. The frontmatter takes eight
  // lines, so the second task is at index 10 in the file but is reported as 2.
  EXPECT_EQ(one.json()[1]["line"], 2);
  EXPECT_EQ(one.json()[1]["completed"], true);
  Reply outside = call("get_tasks", {{"notePath", (root_ / "x.md").string()}});
  EXPECT_FALSE(outside.ok);
}

// The whole-vault listing asks for the free heap to go back a moment later; one note's listing,
// answered on every tick, does not.
TEST_F(TaskCommandsTest, OnlyTheWholeVaultListingAsksForTheFreeHeapToBeReleased) {
  activate(vault_);
  const fs::path note = write_note("n.md", "- [ ] one\n");
  // Compared with a starting count and not with zero, because earlier listings in the same process
  // may have raised it.
  const size_t before = heap_release().requests();
  ASSERT_TRUE(call("get_tasks", {{"notePath", note.string()}}).ok);
  EXPECT_EQ(heap_release().requests(), before);
  ASSERT_TRUE(call("get_tasks", {{"notePath", nullptr}}).ok);
  EXPECT_EQ(heap_release().requests(), before + 1);
}

TEST_F(TaskCommandsTest, EditsRewriteTheLineOnDisk) {
  activate(vault_);
  const fs::path note = write_note("n.md", "# N\r\n- [ ] task due:2025-01-01\r\nrest\r\n");
  // The file uses CRLF, but the raw line is sent without the "\r". The edit must still match it
  // and leave all line endings as they were.
  nlohmann::json done = edit(note, 1, "- [ ] task due:2025-01-01");
  done["done"] = true;
  Reply ticked = call("set_task_done", done);
  ASSERT_TRUE(ticked.ok) << ticked.text;
  EXPECT_EQ(ticked.text, "null");
  EXPECT_EQ(testing::read_file(note), "# N\r\n- [x] task due:2025-01-01\r\nrest\r\n");

  // Each edit quotes the line as the one before left it: ticked first, then with the new date. The
  // order of the calls therefore matters.
  nlohmann::json due = edit(note, 1, "- [x] task due:2025-01-01");
  due["due"] = "2025-02-02";
  ASSERT_TRUE(call("set_task_due", due).ok);
  nlohmann::json priority = edit(note, 1, "- [x] task due:2025-02-02");
  priority["priority"] = "medium";
  ASSERT_TRUE(call("set_task_priority", priority).ok);
  EXPECT_EQ(testing::read_file(note), "# N\r\n- [x] task due:2025-02-02 !med\r\nrest\r\n");

  nlohmann::json gone = edit(note, 1, "- [ ] task due:2025-01-01");
  gone["done"] = false;
  EXPECT_EQ(call("set_task_done", gone).text, "Task line not found (note changed)");
}

// Every call carries a bad vault, so the error shows which check runs first. "2025-1-01" fails for
// its one-digit month; once the date is well formed, the same arguments get as far as the vault.
// Priorities are case-sensitive, so "High" is refused.
TEST_F(TaskCommandsTest, ValueIsCheckedBeforeTheVault) {
  activate(vault_);
  nlohmann::json due = edit(root_ / "n.md", 0, "- [ ] x");
  due["vaultPath"] = (root_ / "nowhere").string();
  due["due"] = "2025-1-01";
  EXPECT_EQ(call("set_task_due", due).text, "Invalid due date");
  due["due"] = "2025-01-01";
  EXPECT_EQ(call("set_task_due", due).text, "Unknown vault");
  nlohmann::json priority = edit(root_ / "n.md", 0, "- [ ] x");
  priority["vaultPath"] = (root_ / "nowhere").string();
  priority["priority"] = "High";
  EXPECT_EQ(call("set_task_priority", priority).text, "Invalid priority");
}

}  // namespace
}  // namespace orvelle::commands
