/*
 * Checks how tags are counted across a vault's notes, how a tag color is normalized, and how
 * per-tag styles are read, changed and given an icon. The tests build files in a temporary vault,
 * call the function and compare its result, and for styles also what is left on disk. The style
 * tests share a fixture naming the JSON file that holds the styles, so a refused change can be
 * shown to leave nothing behind.
 */
#include <gtest/gtest.h>

#include "records/json_read.h"
#include "vault/attachments.h"
#include "vault/tag_count.h"
#include "vault/tag_styles.h"
#include "vault/vault2/store_fixture.h"

namespace orvelle::vault {
namespace {

using testing::FaultGuard;
using testing::make_read_only;
using testing::TempVault;

// The text goes in unquoted, so "[a, b]" gives a YAML list and "a, b" one plain string, the two
// forms the counter reads.
std::string tagged(std::string_view tags) {
  return fmt::format("---\ntags: {}\n---\nbody\n", tags);
}

TEST(TagCount, EmptyVault) {
  TempVault vault;
  EXPECT_TRUE(get_all_tags(vault.root()).empty());
}

// Counts occurrences, not notes: x stands twice in a.md and once in b.md, which makes 3. The plain
// string in c.md is split at commas, trimmed, and its empty piece dropped.
TEST(TagCount, CountsEveryOccurrenceByteForByte) {
  TempVault vault;
  vault.write("a.md", tagged("[Work, work, '#project', project, a/b, x, x]"));
  vault.write("Notes/b.md", tagged("[x, alphabet, alpha, Alpha]"));
  vault.write("c.md", tagged("Work, work ,, z"));
  // The comparison fixes the order too: higher counts first, then byte order, so a/b precedes
  // alpha because '/' sorts below 'l'.
  const std::vector<TagCount> expected = {
      {"x", 3},   {"Work", 2},  {"work", 2},     {"#project", 1}, {"Alpha", 1},
      {"a/b", 1}, {"alpha", 1}, {"alphabet", 1}, {"project", 1},  {"z", 1},
  };
  EXPECT_EQ(get_all_tags(vault.root()), expected);
}

// Of the folders here only the top-level .orvelle is skipped; the other three are entered, which
// gives the 3. A leading dot or a capital .MD rules out the note itself.
TEST(TagCount, AppliesTheIgnoredNameRuleToTheNoteNameOnly) {
  TempVault vault;
  vault.write(".orvelle/trash/t.md", tagged("[hidden]"));
  vault.write(".orvelle/state.md", tagged("[hidden]"));
  vault.write(".draft.md", tagged("[hidden]"));
  vault.write("Note.MD", tagged("[hidden]"));
  vault.write("node_modules/readme.md", tagged("[counted]"));
  vault.write(".git/notes.md", tagged("[counted]"));
  vault.write("Sub/.orvelle/x.md", tagged("[counted]"));
  EXPECT_EQ(get_all_tags(vault.root()), (std::vector<TagCount>{{"counted", 3}}));
}

// The one real note can be reached by three paths, so following either link would raise the count
// above 1.
TEST(TagCount, FollowsNoLinks) {
  TempVault vault;
  vault.write("Real/a.md", tagged("[t]"));
  std::filesystem::create_directory_symlink(vault.root() / "Real", vault.root() / "Link");
  std::filesystem::create_symlink(vault.root() / "Real/a.md", vault.root() / "file-link.md");
  EXPECT_EQ(get_all_tags(vault.root()), (std::vector<TagCount>{{"t", 1}})) << "one note, once";
}

// A null error marks accepted input; blank or absent means no color. With the # present, a wrong
// length (#ffff) and a non-hex digit (#ggg) share one message.
TEST(NormalizeTagColor, AcceptsHexOnly) {
  const struct {
    std::optional<std::string> input;
    std::optional<std::string> expected;
    const char* error;
  } cases[] = {
      {"#ABC", "#abc", nullptr},
      {" #AbCdEf ", "#abcdef", nullptr},
      {std::nullopt, std::nullopt, nullptr},
      {"  ", std::nullopt, nullptr},
      {"fff", std::nullopt, "Tag color must be a #hex value"},
      {"red", std::nullopt, "Tag color must be a #hex value"},
      {"#ffff", std::nullopt, "Tag color must be #RGB or #RRGGBB"},
      {"#ggg", std::nullopt, "Tag color must be #RGB or #RRGGBB"},
      {"#", std::nullopt, "Tag color must be #RGB or #RRGGBB"},
  };
  for (const auto& c : cases) {
    auto result = normalize_tag_color(c.input);
    if (c.error) {
      ASSERT_FALSE(result.ok()) << c.input.value_or("-");
      EXPECT_EQ(result.error(), c.error);
    } else {
      ASSERT_TRUE(result.ok()) << result.error();
      EXPECT_EQ(*result, c.expected);
    }
  }
}

// The file path is built from vault.root(), so vault must stay declared first. Reverse destruction
// disarms the faults before the vault goes.
class TagStyles : public ::testing::Test {
 protected:
  TempVault vault;
  std::filesystem::path file = vault.root() / ".orvelle/tag_styles.json";
  FaultGuard faults;

