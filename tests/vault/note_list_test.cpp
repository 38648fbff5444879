/*
 * Checks how notes are walked, listed, sorted and offered in the switcher, against real files,
 * folders and links on disk. Apart from the pure sort test, a case builds its own TempVault, fills
 * it with small notes and compares titles, paths or error texts with literal expectations. The
 * dated helper gives a note a known title, date and body, and titles reduces a listing to the one
 * column that shows both what was kept and in which order. The parallel walk is held against
 * walk_in_order, a plain recursive walk kept here as the reference.
 */
#include "vault/note_list.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "temp_vault.h"
#include "vault/dir_listing.h"

namespace orvelle::vault {
namespace {

using testing::TempVault;

// The body repeats the title, so a test can predict the preview as well: "Mid" gives "body of
// Mid". The title goes into the block unquoted, so it has to be text that YAML reads as a plain
// value.
std::string dated(std::string_view title, std::string_view modified) {
  return "---\ntitle: " + std::string(title) +
         "\ncreated: 2024-01-01\nmodified: " + std::string(modified) + "\n---\nbody of " +
         std::string(title);
}

// Works on the title from the metadata, not the file name, so an expected list also proves that
// the frontmatter was read.
std::vector<std::string> titles(const std::vector<records::NoteListItem>& rows) {
  std::vector<std::string> out;
  for (const auto& row : rows) out.push_back(row.meta.title);
  return out;
}

// Depth first, one folder after the other, in listing order.
void walk_in_order(const std::filesystem::path& folder, std::vector<std::filesystem::path>& out) {
  // Applies no rule for hidden or ignored names, so it matches the real walk only in a vault that
  // has none. The ASSERT ends just the current call: the callers go on, with the failure already
  // recorded.
  auto entries = list_directory(folder);
  ASSERT_TRUE(entries.ok());
  for (const DirEntry& entry : *entries) {
    if (entry.kind == EntryKind::Directory) {
      walk_in_order(folder / entry.name, out);
    } else if (entry.kind == EntryKind::File && entry.name.ends_with(".md")) {
      out.push_back(folder / entry.name);
    }
  }
}

TEST(WalkVaultNotes, ListsNotesOfFoldersWalkedSideBySideInWalkOrder) {
  TempVault vault;
  // The reference walk would go into .orvelle, which the real walk skips, so the folder has to be
  // gone before the two are compared.
  std::filesystem::remove_all(vault.root() / ".orvelle");
  for (int a = 0; a < 6; ++a) {
    const std::string top = "T" + std::to_string(a);
    vault.write(top + ".md", "x");
    for (int b = 0; b < 5; ++b) {
      const std::string mid = top + "/M" + std::to_string(b);
      vault.write(mid + ".md", "x");
      for (int c = 0; c < 4; ++c) vault.write(mid + "/n" + std::to_string(c) + ".md", "x");
      // Gives the middle folders 0, 2 and 4 a further level, so that sibling folders differ in
      // depth and in the work they take.
      if (b % 2 == 0) vault.write(mid + "/Deep/d.md", "x");
    }
  }
  std::vector<std::filesystem::path> expected;
  walk_in_order(vault.root(), expected);
  // Guards against comparing two empty or short lists. A top folder has its own note plus 5 middle
  // ones with 1 + 4 notes, so 26, and 3 Deep notes: 6 * 26 + 18 = 174.
  ASSERT_EQ(expected.size(), 6u * (1 + 5 * 5) + 6 * 3);
  // Compares the whole sequence, so folders that finish out of turn must still be put together in
  // listing order.
  EXPECT_EQ(walk_vault_notes(vault.root()), expected);
}

TEST(ScanNotes, WholeVaultSkipsIgnoredAndHiddenAndSortsNewestFirst) {
  TempVault vault;
  vault.write("old.md", dated("Old", "2024-01-01"));
  vault.write("Work/new.md", dated("New", "2024-03-01"));
  vault.write("Work/Deep/mid.md", dated("Mid", "2024-02-01"));
  // From here on come the entries that must not show up: a dot file, notes in two skipped folders,
  // an upper-case extension, another file type and a folder named like a note. The dated ones are
  // newer than the listed notes, so one that slipped through would come first.
  vault.write(".hidden.md", dated("Hidden", "2024-05-01"));
  vault.write("assets/a.md", dated("Asset", "2024-05-01"));
  vault.write(".orvelle/trash/t.md", dated("Trash", "2024-05-01"));
  vault.write("Notes.MD", dated("Upper", "2024-05-01"));
  vault.write("plain.txt", "x");
  vault.mkdir("dir.md");
  auto rows = scan_notes(vault.root(), std::nullopt);
  ASSERT_TRUE(rows.ok()) << rows.error();
  EXPECT_EQ(titles(*rows), (std::vector<std::string>{"New", "Mid", "Old"}));
  // Row 1 is the middle date, 2024-02-01. Its path is relative to the vault and names the
  // subfolders on the way.
  EXPECT_EQ((*rows)[1].relative_path, "Work/Deep/mid.md");
  EXPECT_EQ((*rows)[1].preview, "body of Mid");
}

// Passing a folder switches to another rule than the whole-vault scan: no descent, so Sub/b.md is
// missing, and dot files are listed. The extension still has to be lower-case, which leaves out
// Notes.MD. Hidden comes first because it is a day newer than A.
TEST(ScanNotes, NotebookListsDirectChildrenWithDotFiles) {
  TempVault vault;
  vault.write("Work/a.md", dated("A", "2024-01-01"));
  vault.write("Work/.hidden.md", dated("Hidden", "2024-01-02"));
  vault.write("Work/Sub/b.md", dated("B", "2024-01-03"));
  vault.write("Work/Notes.MD", dated("Upper", "2024-01-03"));
  auto rows = scan_notes(vault.root(), vault.root() / "Work");
  ASSERT_TRUE(rows.ok()) << rows.error();
  EXPECT_EQ(titles(*rows), (std::vector<std::string>{"Hidden", "A"}));
}

// A link's note is listed at its own place when it lies in the vault; one outside it could not
// be opened by any command.
TEST(ScanNotes, LinksAreNotListedTheirNotesAreAtTheirOwnPlace) {
  TempVault vault;
  vault.write(vault.outside() / "far/x.md", dated("Far", "2024-01-01"));
  vault.write(vault.outside() / "single.md", dated("Single", "2024-01-01"));
  vault.write("Inside.md", dated("Inside", "2024-01-01"));
  // Three kinds of link: to a folder outside, to a note outside, and a relative one to a note in
  // the same folder. Following the last would list "Inside" twice.
  std::filesystem::create_symlink(vault.outside() / "far", vault.root() / "linked");
  std::filesystem::create_symlink(vault.outside() / "single.md", vault.root() / "single.md");
  std::filesystem::create_symlink("Inside.md", vault.root() / "again.md");
  EXPECT_EQ(titles(*scan_notes(vault.root(), std::nullopt)), std::vector<std::string>{"Inside"});
  // The root given as the folder takes the direct-children rule, so the links are checked in both
  // kinds of scan.
  EXPECT_EQ(titles(*scan_notes(vault.root(), vault.root())), std::vector<std::string>{"Inside"});
}

TEST(ScanNotes, EqualTimesKeepListingOrderAndMissingDatesUseFileTime) {
  TempVault vault;
  // The title is the file name, so the titles of the listing can be compared with the names from
  // the walk below.
  for (const char* name : {"a.md", "b.md", "c.md"}) vault.write(name, dated(name, "2024-01-01"));
  auto rows = *scan_notes(vault.root(), std::nullopt);
  // The walk order of the folder is kept among equal times.
  std::vector<std::string> walk;
  // The expected order is taken from the walk and not written out, so the test holds whatever
  // order the folder is listed in.
  for (const auto& p : walk_vault_notes(vault.root())) walk.push_back(p.filename().string());
  EXPECT_EQ(titles(rows), walk);

  auto undated = vault.write("undated.md", "---\ntitle: Undated\n---\n");
  // The first entry is the access time, which UTIME_OMIT leaves alone. The second sets the
  // modification time far past the 2024 dates, so the undated note sorts first once its file time
  // is used.
  struct timespec times[2] = {{0, UTIME_OMIT}, {4102444800, 0}};  // 2100-01-01
  ASSERT_EQ(::utimensat(AT_FDCWD, undated.c_str(), times, 0), 0);
  EXPECT_EQ((*scan_notes(vault.root(), std::nullopt))[0].meta.title, "Undated");
}

// One note that cannot be opened must not fail the scan: the result stays ok and the readable note
// is still listed.
TEST(ScanNotes, UnreadableNoteIsLeftOut_Unprivileged) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads files without read permission";
  TempVault vault;
  vault.write("ok.md", dated("Ok", "2024-01-01"));
  auto locked = vault.write("locked.md", dated("Locked", "2024-01-01"));
  ::chmod(locked.c_str(), 0);
  EXPECT_EQ(titles(*scan_notes(vault.root(), std::nullopt)), std::vector<std::string>{"Ok"});
}

TEST(ScanNotes, DanglingLinkIsLeftOutAndErrorsAreThePathChecks) {
  TempVault vault;
  vault.write("ok.md", dated("Ok", "2024-01-01"));
  std::filesystem::create_symlink(vault.root() / "gone.md", vault.root() / "dangling.md");
  EXPECT_EQ(titles(*scan_notes(vault.root(), std::nullopt)), std::vector<std::string>{"Ok"});
  // The vault's own .orvelle folder lies below the root, yet it is refused with the same error as
  // a path outside. Asking for it is an error, whereas the whole-vault scan passes over it
  // silently.
  EXPECT_EQ(scan_notes(vault.root(), vault.root() / ".orvelle").error(),
            "Path must stay inside the active vault");
  EXPECT_EQ(scan_notes(vault.root(), vault.root() / "ok.md").error(),
            "Vault destination is not a directory");
}

// A notebook removed outside the application answers with the missing-folder error, also when
// its parents went with it; a missing path outside the vault is still refused as outside.
TEST(ScanNotes, RemovedFolderIsReportedMissingOnlyInsideTheVault) {
  TempVault vault;
  vault.write("Projects/Sub/plan.md", dated("Plan", "2024-01-01"));
  std::filesystem::remove_all(vault.root() / "Projects");
  struct Case {
    std::filesystem::path folder;
    std::string error;
  };
  // The place is judged before existence: .orvelle/gone is missing as well, but is answered as
  // outside. Projects/Sub has lost its parent too, and Daily was never made; both lie inside the
  // vault and count as missing.
  const std::vector<Case> cases = {
      {vault.root() / "Projects", "Path does not exist"},
      {vault.root() / "Projects" / "Sub", "Path does not exist"},
      {vault.root() / "Daily", "Path does not exist"},
      {vault.root() / ".orvelle" / "gone", "Path must stay inside the active vault"},
      {vault.root().parent_path() / "elsewhere-that-is-not-there",
       "Path must stay inside the active vault"},
  };
  // The folder is added to the messages because the cases share two error texts, which alone would
  // not tell them apart.
  for (const auto& c : cases) {
    auto rows = scan_notes(vault.root(), c.folder);
    ASSERT_FALSE(rows.ok()) << c.folder;
    EXPECT_EQ(rows.error(), c.error) << c.folder;
  }
  // Starts inside the vault, but the two ".." lead out of it: gone/.. is the root and the next one
  // its parent. As "gone" does not exist, the file system cannot resolve the path. The exact error
  // is left open; it just must not claim a missing folder inside the vault.
  auto climbing = scan_notes(vault.root(), vault.root() / "gone" / ".." / ".." / "x");
  ASSERT_FALSE(climbing.ok());
  EXPECT_NE(climbing.error(), "Path does not exist");
}

// Times are pairs of seconds and nanoseconds. "b" wins with 6 against 5 in the same second, "a"
// and "c" are equal and keep their order, and "d" has negative seconds, before 1970, so it comes
// last.
TEST(SortNotes, IsStableAndComparesFractions) {
  std::vector<records::NoteListItem> rows(4);
  rows[0].meta.modified = {100, 5};
  rows[0].path = "a";
  rows[1].meta.modified = {100, 6};
  rows[1].path = "b";
  rows[2].meta.modified = {100, 5};
  rows[2].path = "c";
  rows[3].meta.modified = {-5, 0};
  rows[3].path = "d";
  sort_notes_newest_first(rows);
  std::vector<std::string> order;
  for (const auto& r : rows) order.push_back(r.path);
  EXPECT_EQ(order, (std::vector<std::string>{"b", "a", "c", "d"}));
}

TEST(NoteSwitcher, FiltersDeduplicatesAndStopsAtSix) {
  TempVault vault;
  std::vector<std::string> recent;
  for (int i = 0; i < 7; ++i) {
    recent.push_back(vault.write("n" + std::to_string(i) + ".md", "x").string());
  }
  // The entries below are each put in front, so the final order is the reverse of these lines:
  // r.md, my-note.md, missing.md, o.md, t.md, then n0 twice and n1 to n6.
  recent.insert(recent.begin(), recent[0]);
  recent.insert(recent.begin(), vault.write(".orvelle/trash/t.md", "x").string());
  recent.insert(recent.begin(), vault.write(vault.outside() / "o.md", "x").string());
  recent.insert(recent.begin(), (vault.root() / "missing.md").string());
  recent.insert(recent.begin(), vault.write("my-note.md", "no title").string());
  recent.insert(recent.begin(), vault.write("Sub/_res/r.md", "x").string());
  auto rows = get_note_switcher_titles(vault.root(), recent);
  ASSERT_TRUE(rows.ok());
  // Entries that are dropped must not use up one of the six places. What remains is my-note and n0
  // to n4; n5 and n6 fall off the end.
  ASSERT_EQ(rows->size(), 6u);
  // Without a title in the note, the file name provides it, with the hyphen turned into a blank.
  EXPECT_EQ((*rows)[0].title, "my note");
  EXPECT_EQ((*rows)[0].path, "my-note.md");
  EXPECT_EQ((*rows)[1].path, "n0.md");
  EXPECT_EQ((*rows)[5].path, "n4.md");
}

TEST(NoteSwitcher, SubfolderPathsUseSlashesAndLinksOutAreSkipped) {
  TempVault vault;
  auto deep = vault.write("A/B/c.md", "---\ntitle: Deep\n---\n");
  vault.write(vault.outside() / "secret.md", "---\ntitle: Secret\n---\n");
  std::filesystem::create_symlink(vault.outside(), vault.root() / "out");
  // The second path is spelled as if it lay in the vault, but goes through the link to the outside
  // folder. It is left out without failing the call.
  auto rows = *get_note_switcher_titles(
      vault.root(), {deep.string(), (vault.root() / "out" / "secret.md").string()});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].path, "A/B/c.md");
  EXPECT_EQ(rows[0].title, "Deep");
  // A missing vault is an error even when the list of recent notes is empty and there is nothing
  // to look up.
  EXPECT_EQ(get_note_switcher_titles(vault.root() / "none", {}).error(),
            "Vault path does not exist");
}

}  // namespace
}  // namespace orvelle::vault
