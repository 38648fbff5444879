/*
 * Exercises moving notes and notebooks to the vault's trash, listing them, restoring them and
 * deleting them for good. A deleted item becomes an entry named after the time, a random id and
 * its own name; a notebook also gets a .meta sidecar holding its old place, which the restore
 * reads back. The tests follow that round trip in a temporary vault, build entries by hand where
 * the stamp or sidecar matters, and arm faults for moves that must fail.
 */
#include "vault/trash.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>

#include "base/fs.h"
#include "base/time.h"
#include "vault/vault2/store_fixture.h"

namespace orvelle::vault {
namespace {

using testing::FaultGuard;
using testing::note_text;
using testing::TempVault;

// Directory iteration has no fixed order, so the names are sorted. A notebook's entry then
// precedes its sidecar, which is the same name plus .meta, and tests rely on that when they take
// index 0 as the folder.
std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Sets access and modification time alike. Call it after the folder has been filled, since adding
// an entry directly to a folder changes its modification time.
void set_mtime(const std::filesystem::path& path, int64_t seconds) {
  struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(TrashEntryName, UtcTimestampUuidAndName) {
  // 2024-05-06T07:08:09.012Z
  const base::Instant when{1714979289, 12000000};
  const std::string name = trash_entry_name("Ideas.md", when);
  // The 12000000 nanoseconds are the 012 at the end of the 17-digit stamp. The fixed 4 and the
  // [89ab] group demand a version 4 UUID.
  EXPECT_TRUE(std::regex_match(
      name, std::regex("20240506070809012_[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-"
                       "[0-9a-f]{12}_Ideas\\.md")))
      << name;
  EXPECT_NE(trash_entry_name("Ideas.md", when), name);
  EXPECT_EQ(trashed_item_name(name), "Ideas.md");
}

// A stamp counts only with 14 or 17 digits, so 2024_Ideas.md stays whole. A UUID behind it is
// taken off too, in either case, unless nothing would be left. A stamp with nothing behind it is
// kept as the name.
TEST(TrashedItemName, RecoversTheOwnName) {
  const std::string uuid = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
  const struct {
    std::string entry;
    std::string expected;
  } cases[] = {
      {"20240506070809012_" + uuid + "_Ideas.md", "Ideas.md"},
      {"20240506070809012_0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D_x", "x"},
      {"20240506070809012_notes", "notes"},
      {"20240506070809_Ideas.md", "Ideas.md"},
      {"2024_Ideas.md", "2024_Ideas.md"},
      {"Ideas.md", "Ideas.md"},
      {"20240506070809012_" + uuid + "_", uuid + "_"},
      {"20240506070809012_", "20240506070809012_"},
      {"2024050607080901x_20240506070809_a", "2024050607080901x_20240506070809_a"},
      {"20240506070809_", "20240506070809_"},
  };
  for (const auto& c : cases) EXPECT_EQ(trashed_item_name(c.entry), c.expected) << c.entry;
}

// The trash path is built from vault.root(), so vault must stay declared first. Tests that need a
// vault without any trash remove .orvelle themselves.
class Trash : public ::testing::Test {
 protected:
  TempVault vault;
  std::filesystem::path trash = vault.root() / ".orvelle/trash";
  FaultGuard faults;
};

TEST_F(Trash, DeletingTwoNotesOfOneNameKeepsBoth) {
  const auto first = vault.write("A/Ideas.md", "one");
  const auto second = vault.write("B/Ideas.md", "two");
  std::filesystem::remove_all(vault.root() / ".orvelle");
  ASSERT_TRUE(delete_note(vault.root(), first).ok());
  ASSERT_TRUE(delete_note(vault.root(), second).ok());
  const auto names = names_in(trash);
  ASSERT_EQ(names.size(), 2u);
  EXPECT_NE(names[0], names[1]);
  for (const auto& name : names) EXPECT_EQ(trashed_item_name(name), "Ideas.md");
  EXPECT_FALSE(std::filesystem::exists(first));
}

TEST_F(Trash, TakenEntryNameIsDrawnAgain) {
  const auto note = vault.write("Ideas.md", "one");
  // The first move reports that the name is taken; the second attempt meets no fault and must
  // succeed.
  arm_fault(FaultSite::TrashMove, 1, base::system_error_text(EEXIST));
  ASSERT_TRUE(delete_note(vault.root(), note).ok());
  EXPECT_EQ(names_in(trash).size(), 1u);
}

TEST_F(Trash, RetriesAreBounded) {
  const auto note = vault.write("Ideas.md", "one");
  // The faults cover attempts 1 to 64. A 65th would meet no fault and succeed, so the expected
  // failure proves that the retries stop by then.
  for (int i = 1; i <= 64; ++i) arm_fault(FaultSite::TrashMove, i, base::system_error_text(EEXIST));
  Status deleted = delete_note(vault.root(), note);
  ASSERT_FALSE(deleted.ok());
  EXPECT_EQ(deleted.error(), base::system_error_text(EEXIST));
  EXPECT_TRUE(std::filesystem::exists(note));
}

// The sidecar shares the entry's name and holds the old place as a path relative to the vault,
// with no trailing newline.
TEST_F(Trash, NotebookGoesWithASidecarOfItsPlace) {
  const auto notebook = vault.mkdir("Work/Projects");
  vault.write("Work/Projects/a.md", "a");
  ASSERT_TRUE(delete_notebook(vault.root(), notebook).ok());
  EXPECT_FALSE(std::filesystem::exists(notebook));
  const auto names = names_in(trash);
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[1], names[0] + ".meta");
  EXPECT_EQ(trashed_item_name(names[0]), "Projects");
  EXPECT_EQ(TempVault::read(trash / names[1]), "Work/Projects");
}

// Only the first move fails. A retry would have succeeded, so this also shows that an error other
// than a taken name ends the delete.
TEST_F(Trash, FailedNotebookMoveRemovesItsSidecar) {
  const auto notebook = vault.mkdir("Work");
  arm_fault(FaultSite::TrashMove, 1, "device busy");
  Status deleted = delete_notebook(vault.root(), notebook);
  ASSERT_FALSE(deleted.ok());
  EXPECT_EQ(deleted.error(), "device busy");
  EXPECT_TRUE(names_in(trash).empty());
  EXPECT_TRUE(std::filesystem::exists(notebook));
}

// Stamp, UUID and two underscores take 17 + 36 + 2 = 55 bytes, so 240 letters would make 295, past
// the limit of 255. The sidecar needs 5 more for .meta, which leaves at most 195 letters. The
// listing and the restore must still give back all 240.
TEST_F(Trash, NameTooLongForTheEntryPrefixIsCutThereAndComesBackWhole) {
  const std::string name(240, 'n');
  const auto notebook = vault.mkdir(name);
  ASSERT_TRUE(delete_notebook(vault.root(), notebook).ok());
  ASSERT_EQ(names_in(trash).size(), 2u) << "the folder and its sidecar";
  for (const std::string& entry : names_in(trash)) EXPECT_LE(entry.size(), 255u);
  auto listing = get_trash(vault.root());
  ASSERT_EQ(listing->notebooks.size(), 1u);
  EXPECT_EQ(listing->notebooks[0].name, name);
  auto restored = restore_notebook(vault.root(), listing->notebooks[0].path);
  ASSERT_TRUE(restored.ok()) << restored.error();
  EXPECT_EQ(std::filesystem::path(*restored), notebook);
  EXPECT_TRUE(names_in(trash).empty());
}

TEST_F(Trash, DeleteRefusesTheVaultAndOutsidePaths) {
  EXPECT_EQ(delete_notebook(vault.root(), vault.root()).error(),
            "Path must stay inside the active vault");
  // The trash lies inside the vault on disk, yet it is refused with the same message as an outside
  // file.
  EXPECT_EQ(delete_notebook(vault.root(), trash).error(), "Path must stay inside the active vault");
  const auto outside = vault.write(vault.outside() / "x.md", "x");
  EXPECT_EQ(delete_note(vault.root(), outside).error(), "Path must stay inside the active vault");
}

TEST_F(Trash, ListingWithoutTrashIsEmptyAndCreatesNothing) {
  std::filesystem::remove_all(vault.root() / ".orvelle");
  auto listing = get_trash(vault.root());
  ASSERT_TRUE(listing.ok()) << listing.error();
  EXPECT_TRUE(listing->notes.empty());
  EXPECT_TRUE(listing->notebooks.empty());
  EXPECT_FALSE(std::filesystem::exists(vault.root() / ".orvelle"));
}

// The order comes from the modified field in the frontmatter, not from the entry stamps: by stamp
// the notes would run B, A, Old.
TEST_F(Trash, ListsNotesAndNotebooksNewestFirst) {
  vault.write(trash / "20240101000000000_old.md", note_text("Old"));
  vault.write(trash / "20240101000000001_a.md",
              "---\ntitle: A\nmodified: 2024-03-01T00:00:00+00:00\n---\n");
  vault.write(trash / "20240101000000002_b.md",
              "---\ntitle: B\nmodified: 2024-02-01T00:00:00+00:00\n---\n");
  vault.write(trash / "x.meta", "Work");
  vault.write(trash / "Note.MD", "not a note");
  vault.write(trash / "pic.png", "png");
  const auto first = vault.mkdir(trash / "20240101000000003_First");
  // The count of 3 takes a.md, sub/b.md and .hidden/c.md: subfolders and hidden folders are
  // searched, and d.txt is no note.
  vault.write(first / "a.md", "a");
  vault.write(first / "sub/b.md", "b");
  vault.write(first / ".hidden/c.md", "c");
  vault.write(first / "d.txt", "d");
  const auto second = vault.mkdir(trash / "20240101000000004_Second");
  // Set last, since creating the files above changed the folder's own time. The later value puts
  // Second before First.
  set_mtime(first, 1700000000);
  set_mtime(second, 1710000000);

  auto listing = get_trash(vault.root());
  ASSERT_TRUE(listing.ok()) << listing.error();
  std::vector<std::string> titles;
  for (const auto& note : listing->notes) titles.push_back(note.meta.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"A", "B", "Old"}));
  EXPECT_EQ(listing->notes[0].relative_path, ".orvelle/trash/20240101000000001_a.md");
  ASSERT_EQ(listing->notebooks.size(), 2u);
  EXPECT_EQ(listing->notebooks[0].name, "Second");
  EXPECT_EQ(listing->notebooks[1].name, "First");
  EXPECT_EQ(listing->notebooks[1].path, first.string());
  EXPECT_EQ(listing->notebooks[1].note_count, 3u);
  EXPECT_EQ(listing->notebooks[1].modified, (base::Instant{1700000000, 0}));
}

