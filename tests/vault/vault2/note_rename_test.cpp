/*
 * Runs rename_note and move_note on small vaults on disk and checks the note, the links in other
 * notes, the Quick Access list and the error text. The tests rely on the order of the steps: the
 * file is moved, Quick Access is saved, then the note's new text is written, so a later failure
 * has to undo the steps before it. Read-only files make a write fail, and arm_fault makes a
 * counted call at one site fail, which is how the rollbacks themselves are broken.
 */
#include "vault/note_rename.h"

#include <gtest/gtest.h>

#include <set>

#include "base/fs.h"
#include "base/uuid.h"
#include "vault/frontmatter.h"
#include "vault/quick_access.h"
#include "vault/vault2/store_fixture.h"

namespace orvelle::vault {
namespace {

using testing::FaultGuard;
using testing::make_read_only;
using testing::note_text;
using testing::TempVault;

std::set<std::string> rewritten_paths(const LinkRewriteResult& links) {
  std::set<std::string> paths;
  for (const auto& note : links.rewritten) paths.insert(note.path);
  return paths;
}

class RenameNote : public ::testing::Test {
 protected:
  // Members are initialised in declaration order, so the vault has to come before the paths that
  // are written into it.
  TempVault vault;
  std::filesystem::path old_note = vault.write("Old.md", note_text("Old", "Body [[Old]] self\n"));
  std::filesystem::path other = vault.write("Other.md", "see [[Old]] and [o](Old.md)\n");
  // The lower-case target shows that links match whatever their case, and the alias equals the old
  // title, so it is renamed as well: [[old|Old]] becomes [[New|New]].
  std::filesystem::path nested = vault.write("Notes/Ref.md", "[[old|Old]] [x](../Old.md)\n");
  std::filesystem::path ignored = vault.write("assets/Skip.md", "[[Old]]\n");
  std::filesystem::path trashed = vault.write(".orvelle/trash/T.md", "[[Old]]\n");
  FaultGuard faults;

  void write_quick_access(std::string_view json) {
    vault.write(".orvelle/quick_access.json", json);
  }
  std::vector<std::string> quick_access() { return *read_quick_access(vault.root()); }
};

TEST_F(RenameNote, RenamesRetitlesAndRewritesEveryOtherNote) {
  // After JSON unescaping the second entry holds one backslash. It names no file in this vault,
  // yet it must come back unchanged and in its place.
  write_quick_access(R"(["Old.md", "Notes\\Keep.md"])");
  const std::string before = TempVault::read(old_note);
  auto result = rename_note(vault.root(), old_note, "New");
  ASSERT_TRUE(result.ok()) << result.error();

  const auto new_path = vault.root() / "New.md";
  EXPECT_EQ(result->new_path, new_path.string());
  EXPECT_FALSE(std::filesystem::exists(old_note));
  const std::string written = TempVault::read(new_path);
  EXPECT_EQ(result->new_raw, written);
  EXPECT_EQ(result->old_raw, before);
  ParsedNote parsed = parse_note(written, "New.md");
  EXPECT_EQ(parsed.meta.title, "New");
  EXPECT_EQ(parsed.meta.id, "11111111-2222-4333-8444-555555555555");
  EXPECT_GT(parsed.meta.modified.seconds, 1704067200);
  // The heading follows; the note's own links are its own business.
  EXPECT_EQ(parsed.body, "# New\n\nBody [[Old]] self");

  EXPECT_EQ(TempVault::read(other), "see [[New]] and [o](New.md)\n");
  EXPECT_EQ(TempVault::read(nested), "[[New|New]] [x](../New.md)\n");
  EXPECT_EQ(TempVault::read(ignored), "[[Old]]\n");
  EXPECT_EQ(TempVault::read(trashed), "[[Old]]\n");
  // The renamed note is not in this list although its text changed too; its two texts come back as
  // old_raw and new_raw.
  EXPECT_EQ(rewritten_paths(result->links),
            (std::set<std::string>{other.string(), nested.string()}));
  ASSERT_EQ(result->links.renames.size(), 1u);
  EXPECT_EQ(result->links.renames[0], (RenameRule{"Old", "New", "Old", "New", true, true}));
  EXPECT_EQ(result->old_title, "Old");
  EXPECT_EQ(result->new_title, "New");
  EXPECT_EQ(quick_access(), (std::vector<std::string>{"New.md", "Notes\\Keep.md"}));
}

TEST_F(RenameNote, SameTitleAndNameRewritesInPlaceOnly) {
  write_quick_access(R"(["Old.md"])");
  // Title and file name already fit, so nothing moves and no link changes, but the note is still
  // saved with a newer modified time.
  auto result = rename_note(vault.root(), old_note, "Old");
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->new_path, old_note.string());
  EXPECT_TRUE(result->links.rewritten.empty());
  EXPECT_EQ(TempVault::read(other), "see [[Old]] and [o](Old.md)\n");
  EXPECT_GT(parse_note(TempVault::read(old_note), "Old.md").meta.modified.seconds, 1704067200);
  EXPECT_EQ(quick_access(), (std::vector<std::string>{"Old.md"}));
}

TEST_F(RenameNote, OldFileStemBecomesTheLinkTitle) {
  // The title in the note is already Plan, while the file and the links to it say old-name. The
  // old link title must therefore come from the file stem, or [[old-name]] would not be found.
  const auto stored = vault.write("old-name.md", note_text("Plan"));
  vault.write("Linker.md", "[[old-name]]");
  auto result = rename_note(vault.root(), stored, "Plan");
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->new_path, (vault.root() / "Plan.md").string());
  EXPECT_EQ(result->old_title, "old-name");
  EXPECT_EQ(TempVault::read(vault.root() / "Linker.md"), "[[Plan]]");
}

