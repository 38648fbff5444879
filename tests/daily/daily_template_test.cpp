/*
 * Checks how a vault's daily template is told apart from its frontmatter, loaded, saved and
 * switched off. Pure string tests cover stripping and the enabled switch, while fixture tests go
 * through the real file in a temporary vault. Load and save give a result holding an optional raw
 * text, which daily_template_record turns into content plus switch. A save takes the new content,
 * or nothing to disable, together with the raw text the caller last saw, so the steps of a test
 * must hand on the result of the step before.
 */
#include "daily/daily_template.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "vault/temp_vault.h"

namespace orvelle::daily {
namespace {

namespace fs = std::filesystem;
using vault::testing::TempVault;

// The UTF-8 byte order mark. Cases below put it before plain text and before the disabling prefix:
// it is dropped from the content and does not keep the frontmatter behind it from being found.
constexpr std::string_view kBom = "\xEF\xBB\xBF";

// A raw template text with the content left after stripping and the state of its switch.
struct FormCase {
  std::string text;
  std::string content;
  bool enabled;
};

class TemplateForm : public ::testing::TestWithParam<FormCase> {};

// Both functions get the same raw text, because stripping and switching are separate: a block that
// says nothing valid about the switch is still removed, and the template stays enabled.
TEST_P(TemplateForm, ContentAndSwitch) {
  EXPECT_EQ(strip_template_frontmatter(GetParam().text), GetParam().content);
  EXPECT_EQ(is_daily_template_enabled(GetParam().text), GetParam().enabled);
}

// Frontmatter may end in "---" or "...", and CRLF line ends work too. An opening fence with a
// trailing space, or a block that is not closed, leaves the whole text as content. Only the plain
// value false disables: the quoted "false" is a YAML string, and a block that does not parse
// counts as enabled.
INSTANTIATE_TEST_SUITE_P(
    Forms, TemplateForm,
    ::testing::Values(FormCase{"# {{title}}\n", "# {{title}}\n", true},
                      FormCase{"---\ntitle: x\n---\n# {{title}}", "# {{title}}", true},
                      FormCase{std::string(kDisabledPrefix) + "# T\n", "# T\n", false},
                      FormCase{std::string(kBom) + std::string(kDisabledPrefix) + "# T\n", "# T\n",
                               false},
                      FormCase{"---\r\norvelle_daily_template_enabled: false\r\n---\r\nBody\r\n",
                               "Body\r\n", false},
                      FormCase{"---\na: 1\n...\nafter dots\n", "after dots\n", true},
                      FormCase{"--- \na: 1\n---\nx", "--- \na: 1\n---\nx", true},
                      FormCase{"---\nnever closed\n", "---\nnever closed\n", true},
                      FormCase{"---\norvelle_daily_template_enabled: \"false\"\n---\nx", "x", true},
                      FormCase{"---\norvelle_daily_template_enabled: true\n---\nx", "x", true},
                      FormCase{"---\n: : not yaml [\n---\nx", "x", true},
                      FormCase{std::string(kBom) + "plain", "plain", true},
                      FormCase{"", "", true}));

// No file means disabled and a JSON null for raw. That differs from an empty file, which the last
// form above counts as enabled.
TEST(TemplateRecord, WithoutFile) {
  EXPECT_EQ(daily_template_record(std::nullopt), (DailyTemplate{std::nullopt, "", false}));
  EXPECT_EQ(daily_template_json(daily_template_record(std::nullopt)),
            R"({"raw":null,"content":"","enabled":false})");
}

class DailyTemplateTest : public ::testing::Test {
 protected:
  // Spelled out here instead of being asked of the tested code, so a changed location makes the
  // tests fail.
  fs::path file() const { return vault_.root() / ".orvelle" / "daily-template.md"; }
  TempVault vault_;
};

// One file goes through its whole life here, and the later steps depend on what the earlier ones
// left in it.
TEST_F(DailyTemplateTest, SaveEnablesDisablesAndChecksWhatWasSeen) {
  // The outer result tells failure from success and the inner optional tells whether a file
  // exists, so a missing template is a success without a value.
  auto none = load_daily_template(vault_.root());
  ASSERT_TRUE(none.ok()) << none.error();
  EXPECT_FALSE(none->has_value());

  // Disabling nothing writes nothing.
  auto nothing = save_daily_template(vault_.root(), std::nullopt, std::nullopt);
  ASSERT_TRUE(nothing.ok()) << nothing.error();
  EXPECT_FALSE(nothing->has_value());
  EXPECT_FALSE(fs::exists(file()));

  // Frontmatter in the submitted text is not stored: the block holding "a: b" is cut and the file
  // gets the heading line alone.
  auto saved = save_daily_template(vault_.root(), std::string("---\na: b\n---\n# {{title}}\n"),
                                   std::nullopt);
  ASSERT_TRUE(saved.ok()) << saved.error();
  EXPECT_EQ(**saved, "# {{title}}\n");
  EXPECT_EQ(TempVault::read(file()), "# {{title}}\n");

  // What the caller last saw must be what the file holds, byte for byte.
  for (const std::optional<std::string>& stale :
       {std::optional<std::string>(), std::optional<std::string>("# {{title}}"),
        std::optional<std::string>("# {{title}}\n\n")}) {
    // The three stale values stand for no file, a lost final newline and an extra one. Refusal
    // must come before any write, which the read after the loop confirms.
    auto refused = save_daily_template(vault_.root(), std::string("new"), stale);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), kTemplateChanged);
  }
  EXPECT_EQ(TempVault::read(file()), "# {{title}}\n");