TEST_F(Trash, RestoreNoteIntoTheVaultOrAFolder) {
  const auto note = vault.write("Notes/Plan.md", "plan");
  ASSERT_TRUE(delete_note(vault.root(), note).ok());
  const auto entry = trash / names_in(trash)[0];
  // Without a destination the note lands at the vault root, not in Notes, where it came from.
  auto restored = restore_note(vault.root(), entry, std::nullopt);
  ASSERT_TRUE(restored.ok()) << restored.error();
  EXPECT_EQ(*restored, (vault.root() / "Plan.md").string());
  EXPECT_EQ(TempVault::read(vault.root() / "Plan.md"), "plan");

  ASSERT_TRUE(delete_note(vault.root(), vault.root() / "Plan.md").ok());
  // The first restore emptied the trash, so index 0 is the entry of the second delete.
  restored = restore_note(vault.root(), trash / names_in(trash)[0], vault.root() / "Notes");
  ASSERT_TRUE(restored.ok()) << restored.error();
  EXPECT_EQ(*restored, note.string());
}

TEST_F(Trash, RestoreOntoAnExistingNoteFailsAndKeepsTheTrashedOne) {
  const auto note = vault.write("Plan.md", "trashed");
  ASSERT_TRUE(delete_note(vault.root(), note).ok());
  vault.write("Plan.md", "new one");
  const auto entry = trash / names_in(trash)[0];
  auto restored = restore_note(vault.root(), entry, std::nullopt);
  ASSERT_FALSE(restored.ok());
  EXPECT_EQ(restored.error(), base::system_error_text(EEXIST));
  EXPECT_EQ(TempVault::read(entry), "trashed");
  EXPECT_EQ(TempVault::read(note), "new one");
}

