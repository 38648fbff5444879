// The whole conversion over fixture vaults in the other tool's conventions, checked file by file.
#include "import/vault_conversion.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "app/temp_folder.h"
#include "base/fs.h"
#include "import/attachment_relocation.h"

namespace orvelle::imports {
namespace {

namespace fs = std::filesystem;

// Writes small vaults into a temporary folder, runs the conversion over them and compares the
// notes, the moved files and the returned counts. Fixed hooks supply the id and the instant, so
// results do not vary from run to run. Many cases check what has to stay as it was: skipped
// folders, symlinks, notes with broken frontmatter or too many bytes, and the files such notes
// name. Reading gives the text "<missing>" for a file that cannot be read, so an absent file shows
// up as a difference in a comparison instead of ending the test. The last two tests call the
// payload builder and the path joiner without a vault.
std::string read(const fs::path& path) {
  Result<std::string> text = base::read_file(path);
  return text.ok() ? *text : "<missing>";
}

// The frontmatter every fixture note already has, so outputs are exact.
std::string head(std::string_view id, std::string_view title) {
  // Both values go into the YAML unquoted, so callers have to pass text that is a plain scalar
  // there.
  return "---\nid: " + std::string(id) + "\ntitle: " + std::string(title) +
         "\ntags: []\npinned: false\ncreated: 2023-01-01T00:00:00+00:00\n"
         "modified: 2023-01-01T00:00:00+00:00\n---\n";
}

// Each call gives the same id and the same instant. Cases that compare a whole converted note use
// head() instead, so their expected text does not depend on these values.
ConversionHooks fixed_hooks() {
  return {[] { return std::string("11111111-2222-4333-8444-555555555555"); },
          [] {
            return base::Instant{0, 0};
          }};
}

class VaultConversion : public ::testing::Test {
 protected:
  app::testing::TempFolder temp_;
  // The vault is a subfolder, which leaves room beside it for things that must lie outside, such
  // as the backup folder.
  fs::path vault() const { return temp_.root() / "vault"; }
  // Takes a path relative to the vault and returns the full one, which the cases that resize a
  // note afterwards need.
  fs::path write(const std::string& relative, std::string_view text) const {
    return temp_.write(fs::path("vault") / relative, text);
  }
};

TEST_F(VaultConversion, ConvertsAForeignVaultToExactOutputsAndCounts) {
  // The link to Notes/Idea appears in prose, in a fence and in inline code, and only the first may
  // change.
  write("Home.md", head("h", "Home") +
                       "# Home\n\nSee [[Projects/Plan#Goals|the plan]] and "
                       "[[Notes/Idea]].\n==key== point %%hidden%%\n"
                       "![[chart.png|300]]\n![[data.csv]]\n"
                       "```\n[[Notes/Idea]] ==kept==\n```\n"
                       "Inline `[[Notes/Idea]]` stays.\n");
  write("Projects/Plan.md", head("p", "Plan") +
                                "# Plan\n\n## Goals\n![diagram](img/d.png)\n"
                                "[[#Goals|up]]\n");
  write("Projects/img/d.png", "D");
  write("Notes/Idea.md", head("i", "Idea") + "# Idea\n\nPlain [site](https://example.org).\n");
  // The two files share a name but differ in content, so the checks can tell which of them ended
  // up where.
  write("Notes/chart.png", "C1");
  write("Other/chart.png", "C2");
  write("docs/data.csv", "a,b\n");
  // The unclosed bracket makes the YAML invalid. The note also holds a link and a highlight, so
  // any conversion of its body would show.
  const std::string broken = "---\ntitle: [unclosed\ntags: x\n---\n[[Home]] ==x==\n";
  write("Broken.md", broken);
  // This tree and .obsidian below must be passed over entirely: the note in it is not converted
  // and its other files are not moved.
  write("node_modules/pkg/readme.md", "[[Home]]\n");
  write("node_modules/pkg/index.js", "js");
  write(".obsidian/app.json", "{}");
  // Empty before the run, unlike Other and docs, which become empty through the move. Only folders
  // of the second kind may be removed.
  fs::create_directories(vault() / "Empty");

  Result<ImportSummary> done = convert_vault(vault(), fixed_hooks());
  ASSERT_TRUE(done.ok()) << done.error();

  // Other/chart.png is met after Notes/chart.png, so the embed names it.
  EXPECT_EQ(
      read(vault() / "Home.md"),
      head("h", "Home") +
          "# Home\n\nSee [the plan](Projects/Plan.md#Goals) and [Notes/Idea](Notes/Idea.md).\n"
          "<mark>key</mark> point <!-- hidden -->\n"
          "![](.orvelle/attachments/Other/chart.png)\n"
          "[data.csv](.orvelle/attachments/docs/data.csv)\n"
          "```\n[[Notes/Idea]] ==kept==\n```\nInline `[[Notes/Idea]]` stays.\n");
  // The link is first resolved from the note's folder, img/d.png to Projects/img/d.png, then
  // pointed at the moved copy. The note lies one level down, hence the single "../".
  EXPECT_EQ(read(vault() / "Projects/Plan.md"),
            head("p", "Plan") +
                "# Plan\n\n## Goals\n![diagram](../.orvelle/attachments/Projects/img/d.png)\n"
                "[up](#Goals)\n");
  EXPECT_EQ(read(vault() / "Notes/Idea.md"),
            head("i", "Idea") + "# Idea\n\nPlain [site](https://example.org).\n");
  EXPECT_EQ(read(vault() / "Broken.md"), broken);
  EXPECT_EQ(read(vault() / ".orvelle/attachments/Notes/chart.png"), "C1");
  EXPECT_EQ(read(vault() / ".orvelle/attachments/Other/chart.png"), "C2");
  EXPECT_EQ(read(vault() / ".orvelle/attachments/docs/data.csv"), "a,b\n");
  EXPECT_EQ(read(vault() / ".orvelle/attachments/Projects/img/d.png"), "D");
  EXPECT_FALSE(fs::exists(vault() / "Notes/chart.png"));
  EXPECT_FALSE(fs::exists(vault() / "Other")) << "a folder emptied by the move was left";
  EXPECT_FALSE(fs::exists(vault() / "docs"));
  EXPECT_FALSE(fs::exists(vault() / "Projects/img"));
  EXPECT_TRUE(fs::is_directory(vault() / "Empty")) << "a folder empty before the run went";
  EXPECT_EQ(read(vault() / "node_modules/pkg/readme.md"), "[[Home]]\n");
  EXPECT_EQ(read(vault() / "node_modules/pkg/index.js"), "js");
  EXPECT_EQ(read(vault() / ".obsidian/app.json"), "{}");

  const ImportSummary& s = *done;
  // Home: two embeds and two wiki links (the Markdown steps find them already relative to the
  // vault root); Plan: the heading link (img/d.png is no vault-root path, so only the
  // relocation re-points it).
  EXPECT_EQ(s.links_converted, 5u);
  // Home and Plan. Idea holds only an external link and so does not change, and Broken is left
  // alone.
  EXPECT_EQ(s.files_converted, 2u);
  // Of the notes that get converted, only Home has a highlight or a comment outside code.
  EXPECT_EQ(s.syntax_converted, 1u);
  EXPECT_EQ(s.frontmatter_normalized, 0u);
  // The two charts, data.csv and d.png; the files under node_modules and .obsidian do not count.
  EXPECT_EQ(s.attachments_moved, 4u);
  EXPECT_EQ(s.invalid_frontmatter, std::vector<std::string>{"Broken.md"});
  EXPECT_TRUE(s.too_large.empty());
}

// The first run turns [[B]] into [B](B.md), which is already relative and must come out the same.
// The link count is not compared, because a rewrite that gives back the same text still counts as
// one.
TEST_F(VaultConversion, ASecondRunFindsLittleToChange) {
  write("A.md", head("a", "A") + "# A\n\n[[B]]\n");
  write("B.md", head("b", "B") + "# B\n");
  ASSERT_TRUE(convert_vault(vault(), fixed_hooks()).ok());
  std::string after_first = read(vault() / "A.md");
  Result<ImportSummary> again = convert_vault(vault(), fixed_hooks());
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(read(vault() / "A.md"), after_first);
  EXPECT_EQ(again->frontmatter_normalized, 0u);
  EXPECT_EQ(again->attachments_moved, 0u);
}

TEST_F(VaultConversion, ANoteThatIsNotUtf8EndsTheRunNamingIt) {
  // The name puts this note ahead of b.md, so it is already written when the run fails.
  write("a.md", head("a", "A") + "# A\n\n==x==\n");
  // The bytes ff and fe occur nowhere in valid UTF-8, so reading this note has to fail.
  write("b.md", std::string("\xff\xfe bad"));
  Result<ImportSummary> done = convert_vault(vault(), fixed_hooks());
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error(),
            "Reading " + (vault() / "b.md").string() + ": stream did not contain valid UTF-8");
  EXPECT_NE(read(vault() / "a.md").find("<mark>x</mark>"), std::string::npos)
      << "a note converted before the failure stays converted";
}

TEST_F(VaultConversion, LinksAreNeitherFollowedNorMoved) {
  // A second temporary folder holds the link targets, so a run that followed a link would change
  // files outside the vault.
  app::testing::TempFolder outside;
  outside.write("secret.png", "S");
  outside.write("notes/n.md", "[[x]]");
  write("a.md", head("a", "A") + "# A\n");
  // One link leads to a file that would count as an attachment, the other to a folder with a note
  // that has a link to convert. Between them they cover both the move and the walk.
  fs::create_symlink(outside.root() / "secret.png", vault() / "link.png");
  fs::create_directory_symlink(outside.root() / "notes", vault() / "linked");
  Result<ImportSummary> done = convert_vault(vault(), fixed_hooks());
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_EQ(done->attachments_moved, 0u);
  // This looks at the link itself, not its target, so it also proves that the link was not
  // replaced by a copy.
  EXPECT_TRUE(fs::is_symlink(vault() / "link.png"));
  EXPECT_EQ(read(outside.root() / "notes/n.md"), "[[x]]");
  EXPECT_EQ(read(outside.root() / "secret.png"), "S");
}

TEST_F(VaultConversion, ALinkedAttachmentFolderStopsTheRunAndTakesItsCopiesBack) {
  app::testing::TempFolder outside;
  // a.png is copied first. The run then reaches z/b.png, whose destination folder is the symlink
  // made below, and stops with one copy already done.
  write("a.png", "A");
  write("z/b.png", "B");
  fs::create_directories(vault() / ".orvelle/attachments");
  fs::create_directory_symlink(outside.root(), vault() / ".orvelle/attachments/z");
  Result<ImportSummary> done = convert_vault(vault(), fixed_hooks());
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error(), "Attachment destination escapes vault: " +
                              (vault() / ".orvelle/attachments/z").string());
  // The destination has to be refused before anything is written through the link.
  EXPECT_TRUE(fs::is_empty(outside.root()));
  EXPECT_FALSE(fs::exists(vault() / ".orvelle/attachments/a.png"))
      << "the copy made before the failure was taken back";
  // Both originals survive the stopped run, also the one whose copy had been made and taken back.
  EXPECT_EQ(read(vault() / "a.png"), "A");
  EXPECT_EQ(read(vault() / "z/b.png"), "B");
}