  // Saving no content over an existing file keeps its text and puts kDisabledPrefix in front, so
  // the template can be enabled again later.
  auto disabled = save_daily_template(vault_.root(), std::nullopt, std::string("# {{title}}\n"));
  ASSERT_TRUE(disabled.ok()) << disabled.error();
  EXPECT_EQ(TempVault::read(file()), std::string(kDisabledPrefix) + "# {{title}}\n");
  EXPECT_FALSE(daily_template_record(*disabled).enabled);
  EXPECT_EQ(daily_template_record(*disabled).content, "# {{title}}\n");

  // Enabling with the content rewrites the file as that content alone.
  auto enabled =
      save_daily_template(vault_.root(), daily_template_record(*disabled).content, *disabled);
  ASSERT_TRUE(enabled.ok()) << enabled.error();
  EXPECT_EQ(TempVault::read(file()), "# {{title}}\n");

  // An empty string is content, unlike nullopt: it empties the file and leaves the template
  // enabled.
  auto empty = save_daily_template(vault_.root(), std::string(), *enabled);
  ASSERT_TRUE(empty.ok()) << empty.error();
  EXPECT_EQ(TempVault::read(file()), "");
  EXPECT_TRUE(daily_template_record(*empty).enabled);
  // Counted after both refused and successful saves, so neither path may leave a temporary file
  // behind.
  EXPECT_EQ(TempVault::temporary_files(file().parent_path()), 0);
}

TEST_F(DailyTemplateTest, SizeLimits) {
  // Saving holds back room for the disabling prefix: most plus the prefix length is exactly
  // kMaxDailyTemplateBytes, the file size checked after disabling below.
  const size_t most = kMaxDailyTemplateBytes - kDisabledPrefix.size();
  // One byte more is refused although the text alone would still fit in kMaxDailyTemplateBytes.
  auto over = save_daily_template(vault_.root(), std::string(most + 1, 'a'), std::nullopt);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error(), "Daily template exceeds the 256 KiB limit");
  EXPECT_FALSE(fs::exists(file()));

  auto at_limit = save_daily_template(vault_.root(), std::string(most, 'a'), std::nullopt);
  ASSERT_TRUE(at_limit.ok()) << at_limit.error();
  // The largest accepted template can still be switched off within the limit.
  auto disabled = save_daily_template(vault_.root(), std::nullopt, *at_limit);
  ASSERT_TRUE(disabled.ok()) << disabled.error();
  EXPECT_EQ(fs::file_size(file()), kMaxDailyTemplateBytes);
  EXPECT_TRUE(load_daily_template(vault_.root()).ok());

  // Written past the save function, which would refuse it, to reach the limit that loading applies
  // itself.
  vault_.write(".orvelle/daily-template.md", std::string(kMaxDailyTemplateBytes + 1, 'a'));
  auto big = load_daily_template(vault_.root());
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error(), "Daily template exceeds the 256 KiB limit");

  // A file edited elsewhere to exceed the limit is refused when disabled too.
  vault_.write(".orvelle/daily-template.md", std::string(most + 1, 'a'));
  // The text matches the file and is small enough to load, but with the prefix it would be one
  // byte over the limit.
  auto grown = save_daily_template(vault_.root(), std::nullopt, std::string(most + 1, 'a'));
  ASSERT_FALSE(grown.ok());
  EXPECT_EQ(grown.error(), "Daily template exceeds the 256 KiB limit");
}

