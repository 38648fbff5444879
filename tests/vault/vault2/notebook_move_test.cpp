/*
 * Moves and renames a notebook folder in a temporary vault and checks that the folder, the icon
 * map, the quick access list and the links in notes either change together or are put back. Each
 * test starts from the fixture's small tree, writes the JSON files it needs, makes the call and
 * reads everything back from disk. Forward, the folder moves first, then icons are written, then
 * quick access. On failure the folder goes back first, and the icons are restored only if that
 * worked. Read-only files and armed faults choose the step that fails.
 */
#include "vault/notebook_move.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "base/fs.h"
#include "vault/item_move.h"
#include "vault/notebook_icons.h"
#include "vault/quick_access.h"
#include "vault/vault2/store_fixture.h"

namespace orvelle::vault {
namespace {

using testing::FaultGuard;
using testing::make_read_only;
using testing::TempVault;

class NotebookMove : public ::testing::Test {
 protected:
  TempVault vault;
  // These initialisers create files on disk as they run. Members are initialised in declaration
  // order, so vault has to stay above every path built from it.
  std::filesystem::path projects = vault.mkdir("Projects");
  // The three notes cover each direction a link can take: Plan.md links out of the notebook,
  // Site.md links to a note that moves with it, and Today.md links in from outside, once as a
  // Markdown link and once as a wiki link.
  std::filesystem::path plan = vault.write("Projects/Plan.md", "[t](../Journal/Today.md)\n");
  std::filesystem::path web = vault.write("Projects/Web/Site.md", "[p](../Plan.md) [[Plan]]\n");
  std::filesystem::path today =
      vault.write("Journal/Today.md", "[Plan](../Projects/Plan.md#goals) [[Projects/Web/Site]]\n");
  std::filesystem::path archive = vault.mkdir("Archive");
  FaultGuard faults;

  void write_icons() {
    // "Projectsx" begins with the same letters as the notebook but is no child of it. A plain
    // string prefix test would rewrite it too, so each move must leave this key alone.
    vault.write(".orvelle/notebook_icons.json",
                R"({"Projects": "i1.png", "Projects/Web": "i2.png", "Projectsx": "i3.png"})");
  }
  void write_quick_access() {
    // Only the note below the notebook is rewritten by a move. The bare "Projects" entry and the
    // note in Journal are expected to stay as they are.
    vault.write(".orvelle/quick_access.json",
                R"(["Projects/Plan.md", "Projects", "Journal/Today.md"])");
  }
  // Dereferences the result unchecked, so the file must be missing or well formed when this is
  // called.
  NotebookIconMap icons() { return *get_notebook_icons(vault.root()); }
  std::vector<std::string> quick_access() { return *read_quick_access(vault.root()); }
};

TEST_F(NotebookMove, MoveCarriesIconsQuickAccessAndLinks) {
  write_icons();
  write_quick_access();
  auto result = move_notebook(vault.root(), projects, archive);
  ASSERT_TRUE(result.ok()) << result.error();
  const auto moved = archive / "Projects";
  EXPECT_EQ(result->new_path, moved.string());
  EXPECT_FALSE(std::filesystem::exists(projects));
  EXPECT_EQ(icons(), (NotebookIconMap{{"Archive/Projects", "i1.png"},
                                      {"Archive/Projects/Web", "i2.png"},
                                      {"Projectsx", "i3.png"}}));
  EXPECT_EQ(quick_access(),
            (std::vector<std::string>{"Archive/Projects/Plan.md", "Projects", "Journal/Today.md"}));
  // The "#goals" fragment survives the rewrite. The Markdown link stays relative to Journal, while
  // the wiki link is spelled from the vault root.
  EXPECT_EQ(TempVault::read(today),
            "[Plan](../Archive/Projects/Plan.md#goals) [[Archive/Projects/Web/Site]]\n");
  // Notes that moved together keep their links to each other; links out are re-based.
  EXPECT_EQ(TempVault::read(moved / "Plan.md"), "[t](../../Journal/Today.md)\n");
  // Both ends of "../Plan.md" moved by the same amount, so the relative link still holds, and the
  // bare [[Plan]] has no folder part to change.
  EXPECT_EQ(TempVault::read(moved / "Web/Site.md"), "[p](../Plan.md) [[Plan]]\n");
  EXPECT_EQ(result->links.renames.size(), 2u);
}

TEST_F(NotebookMove, RenameToTheSameNameTouchesNothing) {
  write_icons();
  // A path ending in a slash has an empty filename() in std::filesystem, so comparing that with
  // "Projects" would miss that the name is unchanged. The caller's spelling, slash included, is
  // what comes back.
  const std::filesystem::path written = vault.root() / "Projects/";
  auto result = rename_notebook(vault.root(), projects, "Projects");
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->new_path, projects.string());
  EXPECT_TRUE(result->links.renames.empty());
  EXPECT_EQ(icons().count("Projects"), 1u);
  auto with_slash = rename_notebook(vault.root(), written, "Projects");
  ASSERT_TRUE(with_slash.ok()) << with_slash.error();
  EXPECT_EQ(with_slash->new_path, written.string());
}

TEST_F(NotebookMove, RenameRewritesKeysEntriesAndLinks) {
  write_icons();
  write_quick_access();
  auto result = rename_notebook(vault.root(), projects, "Work");
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->new_path, (vault.root() / "Work").string());
  EXPECT_EQ(icons(),
            (NotebookIconMap{{"Projectsx", "i3.png"}, {"Work", "i1.png"}, {"Work/Web", "i2.png"}}));
  EXPECT_EQ(quick_access(),
            (std::vector<std::string>{"Work/Plan.md", "Projects", "Journal/Today.md"}));
  EXPECT_EQ(TempVault::read(today), "[Plan](../Work/Plan.md#goals) [[Work/Web/Site]]\n");
}