TEST_F(RenameNote, TitleRuleOffWhenAnotherNoteHasTheOldStem) {
  // With Old.md and Notes/Old.md both present, a bare [[Old]] no longer picks out one note, so
  // both flags of the rule go off.
  vault.write("Notes/Old.md", "second note with the stem");
  auto result = rename_note(vault.root(), old_note, "New");
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_FALSE(result->links.renames[0].title_rules);
  EXPECT_FALSE(result->links.renames[0].file_rules);
  // Ambiguous bare links stay; the relative link names this note exactly and follows.
  EXPECT_EQ(TempVault::read(other), "see [[Old]] and [o](New.md)\n");
}

TEST_F(RenameNote, ExistingNameFailsAndChangesNothing) {
  write_quick_access(R"(["Old.md"])");
  const std::string before = TempVault::read(old_note);
  // Other.md already exists. A plain POSIX rename would replace it without a word, so the move has
  // to refuse an existing target, and do so before the text or Quick Access changes.
  auto result = rename_note(vault.root(), old_note, "Other");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), base::system_error_text(EEXIST));
  EXPECT_EQ(TempVault::read(old_note), before);
  EXPECT_EQ(TempVault::read(other), "see [[Old]] and [o](Old.md)\n");
  EXPECT_EQ(quick_access(), (std::vector<std::string>{"Old.md"}));
}

TEST_F(RenameNote, SanitisedFileNameKeepsTheTitle) {
  auto result = rename_note(vault.root(), old_note, "What? A/B: x|y");
  ASSERT_TRUE(result.ok()) << result.error();
  // The characters ?, /, : and | each become "-" in the file name, while the title stored in the
  // note keeps them.
  const auto path = vault.root() / "What- A-B- x-y.md";
  EXPECT_EQ(result->new_path, path.string());
  EXPECT_EQ(parse_note(TempVault::read(path), "x.md").meta.title, "What? A/B: x|y");
}

TEST_F(RenameNote, BlankTitleGivesAVisibleFileName) {
  auto result = rename_note(vault.root(), old_note, "   ");
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->new_path, (vault.root() / "Untitled.md").string());
}

