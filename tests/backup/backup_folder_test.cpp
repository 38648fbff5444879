// The backup folder: where it is, what it lists, what pruning and deletion may remove.
#include "backup/backup_folder.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "backup/archive_name.h"
#include "backup_test_support.h"

namespace orvelle::backup {
namespace {

namespace fs = std::filesystem;
using testing::names_in;
using testing::TempRoot;
using testing::write_file;

const std::string kUuid = "0f8fad5b-d9cb-469f-a165-70867728950e";

// Gives each test a fresh vault and an empty backup folder side by side under one temporary root,
// plus the vault's real identity for building archive names that belong to it.
class BackupFolderTest : public ::testing::Test {
 protected:
  BackupFolderTest() : vault_(root_.path() / "vault"), folder_(root_.path() / "backups") {
    fs::create_directories(vault_);
    fs::create_directories(folder_);
    // Must come after the vault folder is created: the identity of a missing path is an error, and
    // the result is dereferenced unchecked.
    identity_ = *backup_vault_identity(vault_);
  }

  // An archive name of `identity` at 2025-01-<day>T00-00-<second>.
  static std::string name(int day, int second, const std::string& identity) {
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "2025-01-%02dT00-00-%02d", day, second);
    std::string out = "orvelle-backup-" + std::string(stamp);
    // An empty identity gives the short form, which says nothing about the vault it came from.
    if (!identity.empty()) out += "-" + identity + "-" + kUuid;
    return out + ".zip";
  }

  void touch(const std::string& file) { write_file(folder_ / file, "zip"); }

  // Declared first because vault_ and folder_ are built from its path, and members are initialised
  // in declaration order. It is also destroyed last.
  TempRoot root_;
  fs::path vault_;
  fs::path folder_;
  std::string identity_;
};

TEST_F(BackupFolderTest, ListsArchivesNewestFirstAndMarksOtherVaults) {
  const std::string other(64, 'b');
  // The identity in upper case still parses as a name, but vaults are compared exactly, so it must
  // be listed as another vault's.
  std::string upper = identity_;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  touch(name(2, 0, identity_));
  touch(name(3, 0, other));
  touch(name(1, 0, ""));
  touch(name(2, 0, upper));
  touch("orvelle-backup-notes.zip");
  touch("orvelle-backup-2025-13-01T00-00-00.zip");
  touch(".orvelle-backup-Ab12Cd.tmp");
  touch("holiday.zip");
  // A folder and a symbolic link with perfectly good archive names. Their days, 5 and 6, would put
  // them at the top of the list if anything but regular files were taken.
  fs::create_directories(folder_ / name(5, 0, identity_));
  write_file(root_.path() / "elsewhere.zip", "zip");
  fs::create_symlink(root_.path() / "elsewhere.zip", folder_ / name(6, 0, identity_));

  auto listed = list_backup_archives(folder_, vault_);
  ASSERT_TRUE(listed.ok()) << listed.error();
  struct Expect {
    std::string filename;
    std::string created;
    bool other_vault;
    bool same_vault;
  };
  const std::vector<Expect> expected = {
      {name(3, 0, other), "2025-01-03T00:00:00+00:00", true, false},
      // Equal times: by file name, descending; "F..." sorts before "f...".
      {name(2, 0, identity_), "2025-01-02T00:00:00+00:00", false, true},
      {name(2, 0, upper), "2025-01-02T00:00:00+00:00", true, false},
      {name(1, 0, ""), "2025-01-01T00:00:00+00:00", false, false},
  };
  // Stops the test on a wrong count, since the loop below indexes the list by the expected size.
  ASSERT_EQ(listed->size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    const ListedArchive& got = (*listed)[i];
    EXPECT_EQ(got.entry.filename, expected[i].filename) << i;
    EXPECT_EQ(got.entry.path, (folder_ / expected[i].filename).string()) << i;
    EXPECT_EQ(got.entry.created, expected[i].created) << i;
    EXPECT_EQ(got.entry.other_vault, expected[i].other_vault) << i;
    EXPECT_EQ(got.same_vault, expected[i].same_vault) << i;
    EXPECT_EQ(got.entry.size, 3u) << i;
  }
}

// A backup folder that does not exist yet simply holds no backups. A missing vault is an error,
// because without its identity the archives cannot be told apart.
TEST_F(BackupFolderTest, ListingAMissingFolderIsEmptyAndAMissingVaultFails) {
  auto none = list_backup_archives(root_.path() / "absent", vault_);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
  auto gone = list_backup_archives(folder_, root_.path() / "gone");
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error(), "No such file or directory");
}