TEST_F(VaultConversion, CollidingNamesGetCounters) {
  // a.png and a-1.png are both taken in the attachment folder, so the new file becomes a-2.png.
  // The counter goes before the extension; README has none, so it goes at the end.
  write("a.png", "new");
  write("README", "r");
  write(".orvelle/attachments/a.png", "old");
  write(".orvelle/attachments/a-1.png", "old1");
  write(".orvelle/attachments/README", "oldr");
  write("n.md", head("r", "R") + "# R\n\n![x](a.png) [r](README)\n");
  Result<ImportSummary> done = convert_vault(vault(), fixed_hooks());
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_EQ(read(vault() / ".orvelle/attachments/a-2.png"), "new");
  EXPECT_EQ(read(vault() / ".orvelle/attachments/a.png"), "old");
  EXPECT_EQ(read(vault() / ".orvelle/attachments/README-1"), "r");
  // The links have to name the files under their new names, as the old names now lead to other
  // content.
  EXPECT_EQ(read(vault() / "n.md"), head("r", "R") +
                                        "# R\n\n![x](.orvelle/attachments/a-2.png) "
                                        "[r](.orvelle/attachments/README-1)\n");
}

TEST_F(VaultConversion, RepointingKeepsSuffixesAndEncodesSpaces) {
  write("files/My File.pdf", "pdf");
  // The first target is decoded to files/My File.pdf to find the moved file, then encoded again
  // with #page=2 put back. The second names no file and stays, and the third stays because it is
  // inline code, even though its file moves.
  write("Notes/n.md", head("r", "R") +
                          "# R\n\n[doc](../files/My%20File.pdf#page=2)\n"
                          "[gone](../files/none.pdf)\n`[c](../files/My%20File.pdf)`\n");
  Result<ImportSummary> done = convert_vault(vault(), fixed_hooks());
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_EQ(read(vault() / "Notes/n.md"),
            head("r", "R") +
                "# R\n\n[doc](../.orvelle/attachments/files/My%20File.pdf#page=2)\n"
                "[gone](../files/none.pdf)\n`[c](../files/My%20File.pdf)`\n");
}

