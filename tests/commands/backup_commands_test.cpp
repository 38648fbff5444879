// The backup commands as the shell calls them: the command returns at once, the worker reports
// through "backup-done", records the time and prunes.
#include <gtest/gtest.h>

#include <string>

#include "backup/archive_name.h"
#include "commands/vault_command_fixture.h"
#include "commands/vault_runtime.h"

namespace orvelle::commands::testing {
namespace {

// Exercises creating, listing, deleting and restoring backups of a small vault, with the archives
// in a folder of their own under root_. Creating and restoring answer null at once and leave the
// work to a worker, whose result is read from host events; listing and deleting answer directly.
// The helper backup() joins both halves: it waits for a new event and then for the maintenance
// lock to be free, so that the next command does not meet a worker that is still finishing. Tests
// call activate first, since a vault the config does not know is refused.
class BackupCommandsTest : public VaultCommandTest {
 protected:
  BackupCommandsTest() : backups_(root_ / "backups") {
    register_backup_commands(registry_);
    write_note("Welcome.md", note_text("w1", "Welcome", "Hello"));
    // A subfolder and a colon in the file name, which Linux allows, must not make the backup fail.
    write_note("Work/Meeting 10:30.md", note_text("m1", "Meeting", "Agenda"));
    auto config = state_.config.lock();
    (*config)->backup_location = backups_.string();
    (*config)->backup_max_count = 10;
  }

  // Starts a backup and waits for its event.
  nlohmann::ordered_json backup(const fs::path& vault) {
    // Counting first lets a test call the helper repeatedly: it waits for one event more than
    // before, not for any event.
    size_t before = host_.events_named("backup-done").size();
    Reply reply = call("create_backup", {{"vaultPath", vault.string()}});
    EXPECT_TRUE(reply.ok) << reply.text;
    EXPECT_EQ(reply.text, "null");
    EXPECT_TRUE(eventually([&] { return host_.events_named("backup-done").size() > before; }));
    auto events = host_.events_named("backup-done");
    // The worker releases its maintenance guard right after emitting.
    EXPECT_TRUE(eventually([&] { return !state_.maintenance_lock->is_held(); }));
    // ASSERT_ macros need a function that returns void, so a timeout above does not stop the
    // helper. The check keeps back() from being called on an empty list.
    return events.empty() ? nlohmann::ordered_json() : events.back().payload;
  }

  fs::path backups_;
};

TEST_F(BackupCommandsTest, BacksUpRecordsTheTimeAndListsTheArchive) {
  activate(vault_);
  nlohmann::ordered_json done = backup(vault_);
  ASSERT_EQ(done["success"], true) << done.dump();
  EXPECT_EQ(done["vault_path"], vault_.string());
  EXPECT_TRUE(done["bookmark_id"].is_null());
  EXPECT_FALSE(done.contains("error"));
  const auto& entry = done["entry"];
  // Generic JSON objects print their keys sorted.
  std::vector<std::string> keys;
  for (auto it = entry.begin(); it != entry.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"created", "filename", "other_vault", "path", "size"}));
  std::string created = entry["created"];
  {
    // The recorded time must be the very value sent in the event, not a second reading of the
    // clock.
    auto config = state_.config.lock();
    EXPECT_EQ((*config)->vaults[0].last_backup_time, created);
  }
  // The settings file holds it too.
  fs::path settings = root_ / "config" / "orvelle" / "config.json";
  EXPECT_NE(read_file(settings).find(created), std::string::npos);
  // The first 19 characters are date and time down to the second. From index 11, just after the
  // "T", colons become dashes, so 10:30:05 appears in the archive name as 10-30-05.
  std::string stamp = created.substr(0, 19);
  std::replace(stamp.begin() + 11, stamp.end(), ':', '-');
  EXPECT_TRUE(std::string(entry["filename"]).starts_with("orvelle-backup-" + stamp));

  Reply listed = call("list_backups", {{"vaultPath", vault_.string()}});
  ASSERT_TRUE(listed.ok) << listed.text;
  auto list = listed.json();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["filename"], entry["filename"]);
  EXPECT_EQ(list[0]["other_vault"], false);
  // Compared only down to the second, the part that the archive name carries as well; the listing
  // adds the UTC offset.
  EXPECT_EQ(list[0]["created"], created.substr(0, 19) + "+00:00");
}