TEST_F(RenameNote, CaseOnlyChangeOnACaseSensitiveFileSystem) {
  // Old.md and old.md are two different names here, so the old path must be gone afterwards. A
  // change of case alone goes through a temporary name, and the last check makes sure that none is
  // left behind.
  auto result = rename_note(vault.root(), old_note, "old");
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_TRUE(std::filesystem::exists(vault.root() / "old.md"));
  EXPECT_FALSE(std::filesystem::exists(old_note));
  EXPECT_EQ(result->links.renames[0], (RenameRule{"Old", "old", "Old", "old", true, true}));
  EXPECT_EQ(TempVault::read(other), "see [[old]] and [o](old.md)\n");
  EXPECT_EQ(TempVault::temporary_files(vault.root()), 0);
}

TEST_F(RenameNote, NoteWithoutIdGetsOne) {
  const auto bare = vault.write("Bare.md", "just text");
  auto result = rename_note(vault.root(), bare, "Named");
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_TRUE(base::is_uuid(parse_note(result->new_raw, "Named.md").meta.id));
}

TEST_F(RenameNote, RefusesTextThatIsNotUtf8) {
  // Neither byte can occur in UTF-8. The text is refused before the move, so the file keeps its
  // name.
  const auto bad = vault.write("Bad.md", "\xff\xfe");
  auto result = rename_note(vault.root(), bad, "Good");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "stream did not contain valid UTF-8");
  EXPECT_TRUE(std::filesystem::exists(bad));
}

TEST_F(RenameNote, VaultPathThatDoesNotLeadTheNoteIsRefusedBeforeMoving) {
  write_quick_access(R"(["Old.md"])");
  const auto link = vault.root().parent_path() / "vault-link";
  std::filesystem::create_directory_symlink(vault.root(), link);
  // The link leads to the same folder, but the note's path is spelled through the real root and
  // does not begin with the link's path. The check has to come before the move, or the note would
  // already have its new name when the error is returned.
  auto result = rename_note(link, old_note, "New");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "prefix not found");
  EXPECT_TRUE(std::filesystem::exists(old_note));
}

// ---- Rollbacks ----

TEST_F(RenameNote, ReadOnlyNoteInPlaceFails) {
  // The name stays the same, so no move comes first and the error carries no rollback text.
  make_read_only(old_note);
  auto result = rename_note(vault.root(), old_note, "Old");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "File is read-only");
}

TEST_F(RenameNote, FailedWriteMovesTheNoteBackAndRestoresQuickAccess) {
  write_quick_access(R"(["Old.md", "Other.md"])");
  const std::string before = TempVault::read(old_note);
  // Renaming a file needs write permission on its folder, not on the file. The move and the Quick
  // Access save therefore succeed, and the failure comes when the new text is written, with both
  // to be undone.
  make_read_only(old_note);
  auto result = rename_note(vault.root(), old_note, "New");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "File is read-only");
  EXPECT_EQ(TempVault::read(old_note), before);
  EXPECT_FALSE(std::filesystem::exists(vault.root() / "New.md"));
  EXPECT_EQ(quick_access(), (std::vector<std::string>{"Old.md", "Other.md"}));
  EXPECT_EQ(TempVault::read(other), "see [[Old]] and [o](Old.md)\n");
}

TEST_F(RenameNote, FailedQuickAccessRollbackIsReported) {
  write_quick_access(R"(["Old.md"])");
  make_read_only(old_note);
  // The first Quick Access write stores New.md and goes through; the second is the rollback, and
  // that one fails. The error keeps the first cause in front and adds the rollback's, and the note
  // is still moved back.
  arm_fault(FaultSite::QuickAccessWrite, 2, "disk full");
  auto result = rename_note(vault.root(), old_note, "New");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "File is read-only; Quick Access rollback failed: disk full");
  EXPECT_TRUE(std::filesystem::exists(old_note));
}