// The extension check minds case: Note.MD is moved like any other file and its wiki link is not
// converted.
TEST_F(VaultConversion, UpperCaseExtensionIsAnAttachment) {
  write("Note.MD", "[[x]]");
  Result<ImportSummary> done = convert_vault(vault(), fixed_hooks());
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_EQ(done->attachments_moved, 1u);
  EXPECT_EQ(read(vault() / ".orvelle/attachments/Note.MD"), "[[x]]");
}

TEST_F(VaultConversion, ABackupThatFailsStopsTheImport) {
  write("a.md", "==x==\n");
  // The backup folder cannot be made below a file.
  temp_.write("blocker", "f");
  Result<ImportSummary> done =
      convert_vault_after_backup(vault(), temp_.root() / "blocker" / "backups", fixed_hooks());
  ASSERT_FALSE(done.ok());
  // Searching backwards from position 0 can match only at the start, so this checks the prefix and
  // leaves the cause after it open.
  EXPECT_EQ(done.error().rfind("Could not back up the vault before importing: ", 0), 0u)
      << done.error();
  // The highlight is still there, so conversion had not begun when the backup failed.
  EXPECT_EQ(read(vault() / "a.md"), "==x==\n");
}

TEST_F(VaultConversion, ABackupIsWrittenBeforeTheVaultChanges) {
  write("a.md", "==x==\n");
  fs::path backups = temp_.root() / "backups";
  Result<ImportSummary> done = convert_vault_after_backup(vault(), backups, fixed_hooks());
  ASSERT_TRUE(done.ok()) << done.error();
  size_t archives = 0;
  for (const auto& entry : fs::directory_iterator(backups)) {
    // The comparison adds 0 or 1, so other entries in the folder do not affect the count.
    archives += entry.path().extension() == ".zip";
  }
  EXPECT_EQ(archives, 1u);
}

