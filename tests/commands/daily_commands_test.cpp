// Daily notes and the daily-note template through the command layer.
#include "commands/vault_command_fixture.h"

namespace orvelle::commands {
namespace {

namespace fs = std::filesystem;

using testing::Reply;

// Registers the daily commands only; a test has to activate the vault itself before its first
// call.
class DailyCommandsTest : public testing::VaultCommandTest {
 protected:
  DailyCommandsTest() { register_daily_commands(registry_); }
  // Writes the setting straight into the shared config. The lock is a local, so it is released on
  // return, before the next command runs.
  void set_title_format(const std::string& format) {
    auto config = state_.config.lock();
    ASSERT_TRUE(config.ok());
    (*config)->daily_title_format = format;
  }
  nlohmann::json vault_args() const { return {{"vaultPath", vault_.string()}}; }
  fs::path template_file() const { return vault_ / ".orvelle" / "daily-template.md"; }
};

// The file name comes from the date, while the title follows the format in force when the note is
// made: "us" turns 2025-03-05 into 03/05/2025.
TEST_F(DailyCommandsTest, CreatesOneNotePerDayTitledFromTheSettings) {
  activate(vault_);
  set_title_format("us");
  Reply first = call("create_daily_note", {{"vaultPath", vault_.string()}, {"date", "2025-03-05"}});
  ASSERT_TRUE(first.ok) << first.text;
  EXPECT_EQ(first.json()["path"], (vault_ / "Daily" / "2025-03-05.md").string());
  EXPECT_EQ(first.json()["meta"]["title"], "03/05/2025");
  EXPECT_EQ(first.json()["preview"], "");

  // The format changes between the two calls to show that the second one finds the existing note:
  // the id is the same and the title has not become 2025-03-05.
  set_title_format("iso");
  Reply again = call("create_daily_note", {{"vaultPath", vault_.string()}, {"date", "2025-03-05"}});
  ASSERT_TRUE(again.ok) << again.text;
  EXPECT_EQ(again.json()["meta"]["id"], first.json()["meta"]["id"]);
  EXPECT_EQ(again.json()["meta"]["title"], "03/05/2025");

  Reply today = call("create_daily_note", vault_args());
  ASSERT_TRUE(today.ok) << today.text;
  // A null date means the same as a left-out one, the current day, so both calls must end at one
  // note.
  Reply today_again =
      call("create_daily_note", {{"vaultPath", vault_.string()}, {"date", nullptr}});
  EXPECT_EQ(today_again.json()["meta"]["id"], today.json()["meta"]["id"]);

  Reply bad = call("create_daily_note", {{"vaultPath", vault_.string()}, {"date", "30.03.2025"}});
  EXPECT_FALSE(bad.ok);
  // rfind with position 0 matches a prefix only, which leaves the rest of the message open.
  EXPECT_EQ(bad.text.rfind("Invalid date: ", 0), 0u) << bad.text;
  Reply unknown = call("create_daily_note", {{"vaultPath", (root_ / "other").string()}});
  EXPECT_EQ(unknown.text, "Unknown vault");
}

// Takes one template through its states: none, saved, refused on a stale expectation, used for a
// note, switched off. The steps build on the file left by those before, so their order matters.
TEST_F(DailyCommandsTest, TemplateIsSetReadAndUsed) {
  activate(vault_);
  Reply none = call("get_daily_note_template", vault_args());
  ASSERT_TRUE(none.ok) << none.text;
  // Without a template raw is null, not an empty string, and that null is what the first save
  // passes as expectedTemplate.
  EXPECT_EQ(none.text, R"({"raw":null,"content":"","enabled":false})");

  Reply saved = call("set_daily_note_template", {{"vaultPath", vault_.string()},
                                                 {"template", "# {{title}}\n{{date}}\n"},
                                                 {"expectedTemplate", nullptr}});
  ASSERT_TRUE(saved.ok) << saved.text;
  EXPECT_EQ(saved.json()["enabled"], true);
  // Still expects no template although one was just saved, and the mismatch stops the write.
  Reply stale =
      call("set_daily_note_template",
           {{"vaultPath", vault_.string()}, {"template", "other"}, {"expectedTemplate", nullptr}});
  EXPECT_EQ(stale.text,
            "Daily template changed on disk. Reload it before saving; your draft was not written.");

  set_title_format("iso");
  Reply note = call("create_daily_note", {{"vaultPath", vault_.string()}, {"date", "2025-04-01"}});
  ASSERT_TRUE(note.ok) << note.text;
  const std::string text = testing::read_file(vault_ / "Daily" / "2025-04-01.md");
  // The search starts at offset 4 to skip the opening "---\n" and find the closing one; 4 more
  // characters lead past it to the body. Under "iso" the title and the date read the same.
  EXPECT_EQ(text.substr(text.find("---\n", 4) + 4), "# 2025-04-01\n2025-04-01\n");

  // A null template switches it off without losing its text, which still comes back as content.
  // The raw text from the save serves as the expected state, since the refused write changed
  // nothing.
  Reply off = call("set_daily_note_template", {{"vaultPath", vault_.string()},
                                               {"template", nullptr},
                                               {"expectedTemplate", saved.json()["raw"]}});
  ASSERT_TRUE(off.ok) << off.text;
  EXPECT_EQ(off.json()["enabled"], false);
  EXPECT_EQ(off.json()["content"], "# {{title}}\n{{date}}\n");
  Reply unknown = call("get_daily_note_template", {{"vaultPath", root_.string()}});
  EXPECT_EQ(unknown.text, "Unknown vault");
}

TEST_F(DailyCommandsTest, ImportCopiesTheChosenFileWithoutItsFrontmatter) {
  activate(vault_);
  const fs::path source = root_ / "outside" / "template.md";
  testing::write_file(source, "---\ntitle: t\n---\n## {{date}}\n");

  // An empty answer stands for a cancelled dialog: the command succeeds with null and creates no
  // template file.
  host_.answer_file_dialog(std::nullopt);
  Reply cancelled = call("import_daily_note_template", {{"vaultPath", vault_.string()},
                                                        {"title", "Import Markdown file…"},
                                                        {"expectedTemplate", nullptr}});
  ASSERT_TRUE(cancelled.ok) << cancelled.text;
  EXPECT_EQ(cancelled.text, "null");
  EXPECT_FALSE(fs::exists(template_file()));

  host_.answer_file_dialog(source.string());
  Reply imported = call("import_daily_note_template", {{"vaultPath", vault_.string()},
                                                       {"title", "Import Markdown file…"},
                                                       {"expectedTemplate", nullptr}});
  ASSERT_TRUE(imported.ok) << imported.text;
  // The frontmatter is dropped from the imported copy alone; the source file keeps its own.
  EXPECT_EQ(imported.json()["raw"], "## {{date}}\n");
  EXPECT_EQ(testing::read_file(template_file()), "## {{date}}\n");
  EXPECT_EQ(testing::read_file(source), "---\ntitle: t\n---\n## {{date}}\n");
  EXPECT_EQ(host_.dialog_titles().back(), "Import Markdown file…");

  // The byte ff cannot occur in UTF-8. expectedTemplate matches the stored template in this call,
  // so the encoding is what gets it refused.
  testing::write_file(source, "\xff\xfe");
  host_.answer_file_dialog(source.string());
  Reply bad =
      call("import_daily_note_template",
           {{"vaultPath", vault_.string()}, {"title", "t"}, {"expectedTemplate", "## {{date}}\n"}});
  EXPECT_EQ(bad.text, "Daily template must be UTF-8 text");
  // A stale view of the template is caught after the dialog.
  testing::write_file(source, "fresh");
  host_.answer_file_dialog(source.string());
  Reply stale =
      call("import_daily_note_template",
           {{"vaultPath", vault_.string()}, {"title", "t"}, {"expectedTemplate", nullptr}});
  // The null expectation no longer holds because the first import left a template, and that one
  // must survive.
  EXPECT_FALSE(stale.ok);
  EXPECT_EQ(testing::read_file(template_file()), "## {{date}}\n");
}

}  // namespace
}  // namespace orvelle::commands