// On a file system that ignores case the new name already "exists" as the old folder, so a simple
// collision check would refuse it. The changed icon key shows that the rename was not treated as a
// rename to the same name.
TEST_F(NotebookMove, CaseOnlyRenameMovesTheFolder) {
  write_icons();
  auto result = rename_notebook(vault.root(), projects, "projects");
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_TRUE(std::filesystem::exists(vault.root() / "projects/Plan.md"));
  EXPECT_EQ(icons().count("projects/Web"), 1u);
  EXPECT_EQ(TempVault::temporary_files(vault.root()), 0);
}

TEST_F(NotebookMove, RefusesBadNames) {
  // One message serves every bad name, even the blank ones and "..", which hold no separator. A
  // backslash is refused although Linux allows it in a file name.
  for (const char* name : {"a/b", " ", "..", "a\\b", ""}) {
    auto result = rename_notebook(vault.root(), projects, name);
    ASSERT_FALSE(result.ok()) << name;
    EXPECT_EQ(result.error(), "Name must not contain path separators") << name;
  }
}

TEST_F(NotebookMove, RefusesItselfItsDescendantsAndItsOwnParent) {
  const auto inner = vault.mkdir("Projects/Archive");
  // "Journal/../Projects/Archive" lies inside the notebook only once the dots are resolved, and
  // "." likewise names the parent it is already in. Comparing the raw text would let both through.
  const struct {
    std::filesystem::path destination;
    const char* error;
  } cases[] = {
      {projects, "Cannot move a notebook into itself or its descendants"},
      {inner, "Cannot move a notebook into itself or its descendants"},
      {vault.root() / "Journal/../Projects/Archive",
       "Cannot move a notebook into itself or its descendants"},
      {vault.root(), "Notebook is already in that location"},
      {vault.root() / ".", "Notebook is already in that location"},
  };
  for (const auto& c : cases) {
    auto result = move_notebook(vault.root(), projects, c.destination);
    ASSERT_FALSE(result.ok()) << c.destination;
    EXPECT_EQ(result.error(), c.error) << c.destination;
  }
  EXPECT_TRUE(std::filesystem::exists(plan));
}

TEST_F(NotebookMove, ExistingFolderOfTheSameNameFailsAndChangesNothing) {
  write_icons();
  write_quick_access();
  // The folder in the way is empty on purpose: POSIX rename replaces an empty directory without
  // complaint, so the collision has to be detected separately.
  vault.mkdir("Archive/Projects");
  auto result = move_notebook(vault.root(), projects, archive);
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(is_already_exists(result.error())) << result.error();
  EXPECT_TRUE(std::filesystem::exists(plan));
  EXPECT_EQ(icons().count("Projects"), 1u);
  EXPECT_EQ(quick_access().front(), "Projects/Plan.md");
}

TEST_F(NotebookMove, CollectsNotesInHiddenFoldersToo) {
  vault.write("Projects/.hidden/c.md", "c");
  vault.write("Projects/assets/d.md", "d");
  vault.write("Projects/Upper.MD", "not a note");
  // The folder is walked where it is now, and each note is paired with the path it would have had
  // under the old root. "Old" need not exist, so only new_path is checked on disk. "Upper.MD" is
  // left out because the extension is matched by case.
  auto pairs = collect_moved_notes(projects, vault.root() / "Old");
  std::vector<std::string> olds;
  for (const auto& pair : pairs) {
    EXPECT_TRUE(std::filesystem::exists(pair.new_path));
    olds.push_back(pair.old_path.lexically_relative(vault.root()).string());
  }
  // Sorted so the test does not depend on the walk's order. Byte order puts "." before capitals
  // and capitals before small letters.
  std::sort(olds.begin(), olds.end());
  EXPECT_EQ(olds, (std::vector<std::string>{"Old/.hidden/c.md", "Old/Plan.md", "Old/Web/Site.md",
                                            "Old/assets/d.md"}));
}