TEST_F(BackupCommandsTest, ReportsAFailureThroughTheEvent) {
  activate(vault_);
  // The link makes the backup fail even though its target lies in the same vault.
  fs::create_symlink(vault_ / "Welcome.md", vault_ / "link.md");
  nlohmann::ordered_json done = backup(vault_);
  EXPECT_EQ(done["success"], false);
  // Only the vault's path is made canonical here. Resolving the link as well would name Welcome.md
  // instead of link.md.
  EXPECT_EQ(done["error"],
            "Cannot back up symlink: " + (fs::canonical(vault_) / "link.md").string());
  EXPECT_FALSE(done.contains("entry"));
  auto config = state_.config.lock();
  // A failed backup must not be recorded as the last one.
  EXPECT_FALSE((*config)->vaults[0].last_backup_time.has_value());
}

// A backup reads every file of the vault: afterwards the free heap goes back to the system.
TEST_F(BackupCommandsTest, ABackupAsksForTheFreeHeapToBeReleased) {
  activate(vault_);
  // The count may already be above zero from earlier work in the process, so only its growth is
  // checked.
  const size_t before = heap_release().requests();
  ASSERT_EQ(backup(vault_)["success"], true);
  EXPECT_GT(heap_release().requests(), before);
}

TEST_F(BackupCommandsTest, RefusesAnUnknownVaultWithoutAnEvent) {
  // activate is not called here: the folder exists, but the config does not know it as a vault.
  Reply reply = call("create_backup", {{"vaultPath", vault_.string()}});
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.text, "Unknown vault");
  Reply listed = call("list_backups", {{"vaultPath", vault_.string()}});
  EXPECT_EQ(listed.text, "Unknown vault");
  // An event that must not come cannot be waited for, so a worker started by mistake gets 50 ms to
  // send one.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(host_.events_named("backup-done").empty());
}

TEST_F(BackupCommandsTest, PrunesAfterEachBackupAndKeepsAllWithZero) {
  activate(vault_);
  {
    auto config = state_.config.lock();
    (*config)->backup_max_count = 2;
  }
  // The third backup is one over the limit of 2, so one archive has to go.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(backup(vault_)["success"], true);
  EXPECT_EQ(call("list_backups", {{"vaultPath", vault_.string()}}).json().size(), 2u);
  {
    auto config = state_.config.lock();
    (*config)->backup_max_count = 0;
  }
  // Zero means no limit: the two archives left from before and two new ones make four. Nothing
  // waits for the clock between backups, so archives made within the same second must still get
  // different names.
  for (int i = 0; i < 2; ++i) ASSERT_EQ(backup(vault_)["success"], true);
  EXPECT_EQ(call("list_backups", {{"vaultPath", vault_.string()}}).json().size(), 4u);
}

TEST_F(BackupCommandsTest, DeletesAnArchiveButNoOtherFileOfTheFolder) {
  activate(vault_);
  nlohmann::ordered_json done = backup(vault_);
  ASSERT_EQ(done["success"], true);
  // The right folder and a .zip ending are not enough; the name must be that of a backup archive.
  write_file(backups_ / "holiday.zip", "not ours");
  Reply refused = call("delete_backup", {{"vaultPath", vault_.string()},
                                         {"backupPath", (backups_ / "holiday.zip").string()}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.text,
            "Backup path must name a backup archive in the configured backup directory");
  EXPECT_TRUE(fs::exists(backups_ / "holiday.zip"));
  // The path comes from the event, so delete_backup must accept it just as the worker reported it.
  std::string path = done["entry"]["path"];
  Reply deleted = call("delete_backup", {{"vaultPath", vault_.string()}, {"backupPath", path}});
  EXPECT_TRUE(deleted.ok) << deleted.text;
  EXPECT_FALSE(fs::exists(path));
}

}  // namespace
}  // namespace orvelle::commands::testing