TEST_F(Trash, RestoreNoteChecksItsPaths) {
  const auto folder = vault.mkdir(trash / "20240101000000000_Folder");
  // A folder in the trash passes the place check and fails only for not being a note, hence the
  // different message.
  EXPECT_EQ(restore_note(vault.root(), folder, std::nullopt).error(),
            "Trashed note does not exist");
  const auto inside = vault.write("Plan.md", "x");
  EXPECT_EQ(restore_note(vault.root(), inside, std::nullopt).error(),
            "Path must be an item inside the active vault trash");
  EXPECT_EQ(restore_note(vault.root(), trash, std::nullopt).error(),
            "Path must be an item inside the active vault trash");
}

TEST_F(Trash, RestoringTheLastNoteOfATrashedNotebookRemovesItsFolderOnly) {
  const auto notebook = vault.mkdir("Work");
  vault.write("Work/a.md", "a");
  ASSERT_TRUE(delete_notebook(vault.root(), notebook).ok());
  auto listing = get_trash(vault.root());
  const auto folder = std::filesystem::path(listing->notebooks.at(0).path);
  auto restored = restore_note(vault.root(), folder / "a.md", std::nullopt);
  ASSERT_TRUE(restored.ok()) << restored.error();
  EXPECT_FALSE(std::filesystem::exists(folder));
  // The sidecar stays behind: taking out the last note clears the folder, not the .meta file
  // beside it.
  EXPECT_TRUE(std::filesystem::exists(folder.string() + ".meta"));
}