TEST_F(RenameNote, FailedMoveBackNamesWhereTheNoteRemains) {
  write_quick_access(R"(["Old.md"])");
  make_read_only(old_note);
  // The first move is the rename and the second the way back. When that fails the note stays at
  // New.md, so Quick Access must not be restored to Old.md, or its entry would point at nothing.
  arm_fault(FaultSite::ItemMove, 2, "device busy");
  auto result = rename_note(vault.root(), old_note, "New");
  ASSERT_FALSE(result.ok());
  const auto new_path = vault.root() / "New.md";
  EXPECT_EQ(result.error(),
            "File is read-only; note remains at " + new_path.string() + ": device busy");
  EXPECT_TRUE(std::filesystem::exists(new_path));
  // The list points where the note is.
  EXPECT_EQ(quick_access(), (std::vector<std::string>{"New.md"}));
}

TEST_F(RenameNote, FailedQuickAccessSaveMovesTheNoteBack) {
  write_quick_access(R"(["Old.md"])");
  // Here the save after the move fails, so the move is the one step to undo.
  make_read_only(vault.root() / ".orvelle/quick_access.json");
  auto result = rename_note(vault.root(), old_note, "New");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "File is read-only");
  EXPECT_TRUE(std::filesystem::exists(old_note));
  EXPECT_FALSE(std::filesystem::exists(vault.root() / "New.md"));
}

TEST_F(RenameNote, FailedQuickAccessSaveAndMoveBackNamesWhereTheNoteRemains) {
  write_quick_access(R"(["Old.md"])");
  make_read_only(vault.root() / ".orvelle/quick_access.json");
  arm_fault(FaultSite::ItemMove, 2, "device busy");
  auto result = rename_note(vault.root(), old_note, "New");
  ASSERT_FALSE(result.ok());
  const auto new_path = vault.root() / "New.md";
  EXPECT_EQ(result.error(),
            "File is read-only; note remains at " + new_path.string() + ": device busy");
  EXPECT_TRUE(std::filesystem::exists(new_path));
}

TEST_F(RenameNote, UnwritableFolderFailsBeforeAnythingChanges_Unprivileged) {
  // Root may write to a folder whatever its mode, so the rename would succeed and the test would
  // prove nothing.
  if (testing::running_as_root()) GTEST_SKIP() << "root ignores folder permissions";
  ASSERT_EQ(::chmod(vault.root().c_str(), 0555), 0);
  auto result = rename_note(vault.root(), old_note, "New");
  ::chmod(vault.root().c_str(), 0755);
  // The folder's mode is put back before this line because a failed ASSERT leaves the test at
  // once, and entries of a 0555 folder cannot be deleted without privileges.
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), base::system_error_text(EACCES));
  EXPECT_TRUE(std::filesystem::exists(old_note));
}

// ---- Moving notes ----

class MoveNote : public ::testing::Test {
 protected:
  TempVault vault;
  std::filesystem::path note = vault.write("Notes/Old.md", "![](img.png) [r](Ref.md)\n");
  std::filesystem::path image = vault.write("Notes/img.png", "png");
  // Links to the note in two forms, by vault path and by relative path; both have to follow it to
  // the new folder.
  std::filesystem::path ref = vault.write("Notes/Ref.md", "[[Notes/Old]] [x](Old.md)\n");
  std::filesystem::path archive = vault.mkdir("Archive");
  FaultGuard faults;
};