namespace orvelle::commands::testing {
namespace {

// The command never waits for the vault locks; the worker takes maintenance, then write.
TEST_F(BackupCommandsTest, CommandReturnsWhileTheWorkerWaitsForTheLocks) {
  activate(vault_);
  // Holding the write lock plays the part of a write in progress. The guard sits in an optional so
  // that reset() can release it in the middle of the test.
  std::optional<base::VaultLock::Guard> write = state_.write_lock->acquire();
  Reply reply = call("create_backup", {{"vaultPath", vault_.string()}});
  EXPECT_TRUE(reply.ok) << reply.text;
  EXPECT_EQ(reply.text, "null");
  // The worker holds maintenance and queues on the write lock.
  EXPECT_TRUE(eventually([&] { return state_.write_lock->waiting() == 1; }));
  EXPECT_TRUE(state_.maintenance_lock->is_held());
  EXPECT_TRUE(host_.events_named("backup-done").empty());
  // Either no backup folder yet or an empty one: the archive is not begun before the write lock is
  // held.
  EXPECT_FALSE(fs::exists(backups_) && !fs::is_empty(backups_));
  // Lets the queued worker go on.
  write.reset();
  EXPECT_TRUE(eventually([&] { return host_.events_named("backup-done").size() == 1; }));
  EXPECT_EQ(host_.events_named("backup-done")[0].payload["success"], true);
  EXPECT_TRUE(eventually([&] { return !state_.maintenance_lock->is_held(); }));
}

}  // namespace
}  // namespace orvelle::commands::testing

namespace orvelle::commands::testing {
namespace {

// A restore reports through its events, forgets the sync record and leaves the vault's former
// state as a listed archive.
TEST_F(BackupCommandsTest, RestoresAndReportsThroughTheEvents) {
  activate(vault_);
  nlohmann::ordered_json done = backup(vault_);
  ASSERT_EQ(done["success"], true) << done.dump();
  // Changes the note after the backup, so that a restore can be told from doing nothing.
  write_note("Welcome.md", note_text("w1", "Welcome", "Changed"));
  write_file(vault_ / ".orvelle" / "sync_state.json", "{}");

  Reply reply = call("restore_backup", {{"vaultPath", vault_.string()},
                                        {"backupPath", std::string(done["entry"]["path"])}});
  ASSERT_TRUE(reply.ok) << reply.text;
  EXPECT_EQ(reply.text, "null");
  ASSERT_TRUE(eventually([&] { return !host_.events_named("restore-done").empty(); }));
  EXPECT_TRUE(eventually([&] { return !state_.maintenance_lock->is_held(); }));
  auto restored = host_.events_named("restore-done")[0].payload;
  EXPECT_EQ(restored["success"], true) << restored.dump();
  EXPECT_EQ(restored["vault_path"], vault_.string());
  ASSERT_EQ(host_.events_named("vault-restored").size(), 1u);
  auto changed = host_.events_named("file-changed");
  ASSERT_FALSE(changed.empty());
  // The last change event names the vault itself and no single note.
  EXPECT_EQ(changed.back().payload["path"], vault_.string());
  EXPECT_TRUE(changed.back().payload["note"].is_null());
  EXPECT_NE(read_file(vault_ / "Welcome.md").find("Hello"), std::string::npos);
  EXPECT_FALSE(fs::exists(vault_ / ".orvelle" / "sync_state.json"));
  EXPECT_FALSE(state_.maintenance_running);
  // Only one backup was asked for; the second archive is the one the restore made of the vault
  // with "Changed" in it.
  EXPECT_EQ(call("list_backups", {{"vaultPath", vault_.string()}}).json().size(), 2u);

  // A refused archive is reported with its message and nothing else is sent.
  write_file(backups_ / "broken.zip", "not a zip at all");
  reply = call("restore_backup", {{"vaultPath", vault_.string()},
                                  {"backupPath", (backups_ / "broken.zip").string()}});
  // The command still succeeds, because the archive is examined by the worker; the failure is in
  // the second event.
  ASSERT_TRUE(reply.ok) << reply.text;
  ASSERT_TRUE(eventually([&] { return host_.events_named("restore-done").size() == 2; }));
  auto failed = host_.events_named("restore-done")[1].payload;
  EXPECT_EQ(failed["success"], false);
  EXPECT_TRUE(std::string(failed["error"]).starts_with("Invalid backup archive: ")) << failed.dump();
  EXPECT_EQ(host_.events_named("vault-restored").size(), 1u);
  // Unlike a broken archive, an unknown vault is refused in the reply itself.
  EXPECT_EQ(call("restore_backup", {{"vaultPath", (root_ / "elsewhere").string()},
                                    {"backupPath", (backups_ / "broken.zip").string()}})
                .text,
            "Unknown vault");
}

}  // namespace
}  // namespace orvelle::commands::testing
