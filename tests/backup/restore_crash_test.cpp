// A restore killed with SIGKILL at every point where it changes the vault, in a child process:
// the next opening puts the vault back exactly as it was, and a second restore then gives the
// same vault as one that was never interrupted. Nothing lost, nothing twice.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <string>

#include "backup/backup_run.h"
#include "backup/restore_archive.h"
#include "backup/restore_journal.h"
#include "backup_test_support.h"

namespace orvelle::backup {
namespace {

namespace fs = std::filesystem;
using testing::TempRoot;
using testing::write_file;

using Tree = std::map<std::string, std::string>;

Tree tree_of(const fs::path& root) {
  Tree tree;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const std::string key = it->path().lexically_relative(root).generic_string();
    if (fs::is_directory(it->symlink_status())) {
      tree[key] = "dir";
    } else {
      std::ifstream in(it->path(), std::ios::binary);
      tree[key] =
          std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
  }
  return tree;
}

size_t staging_folders(const fs::path& parent) {
  size_t found = 0;
  for (const auto& entry : fs::directory_iterator(parent)) {
    found += entry.path().filename().string().starts_with(kRestoreStagingPrefix);
  }
  return found;
}

class RestoreCrash : public ::testing::Test {
 protected:
  RestoreCrash() : vault_(root_.path() / "vault"), backups_(root_.path() / "backups") {
    fs::create_directories(backups_);
    // What the archive holds.
    write_file(vault_ / "Welcome.md", "# Welcome\n");
    write_file(vault_ / "Work" / "Plans.md", "plans v1\n");
    write_file(vault_ / "Work" / "Deep" / "Idea.md", "idea\n");
    write_file(vault_ / ".orvelle" / "attachments" / "pic.png", "png bytes");
    write_file(vault_ / ".orvelle" / "daily-template.md", "# {{date}}\n");
    auto made = create_backup_archive(vault_, backups_, true);
    EXPECT_TRUE(made.ok()) << (made.ok() ? "" : made.error());
    archive_ = made.ok() ? fs::path(made->path) : fs::path();
  }

  // The vault as the user has it when they restore: every kind of thing the swap moves.
  void set_up_current_vault() {
    fs::remove_all(vault_);
    write_file(vault_ / "Work" / "Plans.md", "plans v2\n");
    write_file(vault_ / "Work" / ".git" / "HEAD", "ref: refs/heads/main\n");
    write_file(vault_ / "New.md", "written after the backup\n");
    write_file(vault_ / "Notes" / "old" / "orvelle-backup-2020-01-01T00-00-00.zip", "old archive");
    write_file(vault_ / ".git" / "config", "[core]\n");
    write_file(vault_ / ".orvelle" / "history" / "n1" / "v.md", "old version\n");
    write_file(vault_ / ".orvelle" / "attachments" / "later.png", "later");
    write_file(vault_ / ".orvelle" / "daily-template.md", "# changed\n");
  }

  // Runs the restore in a child process killed at the `kill_at`-th move of the swap (0: while
  // the archive of the vault as it was is written, before any move). True when it was killed,
  // false when the restore ran to its end first.
  bool restore_killed_at(int kill_at) {
    pid_t child = ::fork();
    if (child == 0) {
      int seen = 0;
      RestoreOptions options;
      options.clock = [&] {
        if (kill_at == 0) ::kill(::getpid(), SIGKILL);
        return base::now();
      };
      options.move = [&](const fs::path& from, const fs::path& to) -> Status {
        if (++seen == kill_at) ::kill(::getpid(), SIGKILL);
        return rename_entry(from, to);
      };
      auto restored = restore_backup_archive(vault_, backups_, archive_, options);
      ::_exit(restored.ok() ? 0 : 2);
    }
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    if (WIFSIGNALED(status)) {
      EXPECT_EQ(WTERMSIG(status), SIGKILL);
      return true;
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "kill_at " << kill_at;
    return false;
  }

  TempRoot root_;
  fs::path vault_;
  fs::path backups_;
  fs::path archive_;
};

TEST_F(RestoreCrash, AKillAnywhereIsPutRightByTheNextStartAndASecondRestore) {
  set_up_current_vault();
  const Tree before = tree_of(vault_);
  auto clean = restore_backup_archive(vault_, backups_, archive_);
  ASSERT_TRUE(clean.ok()) << clean.error();
  const Tree restored = tree_of(vault_);
  ASSERT_NE(restored, before);

  int kills = 0;
  for (int kill_at = 0;; ++kill_at) {
    ASSERT_LT(kill_at, 200);
    set_up_current_vault();
    if (!restore_killed_at(kill_at)) {
      EXPECT_EQ(tree_of(vault_), restored);
      break;
    }
    ++kills;
    EXPECT_EQ(interrupted_restores(vault_).size(), 1u) << "kill_at " << kill_at;

    // The next start: the vault is as the user left it, and no staging folder is left over.
    Status recovered = recover_interrupted_restores(vault_);
    ASSERT_TRUE(recovered.ok()) << recovered.error();
    EXPECT_EQ(tree_of(vault_), before) << "kill_at " << kill_at;
    EXPECT_EQ(staging_folders(root_.path()), 0u) << "kill_at " << kill_at;

    auto again = restore_backup_archive(vault_, backups_, archive_);
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(tree_of(vault_), restored) << "kill_at " << kill_at;
    EXPECT_EQ(staging_folders(root_.path()), 0u);
  }
  EXPECT_GT(kills, 8);
}

TEST_F(RestoreCrash, ASecondRestoreWithoutAStartInBetweenFindsTheVaultWhole) {
  set_up_current_vault();
  auto clean = restore_backup_archive(vault_, backups_, archive_);
  ASSERT_TRUE(clean.ok()) << clean.error();
  const Tree restored = tree_of(vault_);
  for (int kill_at : {3, 6}) {
    set_up_current_vault();
    ASSERT_TRUE(restore_killed_at(kill_at));
    auto again = restore_backup_archive(vault_, backups_, archive_);
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(tree_of(vault_), restored) << "kill_at " << kill_at;
    EXPECT_EQ(staging_folders(root_.path()), 0u);
  }
}

}  // namespace
}  // namespace orvelle::backup