TEST_F(DailyTemplateTest, RefusesLinksFoldersAndBadText) {
  // 0xC3 opens a two-byte UTF-8 sequence and 0x28 is not a continuation byte, so the text is
  // invalid.
  vault_.write(".orvelle/daily-template.md", "\xc3\x28");
  auto bad = load_daily_template(vault_.root());
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "Daily template must be UTF-8 text");

  fs::remove(file());
  fs::create_directory(file());
  auto folder = load_daily_template(vault_.root());
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error(), "Daily template must be a regular file, not a symlink");
  // The name has to be free again, since create_symlink fails on an existing entry.
  fs::remove(file());

  vault_.write("real.md", "# real\n");
  // The target is valid text inside the vault, so the refusal can only come from the link itself.
  fs::create_symlink(vault_.root() / "real.md", file());
  auto link = load_daily_template(vault_.root());
  ASSERT_FALSE(link.ok());
  EXPECT_EQ(link.error(), "Daily template must be a regular file, not a symlink");

  TempVault linked;
  // Here the metadata folder itself becomes a link. Anything at that path must go first, and the
  // target must exist for the emptiness check below.
  fs::remove_all(linked.root() / ".orvelle");
  fs::create_directories(linked.outside());
  fs::create_directory_symlink(linked.outside(), linked.root() / ".orvelle");
  auto meta = save_daily_template(linked.root(), std::string("x"), std::nullopt);
  ASSERT_FALSE(meta.ok());
  EXPECT_EQ(meta.error(), "Vault metadata directory must not be a symlink or file");
  // An error alone would not show that nothing had been written through the link before it was
  // returned.
  EXPECT_TRUE(fs::is_empty(linked.outside()));

  auto missing = load_daily_template(vault_.root() / "missing");
  ASSERT_FALSE(missing.ok());
  // rfind with position 0 tests for a prefix; the rest of the message is left open.
  EXPECT_EQ(missing.error().rfind("Invalid vault: ", 0), 0u) << missing.error();
}

TEST_F(DailyTemplateTest, HiddenFolderIsMadeOnlyToSave) {
  TempVault bare;
  fs::remove_all(bare.root() / ".orvelle");
  // Disabling a template that does not exist must not even create the metadata folder; the save
  // with content below does create it.
  auto off = save_daily_template(bare.root(), std::nullopt, std::nullopt);
  ASSERT_TRUE(off.ok()) << off.error();
  EXPECT_FALSE(fs::exists(bare.root() / ".orvelle"));
  auto on = save_daily_template(bare.root(), std::string("x"), std::nullopt);
  ASSERT_TRUE(on.ok()) << on.error();
  EXPECT_EQ(TempVault::read(bare.root() / ".orvelle" / "daily-template.md"), "x");
}

TEST_F(DailyTemplateTest, ReadsAnOpenFileUnderTheLimits) {
  // Exactly the limit is accepted when reading from a descriptor. Saving the same text would be
  // refused, because a save also needs room for the prefix.
  const fs::path source = vault_.write("import.md", std::string(kMaxDailyTemplateBytes, 'b'));
  int fd = ::open(source.c_str(), O_RDONLY);
  auto text = read_daily_template_file(fd);
  ::close(fd);
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_EQ(text->size(), kMaxDailyTemplateBytes);
}

}  // namespace
}  // namespace orvelle::daily