// ---- Rollbacks ----

TEST_F(NotebookMove, FailedIconWriteMovesTheFolderBack) {
  write_icons();
  // Has to follow write_icons, which writes this same file. The map can still be read, so the
  // failure comes at the write, when the folder has already moved.
  make_read_only(vault.root() / ".orvelle/notebook_icons.json");
  auto result = move_notebook(vault.root(), projects, archive);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "File is read-only");
  EXPECT_TRUE(std::filesystem::exists(plan));
  EXPECT_FALSE(std::filesystem::exists(archive / "Projects"));
}

TEST_F(NotebookMove, FailedIconWriteAndMoveBackNamesWhereTheNotebookRemains) {
  write_icons();
  make_read_only(vault.root() / ".orvelle/notebook_icons.json");
  // The first item move is the move itself and the second is the move back, so arming number 2
  // breaks only the rollback. The error then carries the first cause, the folder's present place
  // and the second cause.
  arm_fault(FaultSite::ItemMove, 2, "device busy");
  auto result = move_notebook(vault.root(), projects, archive);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "File is read-only; notebook remains at " +
                                (archive / "Projects").string() + ": device busy");
  EXPECT_TRUE(std::filesystem::exists(archive / "Projects/Plan.md"));
}

TEST_F(NotebookMove, FailedQuickAccessSaveRestoresFolderAndIcons) {
  write_icons();
  write_quick_access();
  make_read_only(vault.root() / ".orvelle/quick_access.json");
  const std::string icons_before = TempVault::read(vault.root() / ".orvelle/notebook_icons.json");
  auto result = move_notebook(vault.root(), projects, archive);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "File is read-only");
  EXPECT_TRUE(std::filesystem::exists(plan));
  EXPECT_EQ(icons(),
            (NotebookIconMap{
                {"Projects", "i1.png"}, {"Projects/Web", "i2.png"}, {"Projectsx", "i3.png"}}));
  // The folder is back at its old path, so the links must read as they did before the move.
  EXPECT_EQ(TempVault::read(today), "[Plan](../Projects/Plan.md#goals) [[Projects/Web/Site]]\n");
}

TEST_F(NotebookMove, FailedIconRollbackIsReported) {
  write_icons();
  write_quick_access();
  make_read_only(vault.root() / ".orvelle/quick_access.json");
  // Write number 1 is the move's own update of the map and number 2 is the attempt to restore it.
  arm_fault(FaultSite::NotebookIconsWrite, 2, "disk full");
  auto result = move_notebook(vault.root(), projects, archive);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "File is read-only; notebook icon rollback failed: disk full");
  EXPECT_TRUE(std::filesystem::exists(plan));
  // The map was left as the move wrote it.
  EXPECT_EQ(icons().count("Archive/Projects"), 1u);
}

TEST_F(NotebookMove, FailedQuickAccessSaveAndMoveBackKeepsIconsWithTheFolder) {
  write_icons();
  write_quick_access();
  make_read_only(vault.root() / ".orvelle/quick_access.json");
  arm_fault(FaultSite::ItemMove, 2, "device busy");
  auto result = rename_notebook(vault.root(), projects, "Work");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "File is read-only; notebook remains at " +
                                (vault.root() / "Work").string() + ": device busy");
  // With the folder stuck at "Work", restoring the old keys would part the icons from it, so the
  // map keeps the new ones.
  EXPECT_EQ(icons().count("Work"), 1u);
  EXPECT_TRUE(std::filesystem::exists(vault.root() / "Work/Plan.md"));
}

TEST_F(NotebookMove, VaultPathThatDoesNotLeadTheNotebook) {
  // The link leads to the same folder, but projects is spelled through the real root, so the given
  // vault path is not a leading part of it. The rename is refused with the folder still in place.
  const auto link = vault.root().parent_path() / "vault-link";
  std::filesystem::create_directory_symlink(vault.root(), link);
  auto result = rename_notebook(link, projects, "Work");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "prefix not found");
  EXPECT_TRUE(std::filesystem::exists(plan));
}

TEST_F(NotebookMove, UnwritableParentFailsBeforeAnythingChanges_Unprivileged) {
  // Root bypasses permission bits, so the chmod below would not make the move fail.
  if (testing::running_as_root()) GTEST_SKIP() << "root ignores folder permissions";
  write_icons();
  ASSERT_EQ(::chmod(archive.c_str(), 0555), 0);
  // The mode is restored straight after this call, ahead of the first ASSERT, because a failing
  // ASSERT leaves the test at once and Archive would stay unwritable.
  auto result = move_notebook(vault.root(), projects, archive);
  ::chmod(archive.c_str(), 0755);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), base::system_error_text(EACCES));
  EXPECT_EQ(icons().count("Projects"), 1u);
}

}  // namespace
}  // namespace orvelle::vault