TEST_F(MoveNote, MovesAndKeepsEveryLinkWorking) {
  vault.write(".orvelle/quick_access.json", R"(["Notes/Old.md", "Notes/Ref.md"])");
  const std::string before = TempVault::read(note);
  auto result = move_note(vault.root(), note, archive);
  ASSERT_TRUE(result.ok()) << result.error();
  const auto moved = archive / "Old.md";
  EXPECT_EQ(result->new_path, moved.string());
  EXPECT_FALSE(std::filesystem::exists(note));
  // Its own relative links are re-based from the old folder.
  EXPECT_EQ(TempVault::read(moved), "![](../Notes/img.png) [r](../Notes/Ref.md)\n");
  EXPECT_EQ(TempVault::read(ref), "[[Archive/Old]] [x](../Archive/Old.md)\n");
  EXPECT_EQ(*read_quick_access(vault.root()),
            (std::vector<std::string>{"Archive/Old.md", "Notes/Ref.md"}));
  ASSERT_EQ(result->links.renames.size(), 1u);
  // The title pair is Old to Old, as a move keeps the name; what changes is the path pair, which
  // turns [[Notes/Old]] into [[Archive/Old]].
  EXPECT_EQ(result->links.renames[0],
            (RenameRule{"Notes/Old", "Archive/Old", "Old", "Old", false, true}));
  // Unlike a rename, a move lists the note itself, under its new path, because its own relative
  // links were re-based. Its old_raw is still the text from before the move.
  EXPECT_EQ(rewritten_paths(result->links), (std::set<std::string>{moved.string(), ref.string()}));
  for (const auto& rewritten : result->links.rewritten) {
    if (rewritten.path == moved.string()) {
      EXPECT_EQ(rewritten.old_raw, before);
    }
  }
}

TEST_F(MoveNote, IntoItsOwnFolderDoesNothing) {
  vault.write(".orvelle/quick_access.json", R"(["Notes/Old.md"])");
  // Three spellings of the folder the note is already in. They must be seen as the same folder, or
  // the note could be taken for an existing file in its own way.
  for (const auto& destination :
       {vault.root() / "Notes", vault.root() / "Notes/", vault.root() / "./Notes"}) {
    auto result = move_note(vault.root(), note, destination);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result->new_path, note.string());
    EXPECT_TRUE(result->links.rewritten.empty());
    EXPECT_TRUE(result->links.renames.empty());
  }
  EXPECT_EQ(*read_quick_access(vault.root()), (std::vector<std::string>{"Notes/Old.md"}));
  EXPECT_EQ(TempVault::read(ref), "[[Notes/Old]] [x](Old.md)\n");
}

TEST_F(MoveNote, OntoAnExistingNameFailsAndKeepsQuickAccess) {
  vault.write(".orvelle/quick_access.json", R"(["Notes/Old.md"])");
  vault.write("Archive/Old.md", "taken");
  auto result = move_note(vault.root(), note, archive);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), base::system_error_text(EEXIST));
  EXPECT_EQ(TempVault::read(archive / "Old.md"), "taken");
  EXPECT_TRUE(std::filesystem::exists(note));
  EXPECT_EQ(*read_quick_access(vault.root()), (std::vector<std::string>{"Notes/Old.md"}));
}

TEST_F(MoveNote, DestinationMustBeAFolderInsideTheVault) {
  // This first call comes before the folder is created below, and its message is left unchecked.
  // Once the folder exists, the refusal must be about leaving the vault.
  auto outside = move_note(vault.root(), note, vault.outside());
  ASSERT_FALSE(outside.ok());
  std::filesystem::create_directories(vault.outside());
  outside = move_note(vault.root(), note, vault.outside());
  ASSERT_FALSE(outside.ok());
  EXPECT_EQ(outside.error(), "Path must stay inside the active vault");
  // The image lies inside the vault, so it gets past that check and is refused for not being a
  // folder.
  auto file = move_note(vault.root(), note, image);
  ASSERT_FALSE(file.ok());
  EXPECT_EQ(file.error(), "Vault destination is not a directory");
  EXPECT_TRUE(std::filesystem::exists(note));
}

TEST_F(MoveNote, FailedQuickAccessSaveMovesTheNoteBack) {
  vault.write(".orvelle/quick_access.json", R"(["Notes/Old.md"])");
  // The save comes after the move, so the note is already in Archive when it fails and has to be
  // brought back.
  make_read_only(vault.root() / ".orvelle/quick_access.json");
  auto result = move_note(vault.root(), note, archive);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "File is read-only");
  EXPECT_TRUE(std::filesystem::exists(note));
  EXPECT_FALSE(std::filesystem::exists(archive / "Old.md"));
}

}  // namespace
}  // namespace orvelle::vault
