// The conversion import as the shell calls it: the command returns at once and the worker
// reports through "import-done" after taking the locks and a backup.
#include <gtest/gtest.h>

#include <string>

#include "commands/vault_command_fixture.h"

namespace orvelle::commands::testing {
namespace {

// Runs import_obsidian through the dispatcher and judges it by its import-done event, the vault's
// files and the backup folder. The constructor registers the import commands and points the backup
// location below root_, where the tests look for archives. Tests that need a vault write notes,
// activate it and then call run_import, which turns the asynchronous job into a payload they can
// check.
class ImportCommandsTest : public VaultCommandTest {
 protected:
  ImportCommandsTest() {
    register_import_commands(registry_);
    auto config = state_.config.lock();
    (*config)->backup_location = (root_ / "backups").string();
  }

  // Counting earlier events first means an old import-done cannot satisfy the wait. The lock is
  // awaited separately, so the caller can touch the state once the worker has let go of it.
  // Without an event the result is a null JSON value.
  nlohmann::ordered_json run_import() {
    size_t before = host_.events_named("import-done").size();
    Reply reply = call("import_obsidian", nlohmann::json::object());
    EXPECT_TRUE(reply.ok) << reply.text;
    EXPECT_EQ(reply.text, "null");
    EXPECT_TRUE(eventually([&] { return host_.events_named("import-done").size() > before; }));
    EXPECT_TRUE(eventually([&] { return !state_.maintenance_lock->is_held(); }));
    auto events = host_.events_named("import-done");
    return events.empty() ? nlohmann::ordered_json() : events.back().payload;
  }
};

TEST_F(ImportCommandsTest, WithoutAnActiveVaultNothingStarts) {
  Reply reply = call("import_obsidian", nlohmann::json::object());
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.text, "No active vault");
  EXPECT_TRUE(host_.events_named("import-done").empty());
}

TEST_F(ImportCommandsTest, ConvertsTheActiveVaultAfterABackup) {
  write_note("a.md", "==x== [[b]]\n");
  activate(vault_);
  nlohmann::ordered_json done = run_import();
  ASSERT_EQ(done["success"], true) << done.dump();
  EXPECT_EQ(done["syntax_converted"], 1);
  EXPECT_EQ(done["frontmatter_normalized"], 1);
  EXPECT_NE(read_file(vault_ / "a.md").find("<mark>x</mark>"), std::string::npos);
  size_t archives = 0;
  for (const auto& entry : fs::directory_iterator(root_ / "backups")) {
    archives += entry.path().extension() == ".zip";
  }
  EXPECT_EQ(archives, 1u);
  EXPECT_FALSE(state_.maintenance_running);
}

TEST_F(ImportCommandsTest, ASyncInProgressRefusesAndChangesNothing) {
  write_note("a.md", "==x==\n");
  activate(vault_);
  state_.sync_running = true;
  nlohmann::ordered_json done = run_import();
  state_.sync_running = false;
  EXPECT_EQ(done["success"], false);
  EXPECT_EQ(done["error"],
            "Another backup, restore, import or sync is running. Try again when it has finished.");
  EXPECT_EQ(read_file(vault_ / "a.md"), "==x==\n");
  // The error_code overload matters: after a refusal the folder may not exist, and the iterator
  // then equals the end instead of throwing.
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(root_ / "backups", ec)) {
    ADD_FAILURE() << "a backup was written: " << entry.path();
  }
}

}  // namespace
}  // namespace orvelle::commands::testing