TEST_F(Trash, RestoreNotebookRecreatesItsParents) {
  const auto notebook = vault.mkdir("Work/Projects");
  vault.write("Work/Projects/a.md", "a");
  ASSERT_TRUE(delete_notebook(vault.root(), notebook).ok());
  // With Work gone, the restore has to rebuild the parent before moving the notebook in. It then
  // drops the sidecar too.
  std::filesystem::remove_all(vault.root() / "Work");
  const auto entry = trash / names_in(trash)[0];
  auto restored = restore_notebook(vault.root(), entry);
  ASSERT_TRUE(restored.ok()) << restored.error();
  EXPECT_EQ(*restored, notebook.string());
  EXPECT_EQ(TempVault::read(notebook / "a.md"), "a");
  EXPECT_TRUE(names_in(trash).empty());
}

TEST_F(Trash, RestoreNotebookReadsWindowsSidecars) {
  const auto entry = vault.mkdir(trash / "20240101000000000_Projects");
  // The escaped literal holds one backslash, which the restore must read as a separator, not as
  // part of a folder name.
  vault.write(trash / "20240101000000000_Projects.meta", "Work\\Projects");
  auto restored = restore_notebook(vault.root(), entry);
  ASSERT_TRUE(restored.ok()) << restored.error();
  EXPECT_EQ(*restored, (vault.root() / "Work/Projects").string());
  EXPECT_TRUE(std::filesystem::is_directory(vault.root() / "Work/Projects"));
}

TEST_F(Trash, RestoreNotebookWithoutSidecarGoesToTheVault) {
  const auto entry = vault.mkdir(trash / "20240101000000000_Projects");
  // With no recorded place, the name comes from the entry without its stamp and the parent is the
  // vault root.
  auto restored = restore_notebook(vault.root(), entry);
  ASSERT_TRUE(restored.ok()) << restored.error();
  EXPECT_EQ(*restored, (vault.root() / "Projects").string());
}

TEST_F(Trash, RestoreNotebookRefusesUnsafeSidecars) {
  const auto entry = vault.mkdir(trash / "20240101000000000_Projects");
  const auto sidecar = trash / "20240101000000000_Projects.meta";
  // The messages show two kinds of refusal. Parent steps, absolute paths and drive letters fail by
  // their form; .orvelle and what lies below it is well formed but off limits.
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"..\\x", "Path must be a safe vault-relative path"},
      {"../x", "Path must be a safe vault-relative path"},
      {"/etc/x", "Path must be a safe vault-relative path"},
      {"C:\\x", "Path must be a safe vault-relative path"},
      {"", "Path must be a safe vault-relative path"},
      {".orvelle/x", "Path must stay inside the active vault"},
      {".orvelle", "Path must stay inside the active vault"},
  };
  // One entry serves all rounds, which works because a refusal leaves it in the trash.
  for (const auto& c : cases) {
    vault.write(sidecar, c.text);
    auto restored = restore_notebook(vault.root(), entry);
    ASSERT_FALSE(restored.ok()) << c.text;
    EXPECT_EQ(restored.error(), c.error) << c.text;
    EXPECT_TRUE(std::filesystem::exists(entry));
  }
}

