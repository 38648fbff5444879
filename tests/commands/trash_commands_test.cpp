// Deleting into the trash, listing, restoring and removing for good, through the dispatcher.
#include "commands/vault_command_fixture.h"

namespace orvelle::commands {
namespace {

namespace fs = std::filesystem;

using testing::Reply;

class TrashCommandsTest : public testing::VaultCommandTest {
 protected:
  TrashCommandsTest() { activate(vault_); }

  // Adds the active vault's path to a copy of the arguments. An empty `{}` arrives as a null JSON
  // value, which the index operator turns into an object, so commands without other arguments work
  // too.
  nlohmann::json with_vault(nlohmann::json args) {
    args["vaultPath"] = vault_.string();
    return args;
  }
};

// The note leaves from Ideas but comes back at the top of the vault: a null destination means the
// vault folder, not the notebook it was deleted from.
TEST_F(TrashCommandsTest, DeleteListRestore) {
  fs::path note = write_note("Ideas/n.md", testing::note_text("n", "N", "# N"));
  ASSERT_TRUE(call("delete_note", with_vault({{"path", note.string()}})).ok);
  EXPECT_FALSE(fs::exists(note));

  Reply trash = call("get_trash");
  ASSERT_TRUE(trash.ok) << trash.text;
  auto listing = trash.json();
  // The listing is parsed with its key order kept, so this checks that "notes" is written first.
  EXPECT_EQ(listing.begin().key(), "notes");
  ASSERT_EQ(listing["notes"].size(), 1u);
  const std::string trashed = listing["notes"][0]["path"];

  Reply restored =
      call("restore_note", with_vault({{"trashPath", trashed}, {"destNotebook", nullptr}}));
  ASSERT_TRUE(restored.ok) << restored.text;
  EXPECT_EQ(restored.json(), (vault_ / "n.md").string());
  EXPECT_TRUE(fs::exists(vault_ / "n.md"));
  EXPECT_TRUE(host_.events().empty()) << "trash commands emit no events of their own";
}

// A note of the same name takes the old place while the first is in the trash. The refused restore
// must keep both the trashed file and the newer note, and the permanent delete that follows shows
// that the failure does not block later commands.
TEST_F(TrashCommandsTest, RestoringOntoAnExistingNameFailsAndTheNextCommandProceeds) {
  fs::path note = write_note("n.md", testing::note_text("n", "N", "# N"));
  ASSERT_TRUE(call("delete_note", with_vault({{"path", note.string()}})).ok);
  write_note("n.md", testing::note_text("n2", "N", "# new N"));
  const std::string trashed = call("get_trash").json()["notes"][0]["path"];

  Reply refused = call("restore_note", with_vault({{"trashPath", trashed}}));
  EXPECT_FALSE(refused.ok);
  EXPECT_TRUE(fs::exists(trashed));
  EXPECT_NE(testing::read_file(vault_ / "n.md").find("new N"), std::string::npos);
  Reply deleted = call("permanent_delete", with_vault({{"path", trashed}}));
  EXPECT_TRUE(deleted.ok) << deleted.text;
  EXPECT_FALSE(fs::exists(trashed));
}

// A notebook moves as one entry with everything below it. The restore gets only the trash path,
// and the folder returns under its old name with the nested note in place.
TEST_F(TrashCommandsTest, NotebooksGoAndComeBack) {
  write_note("Work/Sub/a.md", "# a\n");
  ASSERT_TRUE(call("delete_notebook", with_vault({{"path", (vault_ / "Work").string()}})).ok);
  EXPECT_FALSE(fs::exists(vault_ / "Work"));
  auto listing = call("get_trash").json();
  ASSERT_EQ(listing["notebooks"].size(), 1u);
  EXPECT_EQ(listing["notebooks"][0]["name"], "Work");
  Reply restored =
      call("restore_notebook", with_vault({{"trashPath", listing["notebooks"][0]["path"]}}));
  ASSERT_TRUE(restored.ok) << restored.text;
  EXPECT_TRUE(fs::exists(vault_ / "Work" / "Sub" / "a.md"));
}

TEST_F(TrashCommandsTest, AnUnknownVaultTouchesNothing) {
  fs::path note = write_note("n.md", "# n\n");
  ASSERT_TRUE(call("delete_note", with_vault({{"path", note.string()}})).ok);
  const std::string trashed = call("get_trash").json()["notes"][0]["path"];
  // The same folder with a slash added. Vault paths are matched as spelled, so neither destructive
  // command accepts it.
  const std::string elsewhere = vault_.string() + "/";
  EXPECT_EQ(call("empty_trash", {{"vaultPath", elsewhere}}).text, "Unknown vault");
  EXPECT_EQ(call("permanent_delete", {{"vaultPath", elsewhere}, {"path", trashed}}).text,
            "Unknown vault");
  // Checked before the valid call below, which is the one that may remove the file.
  EXPECT_TRUE(fs::exists(trashed));
  ASSERT_TRUE(call("empty_trash", with_vault({})).ok);
  EXPECT_FALSE(fs::exists(trashed));
}

}  // namespace
}  // namespace orvelle::commands
