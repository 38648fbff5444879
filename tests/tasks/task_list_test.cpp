#include "tasks/task_list.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "vault/temp_vault.h"

namespace orvelle::tasks {
namespace {

namespace fs = std::filesystem;
using vault::testing::TempVault;

TEST(TaskList, OneNoteKeepsThePathAsGiven) {
  TempVault vault;
  vault.write("Work/plan.md", "---\ntitle: Plan\n---\n- [ ] a\n---\n- [x] b\n");
  const std::string given = (vault.root() / "Work" / "." / "plan.md").string();
  auto tasks = note_tasks(vault.root(), given);
  ASSERT_TRUE(tasks.ok()) << tasks.error();
  ASSERT_EQ(tasks->size(), 2u);
  EXPECT_EQ((*tasks)[0].note_path, given);
  EXPECT_EQ((*tasks)[0].note_title, "Plan");
  EXPECT_EQ((*tasks)[1].line, 2u);

  vault.write(".orvelle/trash/x.md", "- [ ] trashed\n");
  EXPECT_EQ(note_tasks(vault.root(), (vault.root() / ".orvelle/trash/x.md").string()).error(),
            "Path must stay inside the active vault");
  vault.write("a.txt", "- [ ] x\n");
  EXPECT_EQ(note_tasks(vault.root(), (vault.root() / "a.txt").string()).error(),
            "Note path must point to a Markdown file");
}

TEST(TaskList, WholeVaultSkipsWhatIsNoNote) {
  TempVault vault;
  vault.write("keep.md", "---\ntags: [x]\n- [ ] in frontmatter\n---\n- [ ] kept\n");
  vault.write("deep/er/nested-note.md", "- [x] nested\n");
  vault.write("Loud.md", "[x\n* [X] loud\n");
  vault.write("plain.md", "---\ntitle: [a]\n---\n- [-] no\n- [ x] no\n[\n");
  vault.write(".orvelle/trash/t.md", "- [ ] trashed\n");
  vault.write(".hidden/h.md", "- [ ] hidden\n");
  vault.write("node_modules/m.md", "- [ ] module\n");
  vault.write("assets/a.md", "- [ ] asset\n");
  vault.write("Upper.MD", "- [ ] upper\n");
  vault.write("bad.md", "- [ ] \xff bad\n");
  vault.write(vault.outside() / "out.md", "- [ ] outside\n");
  fs::create_symlink(vault.outside() / "out.md", vault.root() / "link.md");

  auto tasks = vault_tasks(vault.root());
  std::vector<std::string> texts;
  for (const auto& task : tasks) texts.push_back(task.text);
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts, (std::vector<std::string>{"kept", "loud", "nested"}));
  for (const auto& task : tasks) {
    if (task.text == "nested") {
      EXPECT_EQ(task.note_title, "nested note");
      EXPECT_EQ(task.note_path, (vault.root() / "deep/er/nested-note.md").string());
    }
  }
  EXPECT_TRUE(vault_tasks(vault.root() / "missing").empty());
}

TEST(TaskList, JsonKeysInRecordOrder) {
  records::TaskItem task{"/v/n.md", "N \"q\"", 3, "- [ ] x !low", "x", false, std::nullopt, "low"};
  const std::string json = tasks_json({task, task});
  EXPECT_EQ(json.substr(0, json.find('}') + 1),
            R"([{"note_path":"/v/n.md","note_title":"N \"q\"","line":3,"raw_line":"- [ ] x !low",)"
            R"("text":"x","completed":false,"due":null,"priority":"low"})");
  EXPECT_EQ(nlohmann::json::parse(json).size(), 2u);
  EXPECT_EQ(tasks_json({}), "[]");
}

}  // namespace
}  // namespace orvelle::tasks
