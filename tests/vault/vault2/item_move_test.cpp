/*
 * Exercises moves of a vault item on the real file system: plain moves, refusals to overwrite, and
 * the two-step move through a temporary name. The main fixture holds one note, Plan.md, and its
 * tests look at what is on disk as well as the returned status. They call the two-step move
 * directly, since a case-sensitive file system takes the plain route. The second fixture tries to
 * mount a file system that ignores case, where move_vault_item itself can be tested on a case-only
 * rename.
 */
#include "vault/item_move.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include "base/fs.h"
#include "vault/vault2/store_fixture.h"

namespace orvelle::vault {
namespace {

using testing::FaultGuard;
using testing::TempVault;

class MoveVaultItem : public ::testing::Test {
 protected:
  TempVault vault;
  // Members are built in declaration order, so the vault exists before the note is written into
  // it.
  std::filesystem::path plan = vault.write("Plan.md", "plan");
  FaultGuard faults;
};

TEST_F(MoveVaultItem, NeverReplacesAnExistingItem) {
  const auto other = vault.write("Other.md", "other");
  Status moved = move_vault_item(plan, other);
  ASSERT_FALSE(moved.ok());
  EXPECT_TRUE(is_already_exists(moved.error()));
  EXPECT_EQ(TempVault::read(other), "other");
  EXPECT_EQ(TempVault::read(plan), "plan");
}

TEST_F(MoveVaultItem, SameEntryWrittenDifferentlyIsNoMove) {
  vault.mkdir("Notes");
  const auto note = vault.write("Notes/a.md", "a");
  ASSERT_TRUE(move_vault_item(note, vault.root() / "Notes/./a.md").ok());
  ASSERT_TRUE(move_vault_item(note, vault.root() / "Notes//a.md").ok());
  EXPECT_EQ(TempVault::read(note), "a");
}

TEST_F(MoveVaultItem, CaseOnlyChangeIsAPlainMoveOnCaseSensitiveFileSystems) {
  const auto lower = vault.root() / "plan.md";
  EXPECT_FALSE(is_case_only_alias(plan, lower));
  ASSERT_TRUE(move_vault_item(plan, lower).ok());
  EXPECT_EQ(TempVault::read(lower), "plan");
  EXPECT_FALSE(std::filesystem::exists(plan));
}

TEST_F(MoveVaultItem, HardLinkUnderAnotherCaseIsNoAlias) {
  // Same inode, names equal when lower-cased, yet two directory entries: moving one onto the
  // other must fail instead of losing a name.
  const auto lower = vault.root() / "plan.md";
  ASSERT_EQ(::link(plan.c_str(), lower.c_str()), 0);
  EXPECT_FALSE(is_case_only_alias(plan, lower));
  Status moved = move_vault_item(plan, lower);
  ASSERT_FALSE(moved.ok());
  EXPECT_TRUE(is_already_exists(moved.error()));
  EXPECT_TRUE(std::filesystem::exists(plan));
  EXPECT_TRUE(std::filesystem::exists(lower));
}

TEST_F(MoveVaultItem, TwoStepMoveLeavesNoTemporaryName) {
  const auto lower = vault.root() / "plan.md";
  ASSERT_TRUE(move_through_temporary(plan, lower).ok());
  EXPECT_EQ(TempVault::read(lower), "plan");
  EXPECT_EQ(TempVault::temporary_files(vault.root()), 0);
}

TEST_F(MoveVaultItem, TwoStepMovePutsTheItemBackWhenTheDestinationFails) {
  // With its extension the name is 303 bytes, over the 255 that common Linux file systems allow,
  // so the step onto the destination fails after the item has left its own name.
  const auto too_long = vault.root() / (std::string(300, 'p') + ".md");
  Status moved = move_through_temporary(plan, too_long);
  ASSERT_FALSE(moved.ok());
  EXPECT_EQ(moved.error(), base::system_error_text(ENAMETOOLONG));
  EXPECT_EQ(TempVault::read(plan), "plan");
  EXPECT_EQ(TempVault::temporary_files(vault.root()), 0);
}

TEST_F(MoveVaultItem, TwoStepMoveNamesTheTemporaryWhenItCannotGoBack) {
  const auto too_long = vault.root() / (std::string(300, 'p') + ".md");
  // The long name makes the second step fail by itself; the armed fault makes the way back fail
  // too. The error must then give the first reason, the place where the item now lies and the
  // second reason.
  arm_fault(FaultSite::ItemMove, 1, "device busy");
  Status moved = move_through_temporary(plan, too_long);
  ASSERT_FALSE(moved.ok());
  const std::string prefix = base::system_error_text(ENAMETOOLONG) + "; item remains at " +
                             (vault.root() / ".orvelle-rename-").string();
  EXPECT_EQ(moved.error().rfind(prefix, 0), 0u) << moved.error();
  EXPECT_NE(moved.error().find(": device busy"), std::string::npos);
  EXPECT_EQ(TempVault::temporary_files(vault.root()), 1);
}

TEST_F(MoveVaultItem, ItemWithoutParentFolder) {
  EXPECT_EQ(move_through_temporary("Plan.md", "plan.md").error(), "Item has no parent directory");
}

// A real case-insensitive mount, when the kernel offers one (tmpfs with casefold, Linux 6.13+,
// needs root): there the lower-case name is the item itself.
class CaseInsensitiveMount : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::running_as_root()) GTEST_SKIP() << "mounting needs root";
    std::filesystem::create_directories(mount_point);
    if (::mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "casefold") != 0) {
      GTEST_SKIP() << "no case-insensitive tmpfs here: " << base::system_error_text(errno);
    }
    // Set only after a successful mount: TearDown also runs after a skip in SetUp and must then
    // unmount nothing.
    mounted = true;
    folder = mount_point / "vault";
    std::filesystem::create_directory(folder);
    // Case folding applies to folders flagged +F; an empty folder on a casefold tmpfs
    // inherits it from the mount.
  }
  void TearDown() override {
    // The mount has to go before scratch is destroyed, since an active mount point cannot be
    // removed; MNT_DETACH works even while something still uses it.
    if (mounted) ::umount2(mount_point.c_str(), MNT_DETACH);
  }

  // Declared before mount_point, whose initial value is taken from it.
  TempVault scratch;
  std::filesystem::path mount_point = scratch.outside() / "ci";
  std::filesystem::path folder;
  bool mounted = false;
};

TEST_F(CaseInsensitiveMount, CaseOnlyRenameGoesThroughATemporaryName) {
  const auto upper = scratch.write(folder / "Plan.md", "plan");
  const auto lower = folder / "plan.md";
  // Only Plan.md was written, so the lower-case name is found only when the mount folds case.
  if (!std::filesystem::exists(lower)) GTEST_SKIP() << "the mount is case-sensitive after all";
  EXPECT_TRUE(is_case_only_alias(upper, lower));
  ASSERT_TRUE(move_vault_item(upper, lower).ok());
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  // An existence check would accept either spelling here, so the listing has to show the stored
  // name; a single entry also means the temporary name is gone.
  EXPECT_EQ(names, std::vector<std::string>{"plan.md"});
}

}  // namespace
}  // namespace orvelle::vault