TEST_F(Trash, RestoreNotebookRefusesParentsThatAreFilesOrLeadOutside) {
  const auto entry = vault.mkdir(trash / "20240101000000000_Projects");
  const auto sidecar = trash / "20240101000000000_Projects.meta";
  vault.write("Work", "a file");
  vault.write(sidecar, "Work/Projects");
  EXPECT_EQ(restore_notebook(vault.root(), entry).error(),
            "Notebook destination parent is not a directory");
  std::filesystem::create_directories(vault.outside());
  // Away/Projects looks like an ordinary path; only following the link shows that it leaves the
  // vault. The last check needs the outside folder to exist and to have stayed empty.
  std::filesystem::create_directory_symlink(vault.outside(), vault.root() / "Away");
  vault.write(sidecar, "Away/Projects");
  EXPECT_EQ(restore_notebook(vault.root(), entry).error(),
            "Path must stay inside the active vault");
  EXPECT_TRUE(std::filesystem::is_empty(vault.outside()));
}

TEST_F(Trash, RestoreNotebookOntoAnExistingFolderFails) {
  const auto entry = vault.mkdir(trash / "20240101000000000_Projects");
  vault.write(trash / "20240101000000000_Projects.meta", "Projects");
  vault.mkdir("Projects");
  auto restored = restore_notebook(vault.root(), entry);
  ASSERT_FALSE(restored.ok());
  EXPECT_EQ(restored.error(), base::system_error_text(EEXIST));
  // The sidecar has to survive the failure, or a later restore would not know the recorded place.
  EXPECT_TRUE(std::filesystem::exists(trash / "20240101000000000_Projects.meta"));
}

TEST_F(Trash, PermanentDeleteRemovesFolderAndSidecar) {
  const auto notebook = vault.mkdir("Work");
  vault.write("Work/a.md", "a");
  ASSERT_TRUE(delete_notebook(vault.root(), notebook).ok());
  const auto entry = trash / names_in(trash)[0];
  ASSERT_TRUE(permanent_delete(vault.root(), entry).ok());
  EXPECT_TRUE(names_in(trash).empty());

  const auto note = vault.write(trash / "x.md", "x");
  ASSERT_TRUE(permanent_delete(vault.root(), note).ok());
  EXPECT_FALSE(std::filesystem::exists(note));
}

TEST_F(Trash, PermanentDeleteStaysInsideTheTrash) {
  const auto note = vault.write("Keep.md", "keep");
  EXPECT_EQ(permanent_delete(vault.root(), trash).error(),
            "Path must be an item inside the active vault trash");
  EXPECT_EQ(permanent_delete(vault.root(), note).error(),
            "Path must be an item inside the active vault trash");
  // The text begins with the trash path, but its two parent steps lead back to the vault root, so
  // a plain prefix comparison would accept it.
  EXPECT_EQ(permanent_delete(vault.root(), trash / ".." / ".." / "Keep.md").error(),
            "Path must be an item inside the active vault trash");
  EXPECT_TRUE(std::filesystem::exists(note));
}

TEST_F(Trash, EmptyTrash) {
  std::filesystem::remove_all(vault.root() / ".orvelle");
  ASSERT_TRUE(empty_trash(vault.root()).ok());
  EXPECT_FALSE(std::filesystem::exists(trash));
  vault.write(trash / "a.md", "a");
  vault.write(trash / "x.meta", "x");
  vault.mkdir(trash / "dir/sub");
  ASSERT_TRUE(empty_trash(vault.root()).ok());
  // The contents go, including a sidecar without a folder, while the trash folder itself stays.
  EXPECT_TRUE(std::filesystem::is_directory(trash));
  EXPECT_TRUE(names_in(trash).empty());
}

// All folders passed here are empty, so only their place decides. The trailing slash is its own
// case: such a path has an extra empty last component and compares unequal to the one without it.
TEST_F(Trash, EmptiedFolderRemovalStaysStrictlyInsideTheTrash) {
  remove_emptied_trash_folder(vault.root(), trash);
  remove_emptied_trash_folder(vault.root(), trash.string() + "/");
  EXPECT_TRUE(std::filesystem::exists(trash));
  const auto empty_outside = vault.mkdir("Empty");
  remove_emptied_trash_folder(vault.root(), empty_outside);
  EXPECT_TRUE(std::filesystem::exists(empty_outside));
  const auto inner = vault.mkdir(trash / "inner");
  remove_emptied_trash_folder(vault.root(), inner);
  EXPECT_FALSE(std::filesystem::exists(inner));
}

}  // namespace
}  // namespace orvelle::vault
