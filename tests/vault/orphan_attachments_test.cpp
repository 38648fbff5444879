/*
 * Exercises the search for attachments that nothing refers to, from the text matcher up to real
 * folders on disk. The first two tests hand text straight to the matcher, which sets flags in a
 * vector owned by the caller, one slot for each name in list order. The fixture tests fill a
 * temporary vault, scan it, and pass names to the call that trashes them. The expected results
 * lean towards keeping files: a name inside a longer one counts as used, and bad input fails the
 * whole scan.
 */
#include "vault/orphan_attachments.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "vault/temp_vault.h"

namespace orvelle::vault {
namespace {

namespace fs = std::filesystem;
using testing::TempVault;

// Sorting makes the comparison independent of the order in which the scan returns its results.
std::vector<std::string> names_of(const std::vector<OrphanAttachment>& orphans) {
  std::vector<std::string> names;
  for (const OrphanAttachment& o : orphans) names.push_back(o.name);
  std::sort(names.begin(), names.end());
  return names;
}

TEST(NameMatcher, FindsEveryOccurrenceOverlappingOnesIncluded) {
  // Some names sit inside others: x.png ends ax.png, and he ends she. A matcher that stopped at
  // the longest hit would miss the shorter name.
  const std::vector<std::string> names = {"x.png", "ax.png", "a b.png", "photo.png", "he", "she"};
  struct Row {
    const char* text;
    std::vector<bool> found;
  };
  // In "ushers", she starts at index 1 and he at index 2, so both flags must be set by overlapping
  // hits. Case matters, and "a b.pn" is one letter short of a match.
  const Row rows[] = {
      {"![](ax.png)", {true, true, false, false, false, false}},
      {"![](x.png)", {true, false, false, false, false, false}},
      {"photo.PNG", {false, false, false, false, false, false}},
      {"ushers", {false, false, false, false, true, true}},
      {"a b.pn", {false, false, false, false, false, false}},
      {"", {false, false, false, false, false, false}},
  };
  const NameMatcher matcher(names);
  for (const Row& r : rows) {
    // Fresh flags for each row keep an earlier hit from showing up in a later one. The matcher is
    // shared by the rows, so a call must leave nothing behind in it.
    std::vector<bool> found(names.size(), false);
    matcher.mark(r.text, found);
    EXPECT_EQ(found, r.found) << r.text;
  }
}

TEST(NameMatcher, ReferencesCountDecodedTooSoAUsedFileIsKept) {
  // Each name holds a character that links or HTML often write in encoded form.
  const std::vector<std::string> names = {"a b.png", "R&D.png", "100%.png", "x<1>.png"};
  struct Row {
    const char* text;
    std::vector<bool> found;
  };
  // One round of decoding turns R&amp;amp;D.png into R&amp;D.png, which still differs from
  // R&D.png, so no flag is set. By contrast 100%25.png becomes 100%.png and matches.
  const Row rows[] = {
      {"![](a%20b.png)", {true, false, false, false}},
      {"<img src=\"R&amp;D.png\">", {false, true, false, false}},
      {"<img src=\"R&#38;D.png\">", {false, true, false, false}},
      {"<img src=\"R&#x26;D.png\">", {false, true, false, false}},
      {"R%26D.png", {false, true, false, false}},
      {"R&amp;amp;D.png", {false, false, false, false}},  // decoded once only
      {"100%.png", {false, false, true, false}},          // a lone % stays
      {"100%25.png", {false, false, true, false}},
      {"x&lt;1&gt;.png", {false, false, false, true}},
      {"a&#32;b.png", {true, false, false, false}},
      {"R&ampD.png", {false, false, false, false}},  // no ';': no reference
  };
  const NameMatcher matcher(names);
  for (const Row& r : rows) {
    std::vector<bool> found(names.size(), false);
    mark_referenced_names(matcher, r.text, found);
    EXPECT_EQ(found, r.found) << r.text;
  }
}

// GoogleTest builds a new fixture object for each test, so no files carry over from one test to
// another.
class OrphanScan : public ::testing::Test {
 protected:
  // The default content is four bytes long, and the size check on photo.png relies on that.
  void attach(const std::string& name, const std::string& bytes = "data") {
    vault.write(fs::path(".orvelle") / "attachments" / name, bytes);
  }
  TempVault vault;
};

TEST_F(OrphanScan, ListsWhatNoNoteOrIconNames) {
  attach("x.png", "12345");
  attach("ax.png");
  attach("a b.png");
  attach("photo.png");
  attach("icon.png");
  attach("tagicon.png");
  attach("old.png");
  attach(".orvelle-asset-abc123");
  // A folder among the attachments must not be reported as an orphan.
  fs::create_directories(vault.root() / ".orvelle" / "attachments" / "folder");
  vault.write("Notes/deep/n.md",
              "![](../../.orvelle/attachments/ax.png)\n![](a%20b.png)\nphoto.PNG");
  vault.write(".orvelle/trash/gone.md", "old.png");  // the trash counts too
  vault.write("Upper.MD", "photo.png");              // not a Markdown name
  vault.write(".orvelle/notebook_icons.json", R"({"Work": ".orvelle/attachments/icon.png"})");
  vault.write(".orvelle/tag_styles.json",
              R"({"travel": {"icon": ".orvelle/attachments/tagicon.png"}})");
  Result<std::vector<OrphanAttachment>> orphans = scan_orphaned_attachments(vault.root());
  ASSERT_TRUE(orphans.ok()) << orphans.error();
  // Six of the eight files are in use. photo.png stays orphaned because the note spells it
  // photo.PNG and Upper.MD is not read as a note. The dot file shows that hidden names are listed
  // too.
  EXPECT_EQ(names_of(*orphans), (std::vector<std::string>{".orvelle-asset-abc123", "photo.png"}));
  // x.png is kept: it is part of the name ax.png that a note holds.
  for (const OrphanAttachment& o : *orphans) {
    if (o.name == "photo.png") {
      EXPECT_EQ(o.size, 4u);
    }
  }
}

TEST_F(OrphanScan, FailsRatherThanGuess) {
  attach("a.png");
  vault.write(".orvelle/tag_styles.json", R"({"travel": {"color": "red"}})");
  Result<std::vector<OrphanAttachment>> bad_colour = scan_orphaned_attachments(vault.root());
  ASSERT_FALSE(bad_colour.ok());
  EXPECT_EQ(bad_colour.error(), "Invalid tag_styles.json: Tag color must be a #hex value");
  // Each cause of failure is removed before the next is set up, so the next error can come only
  // from the new one.
  fs::remove(vault.root() / ".orvelle" / "tag_styles.json");

  // The byte 0xff never occurs in valid UTF-8. Skipping such a note could make files it mentions
  // look unused.
  vault.write("broken.md", std::string("bad \xff utf-8"));
  EXPECT_FALSE(scan_orphaned_attachments(vault.root()).ok());
  fs::remove(vault.root() / "broken.md");

  fs::create_symlink(vault.root() / "missing-target",
                     vault.root() / ".orvelle" / "attachments" / "dangling.png");
  Result<std::vector<OrphanAttachment>> dangling = scan_orphaned_attachments(vault.root());
  ASSERT_FALSE(dangling.ok());
  EXPECT_EQ(dangling.error(), "No such file or directory");
}

TEST_F(OrphanScan, TrashMovesOnlyWhatIsStillOrphaned) {
  attach("a.png");
  attach("b.png");
  attach("kept.png");
  vault.write("n.md", "kept.png");
  // The list mixes in a used file, a duplicate, a path leading out of the folder and a missing
  // name. These are passed over without failing the call, so only a.png and b.png count as moved.
  Result<uint64_t> moved = trash_orphaned_attachments(
      vault.root(), {"a.png", "kept.png", "a.png", "../n.md", "b.png", "nope.png"});
  ASSERT_TRUE(moved.ok()) << moved.error();
  EXPECT_EQ(*moved, 2u);
  EXPECT_TRUE(fs::exists(vault.root() / ".orvelle" / "attachments" / "kept.png"));
  EXPECT_TRUE(fs::exists(vault.root() / "n.md"));
  std::vector<std::string> trashed;
  for (const auto& e : fs::directory_iterator(vault.root() / ".orvelle" / "trash")) {
    trashed.push_back(e.path().filename().string());
  }
  std::sort(trashed.begin(), trashed.end());
  // The number after the time stamp is the position in the request: a.png is at 0 and b.png at 4,
  // so skipped entries still use up a number. With equal stamps, sorting puts a.png first.
  ASSERT_EQ(trashed.size(), 2u);
  EXPECT_EQ(trashed[0].size(), std::string("20260101120000000_0_attachment_a.png").size());
  EXPECT_NE(trashed[0].find("_0_attachment_a.png"), std::string::npos);
  EXPECT_NE(trashed[1].find("_4_attachment_b.png"), std::string::npos);
  // Both files come from one call and must share the same 17-digit stamp.
  EXPECT_EQ(trashed[0].substr(0, 17), trashed[1].substr(0, 17));
}

TEST_F(OrphanScan, NoAttachmentFolderListsNothingAndTrashesNothing) {
  Result<std::vector<OrphanAttachment>> orphans = scan_orphaned_attachments(vault.root());
  ASSERT_TRUE(orphans.ok());
  EXPECT_TRUE(orphans->empty());
  Result<uint64_t> moved = trash_orphaned_attachments(vault.root(), {"a.png"});
  ASSERT_TRUE(moved.ok());
  EXPECT_EQ(*moved, 0u);
  // The trash folder is created even when there is nothing to move.
  EXPECT_TRUE(fs::is_directory(vault.root() / ".orvelle" / "trash"));
}

}  // namespace
}  // namespace orvelle::vault