TEST_F(VaultConversion, AHugeNoteIsLeftAsItIsAndListed) {
  // One byte over the limit is the smallest size that is refused. Truncating upwards keeps these
  // five bytes and fills the rest with zeros.
  fs::path big = write("big.md", "==x==");
  // Sparse, so the test costs no disk.
  ASSERT_EQ(::truncate(big.c_str(), static_cast<off_t>(kMaxConvertedNoteBytes + 1)), 0);
  Result<ImportSummary> done = convert_vault(vault(), fixed_hooks());
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_EQ(done->too_large, std::vector<std::string>{"big.md"});
  EXPECT_EQ(done->files_converted, 0u);
  // Only the first five bytes are read, so the check does not load the whole note into memory.
  Result<std::string> start = base::read_head(big, 5);
  ASSERT_TRUE(start.ok());
  EXPECT_EQ(*start, "==x==");
}

TEST_F(VaultConversion, FilesANoteLeftAloneStillNamesStayWhereTheyAre) {
  // This note cannot be converted, so its links would break if their files moved. It names a.png
  // by a Markdown link, b.png by a wiki embed and d.png inside a fence that is never closed.
  const std::string broken =
      "---\ntitle: [unclosed\n---\n![](img/a.png) ![[b.png]]\n```\n[x](img/d.png)\n";
  write("Broken.md", broken);
  // a.png is shared with the broken note and c.png is named here alone, so one link must stay and
  // the other must follow its file.
  write("Good.md", head("g", "Good") + "# Good\n\n![](img/a.png) ![](img/c.png)\n");
  // Too large to convert, yet its links still count. The target is taken from the note's own
  // folder, so ../img/e.png means img/e.png.
  fs::path big = write("Notes/big.md", "x\n![](../img/e.png)\n");
  ASSERT_EQ(::truncate(big.c_str(), static_cast<off_t>(kMaxConvertedNoteBytes + 1)), 0);
  for (const char* name : {"img/a.png", "b.png", "img/c.png", "img/d.png", "img/e.png"}) {
    // Each file holds its own path as content, so a mix-up between two of them would show.
    write(name, name);
  }

  Result<ImportSummary> done = convert_vault(vault(), fixed_hooks());
  ASSERT_TRUE(done.ok()) << done.error();

  EXPECT_EQ(read(vault() / "Broken.md"), broken);
  // Files the untouched notes name stay, and so does every other note's link to them; a link
  // inside an unclosed fence may be prose to a reader, so its file stays as well.
  for (const char* name : {"img/a.png", "b.png", "img/d.png", "img/e.png"}) {
    EXPECT_EQ(read(vault() / name), name) << name;
    EXPECT_FALSE(fs::exists(vault() / ".orvelle/attachments" / name)) << name;
  }
  EXPECT_EQ(read(vault() / "Good.md"),
            head("g", "Good") + "# Good\n\n![](img/a.png) ![](.orvelle/attachments/img/c.png)\n");
  EXPECT_EQ(read(vault() / ".orvelle/attachments/img/c.png"), "img/c.png");
  EXPECT_FALSE(fs::exists(vault() / "img/c.png"));
  // Five files less the four that are kept leaves c.png.
  EXPECT_EQ(done->attachments_moved, 1u);
  // The order is part of the comparison: the kept paths are expected sorted.
  EXPECT_EQ(done->attachments_kept,
            (std::vector<std::string>{"b.png", "img/a.png", "img/d.png", "img/e.png"}));
  nlohmann::json payload = nlohmann::json::parse(import_done_payload(*done));
  EXPECT_EQ(payload["attachments_kept"].size(), 4u);
}