  // Parses the file directly, not through get_tag_styles. The result is dereferenced unchecked, so
  // the file must hold valid styles.
  records::TagStyleMap stored() {
    return *records::from_text<records::TagStyleMap>(TempVault::read(file));
  }
  static records::TagStyleChange change(records::TagStyleChange::Kind kind,
                                        std::optional<std::string> value = std::nullopt) {
    return records::TagStyleChange{kind, std::move(value)};
  }
};

using Kind = records::TagStyleChange::Kind;

TEST_F(TagStyles, MissingFileHasNoStyles) {
  auto styles = get_tag_styles(vault.root());
  ASSERT_TRUE(styles.ok()) << styles.error();
  EXPECT_TRUE(styles->empty());
}

// Five keys shrink to one: Work and work match once trimmed and compared without case, the blank
// key is dropped, and the last two have no attribute left.
TEST_F(TagStyles, ReadingCleansKeysAndEmptyStyles) {
  vault.write(file, R"({" Work ": {"color": "#ABC"}, "work": {"icon": "x.png"},
                        "  ": {"color": "#fff"}, "empty": {"icon": "  "}, "plain": {}})");
  auto styles = get_tag_styles(vault.root());
  ASSERT_TRUE(styles.ok()) << styles.error();
  ASSERT_EQ(styles->size(), 1u);
  // Which of the case variants survives is ours to choose; the stored style stays as it was.
  const auto& [key, style] = *styles->begin();
  EXPECT_TRUE(key == "Work" || key == "work") << key;
  EXPECT_TRUE(style.color == std::optional<std::string>("#ABC") ||
              style.icon == std::optional<std::string>("x.png"));
}

// A third spelling folds both stored variants into one entry; which key remains is left open.
// Backslashes in the icon path become forward slashes.
TEST_F(TagStyles, SetWritesOneKeyPerTag) {
  vault.write(file, R"({"Work": {"color": "#111"}, "work": {"color": "#222"}})");
  auto style = set_tag_style(vault.root(), " WORK ", change(Kind::Icon, "icons\\flag.png"));
  ASSERT_TRUE(style.ok()) << style.error();
  ASSERT_TRUE(*style);
  EXPECT_EQ((*style)->icon, "icons/flag.png");
  auto map = stored();
  ASSERT_EQ(map.size(), 1u);
  EXPECT_EQ(map.begin()->second.icon, "icons/flag.png");
}

// The match ignores case and outer spaces, but the key already in the file wins over the caller's
// spelling.
TEST_F(TagStyles, ExistingKeyKeepsItsCase) {
  vault.write(file, R"({"work": {"color": "#111"}})");
  auto style = set_tag_style(vault.root(), "  Work ", change(Kind::Color, "#ABCDEF"));
  ASSERT_TRUE(style.ok()) << style.error();
  EXPECT_EQ(stored(), (records::TagStyleMap{{"work", records::TagStyle{std::nullopt, "#abcdef"}}}));
}

// A blank value and a missing one both clear the attribute. Success with an empty optional means
// the tag has no style left.
TEST_F(TagStyles, ClearingTheOnlyAttributeRemovesTheEntry) {
  vault.write(file, R"({"a": {"color": "#111"}, "b": {"icon": "b.png"}})");
  auto style = set_tag_style(vault.root(), "a", change(Kind::Color, "  "));
  ASSERT_TRUE(style.ok()) << style.error();
  EXPECT_FALSE(*style);
  EXPECT_EQ(stored().count("a"), 0u);
  style = set_tag_style(vault.root(), "b", change(Kind::Icon));
  ASSERT_TRUE(style.ok()) << style.error();
  EXPECT_FALSE(*style);
  EXPECT_TRUE(stored().empty());
}

TEST_F(TagStyles, ResetOfAnUnstyledTagStillWritesTheFile) {
  std::filesystem::remove_all(vault.root() / ".orvelle");
  auto style = set_tag_style(vault.root(), "none", change(Kind::Reset));
  ASSERT_TRUE(style.ok()) << style.error();
  EXPECT_FALSE(*style);
  EXPECT_EQ(TempVault::read(file), "{}");
}

TEST_F(TagStyles, BlankTagIsRefusedWithoutTouchingTheFile) {
  auto style = set_tag_style(vault.root(), "  ", change(Kind::Reset));
  ASSERT_FALSE(style.ok());
  EXPECT_EQ(style.error(), "Tag name is required");
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(TagStyles, BadColourLeavesTheFileAlone) {
  vault.write(file, R"({"a": {"color": "#111"}})");
  auto style = set_tag_style(vault.root(), "a", change(Kind::Color, "blue"));
  ASSERT_FALSE(style.ok());
  EXPECT_EQ(style.error(), "Tag color must be a #hex value");
  EXPECT_EQ(TempVault::read(file), R"({"a": {"color": "#111"}})");
}

// One bad color blocks work on other tags as well: b is refused because of a's color.
TEST_F(TagStyles, StoredBadColourFailsEveryOperationThatReads) {
  vault.write(file, R"({"a": {"color": "red"}})");
  EXPECT_EQ(get_tag_styles(vault.root()).error(), "Tag color must be a #hex value");
  EXPECT_EQ(set_tag_style(vault.root(), "b", change(Kind::Reset)).error(),
            "Tag color must be a #hex value");
  const std::vector<uint8_t> png = {1, 2, 3};
  EXPECT_EQ(import_tag_icon(vault.root(), "b", "i.png", png).error(),
            "Tag color must be a #hex value");
  // is_empty throws for a missing path, so the attachments folder itself must be there.
  EXPECT_TRUE(std::filesystem::is_empty(vault.root() / ".orvelle/attachments"));
}

TEST_F(TagStyles, ImportStoresTheImageAndRecordsIt) {
  const std::vector<uint8_t> png = {0x89, 'P', 'N', 'G'};
  auto style = import_tag_icon(vault.root(), "work", "flag.png", png);
  ASSERT_TRUE(style.ok()) << style.error();
  ASSERT_TRUE(style->icon);
  EXPECT_EQ(style->icon->rfind(".orvelle/attachments/", 0), 0u);
  EXPECT_EQ(TempVault::read(vault.root() / *style->icon), "\x89PNG");
  EXPECT_EQ(stored().at("work").icon, style->icon);
}

// The image is stored before the blank name is refused, so the refusal has to take it away again.
TEST_F(TagStyles, ImportForABlankTagRemovesTheImageAgain) {
  const std::vector<uint8_t> png = {1, 2, 3};
  auto style = import_tag_icon(vault.root(), "  ", "flag.png", png);
  ASSERT_FALSE(style.ok());
  EXPECT_EQ(style.error(), "Tag name is required");
  EXPECT_TRUE(std::filesystem::is_empty(vault.root() / ".orvelle/attachments"));
}

// The first removal is made to fail. The original error stays in front and the removal's own is
// appended, so neither is lost.
TEST_F(TagStyles, ImportReportsAFailedRemoval) {
  arm_fault(FaultSite::AttachmentRemove, 1, "device busy");
  const std::vector<uint8_t> png = {1, 2, 3};
  auto style = import_tag_icon(vault.root(), "", "flag.png", png);
  ASSERT_FALSE(style.ok());
  EXPECT_EQ(style.error(),
            "Tag name is required; imported attachment rollback failed: device busy");
}

// The style is written after the image is stored, and the read-only file makes that last step
// fail.
TEST_F(TagStyles, ImportWhoseStyleCannotBeWrittenRemovesTheImage) {
  vault.write(file, "{}");
  make_read_only(file);
  const std::vector<uint8_t> png = {1, 2, 3};
  auto style = import_tag_icon(vault.root(), "work", "flag.png", png);
  ASSERT_FALSE(style.ok());
  EXPECT_EQ(style.error(), "File is read-only");
  EXPECT_TRUE(std::filesystem::is_empty(vault.root() / ".orvelle/attachments"));
}

}  // namespace
}  // namespace orvelle::vault