// Only archives carrying this vault's identity are counted and removed. With keep 5 and 8 of its
// own, 8 - 5 = 3 go, days 1 to 3; the three other files stay and do not use up the quota.
TEST_F(BackupFolderTest, PruningKeepsTheNewestOfThisVaultOnly) {
  struct Row {
    uint32_t keep;
    int own;                   // archives of this vault, days 1..own
    std::vector<int> removed;  // days deleted
  };
  const Row rows[] = {
      {10, 12, {1, 2}}, {10, 10, {}}, {5, 8, {1, 2, 3}},
      {1, 3, {1, 2}},   {0, 12, {}},  // 0 keeps every archive, never all of them deleted
  };
  for (const Row& row : rows) {
    // Each row starts from an empty folder, or the survivors of the previous row would be counted.
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    for (int day = 1; day <= row.own; ++day) touch(name(day, 0, identity_));
    touch(name(1, 1, std::string(64, 'c')));  // another vault's, oldest of all
    touch(name(1, 2, ""));                    // short form
    touch("orvelle-backup-notes.zip");
    // The expectation is this listing minus the removed days. Both listings are sorted, so they
    // can be compared directly. For keep 10 of 12 that is 15 files before and 13 after.
    std::vector<std::string> before = names_in(folder_);
    ASSERT_TRUE(prune_backups(folder_, vault_, row.keep).ok()) << row.keep;
    std::vector<std::string> expected;
    for (const std::string& file : before) {
      bool removed = false;
      for (int day : row.removed) removed = removed || file == name(day, 0, identity_);
      if (!removed) expected.push_back(file);
    }
    EXPECT_EQ(names_in(folder_), expected) << "keep " << row.keep << " of " << row.own;
  }
}

// Deletion checks in stages, and the message shows which stage refused. Wrong place, wrong
// extension or not a regular file gives kNotBackupZip; a regular .zip in the folder whose name
// does not parse gives kNotBackupArchive. A missing file reports the system error even though its
// name would not parse either, so existence is checked before the name.
TEST_F(BackupFolderTest, DeletesOnlyBackupArchivesDirectlyInTheFolder) {
  const std::string archive = name(1, 0, identity_);
  touch(archive);
  touch("holiday.zip");
  touch("orvelle-backup-notes.zip");
  // Swaps the four characters ".zip" for ".ZIP", leaving the rest of the name valid.
  touch(name(2, 0, identity_).substr(0, name(2, 0, identity_).size() - 4) + ".ZIP");
  write_file(folder_ / "sub" / name(3, 0, identity_), "zip");
  fs::create_directories(folder_ / "dir.zip");
  write_file(root_.path() / name(4, 0, identity_), "zip");
  // The link's name is valid and its target is a real file outside the folder, so only looking at
  // the link itself can refuse it.
  fs::create_symlink(root_.path() / name(4, 0, identity_), folder_ / name(5, 0, identity_));

  struct Row {
    fs::path path;
    std::string expected;
  };
  const std::string not_zip(kNotBackupZip);
  const std::string not_archive(kNotBackupArchive);
  const Row rows[] = {
      {folder_ / "holiday.zip", not_archive},
      {folder_ / "orvelle-backup-notes.zip", not_archive},
      {folder_ / (name(2, 0, identity_).substr(0, name(2, 0, identity_).size() - 4) + ".ZIP"),
       not_zip},
      {folder_ / "sub" / name(3, 0, identity_), not_zip},
      {folder_ / "dir.zip", not_zip},
      {folder_ / name(5, 0, identity_), not_zip},
      {folder_ / "missing.zip", "No such file or directory"},
      {folder_ / archive, ""},
  };
  for (const Row& row : rows) {
    Status deleted = delete_backup_file(folder_, row.path);
    EXPECT_EQ(deleted.ok() ? std::string() : deleted.error(), row.expected) << row.path;
  }
  EXPECT_FALSE(fs::exists(folder_ / archive));
  EXPECT_TRUE(fs::exists(folder_ / "holiday.zip"));
  // Nothing outside the folder may go, even when reached through a link inside it.
  EXPECT_TRUE(fs::exists(root_.path() / name(4, 0, identity_)));
}

TEST_F(BackupFolderTest, DefaultFolderSitsBesideTheSettingsAndIsCreated) {
  const char* old = std::getenv("XDG_CONFIG_HOME");
  // Copied at once, since setenv may invalidate the pointer from getenv. Later on, old only tells
  // whether the variable was set.
  std::string saved = old ? old : "";
  ::setenv("XDG_CONFIG_HOME", (root_.path() / "config").c_str(), 1);
  // Both values must lead to the same default folder. The second pass finds it already there, so
  // creating it again must not fail.
  for (const std::optional<std::string>& location :
       {std::optional<std::string>(), std::optional<std::string>("")}) {
    auto folder = default_backup_dir(location);
    ASSERT_TRUE(folder.ok()) << folder.error();
    EXPECT_EQ(*folder, root_.path() / "config" / "orvelle" / "backups");
    EXPECT_TRUE(fs::is_directory(*folder));
  }
  // The environment belongs to the whole process, so the earlier state, set or unset, is put back
  // for the tests that follow.
  if (old) {
    ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  } else {
    ::unsetenv("XDG_CONFIG_HOME");
  }
  // Neither parent exists, so a chosen location has to be created with its whole chain of folders.
  fs::path chosen = root_.path() / "deep" / "er" / "backups";
  auto folder = default_backup_dir(chosen.string());
  ASSERT_TRUE(folder.ok());
  EXPECT_EQ(*folder, chosen);
  EXPECT_TRUE(fs::is_directory(chosen));
}

}  // namespace
}  // namespace orvelle::backup
