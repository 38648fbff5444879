// Tag counts, quick access and the editor's style, icon and attachment commands.
#include "commands/vault_command_fixture.h"

namespace orvelle::commands {
namespace {

namespace fs = std::filesystem;

using testing::Reply;

// Activates nothing by itself, so each test chooses which vaults are active and which are merely
// saved.
class TagCommandsTest : public testing::VaultCommandTest {};

// Compares the raw JSON, which fixes both the pair layout and the order. "b" is used by two notes
// and "a" by one, so "b" leads although the alphabet would put it last.
TEST_F(TagCommandsTest, TagsAreCountedMostUsedFirst) {
  activate(vault_);
  write_note("one.md", "---\ntags:\n- b\n- a\n---\n# one\n");
  write_note("two.md", "---\ntags:\n- b\n---\n# two\n");
  Reply tags = call("get_all_tags");
  ASSERT_TRUE(tags.ok) << tags.text;
  EXPECT_EQ(tags.text, "[[\"b\",2],[\"a\",1]]");
}

// Adding, listing and removing name their vault and work on a saved one that is not active.
// Reordering takes no vault path and applies to the active vault.
TEST_F(TagCommandsTest, QuickAccessOnASavedVaultAndReorderOnTheActiveOne) {
  fs::path other = root_ / "other";
  fs::create_directories(other / ".orvelle");
  testing::write_file(other / "q.md", testing::note_text("q", "Q", "# Q"));
  activate(vault_);
  save_vault(other);

  ASSERT_TRUE(
      call("add_quick_access", {{"vaultPath", other.string()}, {"noteRelative", "q.md"}}).ok);
  Reply rows = call("get_quick_access", {{"vaultPath", other.string()}});
  ASSERT_TRUE(rows.ok) << rows.text;
  ASSERT_EQ(rows.json().size(), 1u);
  EXPECT_EQ(rows.json()[0]["path"], (other / "q.md").string());

  write_note("a.md", testing::note_text("a", "A", "# A"));
  // Nothing was added to this vault before, so the given list itself becomes the quick access.
  // "missing.md" is accepted here without an error and is passed over when the rows are built.
  ASSERT_TRUE(call("reorder_quick_access", {{"paths", {"missing.md", "a.md"}}}).ok);
  Reply active_rows = call("get_quick_access", {{"vaultPath", vault_.string()}});
  ASSERT_TRUE(active_rows.ok) << active_rows.text;
  ASSERT_EQ(active_rows.json().size(), 1u) << "an entry naming no note gives no row";
  EXPECT_EQ(active_rows.json()[0]["relative_path"], "a.md");

  // `root_` holds both vaults but is not in the config, so it is refused.
  Reply unknown =
      call("add_quick_access", {{"vaultPath", root_.string()}, {"noteRelative", "q.md"}});
  EXPECT_EQ(unknown.text, "Unknown vault");
  ASSERT_TRUE(
      call("remove_quick_access", {{"vaultPath", other.string()}, {"noteRelative", "q.md"}}).ok);
  EXPECT_TRUE(call("get_quick_access", {{"vaultPath", other.string()}}).json().empty());
}

TEST_F(TagCommandsTest, StylesIconsAndAttachments) {
  activate(vault_);
  Reply style = call("set_tag_style", {{"vaultPath", vault_.string()},
                                       {"tag", "work"},
                                       {"change", {{"kind", "color"}, {"value", "#FF0000"}}}});
  ASSERT_TRUE(style.ok) << style.text;
  // The colour is stored in lower case whatever the caller sent, and the later listing returns
  // that stored form.
  EXPECT_EQ(style.json()["color"], "#ff0000");
  Reply styles = call("get_tag_styles", {{"vaultPath", vault_.string()}});
  ASSERT_TRUE(styles.ok) << styles.text;
  EXPECT_EQ(styles.json()["work"]["color"], "#ff0000");

  // The image bytes travel as a JSON array of numbers.
  Reply saved =
      call("save_image",
           {{"vaultPath", vault_.string()}, {"name", "pic.png"}, {"data", {137, 80, 78, 71}}});
  ASSERT_TRUE(saved.ok) << saved.text;
  // The answer is a bare JSON string holding a path relative to the vault. The prefix check
  // matters for the next line too: joining an absolute path to `vault_` would replace it and look
  // somewhere else.
  const std::string reference = saved.json();
  EXPECT_TRUE(reference.starts_with(".orvelle/attachments/")) << reference;
  EXPECT_TRUE(fs::exists(vault_ / reference));

  fs::create_directories(vault_ / "Work");
  // The reference returned by save_image is passed on unchanged as the icon, and the listing has
  // to give back the same string under the notebook's relative path.
  ASSERT_TRUE(call("set_notebook_icon", {{"vaultPath", vault_.string()},
                                         {"notebookRelative", "Work"},
                                         {"iconRelative", reference}})
                  .ok);
  EXPECT_EQ(call("get_notebook_icons", {{"vaultPath", vault_.string()}}).json()["Work"], reference);
  // A null icon removes the notebook's entry altogether, so the map ends up empty and does not
  // keep a key with a null value.
  ASSERT_TRUE(call("set_notebook_icon", {{"vaultPath", vault_.string()},
                                         {"notebookRelative", "Work"},
                                         {"iconRelative", nullptr}})
                  .ok);
  EXPECT_TRUE(call("get_notebook_icons", {{"vaultPath", vault_.string()}}).json().empty());
}

}  // namespace
}  // namespace orvelle::commands