TEST(ImportDonePayload, CarriesCountsOrTheError) {
  ImportSummary s;
  s.links_converted = 3;
  s.invalid_frontmatter = {"b.md"};
  nlohmann::json ok = nlohmann::json::parse(import_done_payload(s));
  EXPECT_EQ(ok["success"], true);
  EXPECT_EQ(ok["links_converted"], 3);
  EXPECT_EQ(ok["invalid_frontmatter"], nlohmann::json::array({"b.md"}));
  nlohmann::json failed = nlohmann::json::parse(import_done_payload(make_error("boom")));
  // The whole object is compared, so an error payload that also carried counts would fail.
  EXPECT_EQ(failed, nlohmann::json({{"success", false}, {"error", "boom"}}));
}

// "." is dropped and ".." removes one folder, so "./../a.png" from Notes gives a.png. From the
// vault root there is nothing left to remove, and the result is empty. Backslashes separate like
// slashes, and an absolute path or one with a drive letter is refused.
TEST(JoinLinkPath, ClimbsButNeverLeaves) {
  EXPECT_EQ(join_link_path("Notes", "img/a.png"), "Notes/img/a.png");
  EXPECT_EQ(join_link_path("Notes", "./../a.png"), "a.png");
  EXPECT_EQ(join_link_path("Notes", "..\\b\\c.png"), "b/c.png");
  EXPECT_EQ(join_link_path("", "../a.png"), std::nullopt);
  EXPECT_EQ(join_link_path("Notes", "/etc/a.png"), std::nullopt);
  EXPECT_EQ(join_link_path("", "C:/a.png"), std::nullopt);
}

}  // namespace
}  // namespace orvelle::imports
