// The attachment clean-up through the dispatcher: the vault check, the refusal while a sync or
// an import runs, and the reply shapes.
#include <gtest/gtest.h>

#include "commands/vault_command_fixture.h"

namespace orvelle::commands {
namespace {

namespace fs = std::filesystem;
using testing::Reply;
using testing::write_file;

// Runs the attachment clean-up commands against an active vault with one note and two attachments.
// The note shows used.png and nothing refers to lost.png, which makes lost.png the only orphan.
// The constructor lays this out afresh for each test, which then checks the replies and what is
// left on disk.
class AttachmentCommands : public testing::VaultCommandTest {
 protected:
  AttachmentCommands() {
    activate(vault_);
    write_file(vault_ / ".orvelle" / "attachments" / "lost.png", "12");
    write_file(vault_ / ".orvelle" / "attachments" / "used.png", "1");
    write_file(vault_ / "n.md", "![](.orvelle/attachments/used.png)");
  }
};

TEST_F(AttachmentCommands, ListsAndTrashesOrphans) {
  Reply listed = call("find_orphaned_attachments", {{"vaultPath", vault_.string()}});
  ASSERT_TRUE(listed.ok) << listed.text;
  // The size is the two bytes of "12".
  EXPECT_EQ(listed.text, R"([{"name":"lost.png","size":2}])");
  Reply trashed = call("trash_orphaned_attachments",
                       {{"vaultPath", vault_.string()}, {"names", {"lost.png", "used.png"}}});
  ASSERT_TRUE(trashed.ok) << trashed.text;
  // Two names were sent but one is counted: used.png is still shown by the note, so it stays
  // although the caller listed it.
  EXPECT_EQ(trashed.text, "1");
  EXPECT_TRUE(fs::exists(vault_ / ".orvelle" / "attachments" / "used.png"));
}

TEST_F(AttachmentCommands, RefusesWhileSyncOrImportRunsAndForUnknownVaults) {
  // Each flag is raised alone, so either one must be enough for the refusal.
  for (std::atomic<bool>* flag : {&state_.sync_running, &state_.maintenance_running}) {
    flag->store(true);
    Reply listed = call("find_orphaned_attachments", {{"vaultPath", vault_.string()}});
    EXPECT_FALSE(listed.ok);
    EXPECT_EQ(listed.text, "Attachment cleanup is unavailable while import or sync is running");
    Reply trashed = call("trash_orphaned_attachments",
                         {{"vaultPath", vault_.string()}, {"names", {"lost.png"}}});
    EXPECT_FALSE(trashed.ok);
    flag->store(false);
  }
  EXPECT_TRUE(fs::exists(vault_ / ".orvelle" / "attachments" / "lost.png"));
  Reply unknown = call("find_orphaned_attachments", {{"vaultPath", (root_ / "other").string()}});
  EXPECT_FALSE(unknown.ok);
  EXPECT_EQ(unknown.text, "Unknown vault");
}

}  // namespace
}  // namespace orvelle::commands
