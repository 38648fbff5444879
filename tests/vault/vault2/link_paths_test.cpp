/*
 * Pins the string helpers that split, normalise, encode, decode and rebase link paths, mostly
 * through small tables of input and expected output. The paths are plain literals such as
 * /v/vault, and the tests create no files. Failed rows of a table print their input, so a broken
 * case can be found without a debugger.
 */
#include "vault/link_paths.h"

#include <gtest/gtest.h>

namespace orvelle::vault {
namespace {

struct TextCase {
  const char* input;
  const char* expected;
};

// An empty result and nullopt differ: "a/.." ends at the vault root and gives "", while "a/../.."
// climbs above it and gives nullopt.
TEST(NormalizeLinkPath, ResolvesDotsAndRefusesLeavingTheVault) {
  const struct {
    const char* input;
    std::optional<std::string> expected;
  } cases[] = {
      {"a/./b/../c", "a/c"}, {"../x", std::nullopt},    {"", ""},     {"/a//b/", "a/b"},
      {"a/..", ""},          {"a/../..", std::nullopt}, {"./a", "a"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_link_path(c.input), c.expected) << c.input;
}

// The prefix is ready for a file name to be appended, so it is empty or ends in a slash. From
// "a/b" to "a/c" the shared "a" drops out, "../" leaves "b" and "c/" enters the target. Folders
// compare by exact case, so "A" to "a" still goes up and down.
TEST(RelativeFolderPrefix, LeadsFromSourceToTarget) {
  const struct {
    const char* source;
    const char* target;
    const char* expected;
  } cases[] = {
      {"a/b", "a/c", "../c/"}, {"", "x", "x/"},        {"x", "", "../"},
      {"a/b", "a/b", ""},      {"a", "a/b/c", "b/c/"}, {"A", "a", "../a/"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(relative_folder_prefix(c.source, c.target), c.expected)
        << c.source << " " << c.target;
  }
}

// "%C3%A4" decodes because its bytes form valid UTF-8; "%FF%FE" do not, so that text stays
// encoded.
TEST(PercentDecodeLink, DecodesValidEscapesOnly) {
  const TextCase cases[] = {
      {"Old%20Name.md", "Old Name.md"}, {"100%.md", "100%.md"}, {"%zz", "%zz"},
      {"%C3%A4", "\xC3\xA4"},           {"%FF%FE", "%FF%FE"},   {"%41%", "A%"},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_decode_link(c.input), c.expected) << c.input;
}

// With angle brackets, spaces and parentheses stay raw. A percent sign is encoded only where it
// would read as an escape: "%41" becomes "%2541", but "%zz" stays.
TEST(EncodeLinkPath, EncodesSegmentsOrOnlyWhatBracketsCannotHold) {
  EXPECT_EQ(encode_link_segment("a b#%()<>\tä"), "a%20b%23%25%28%29%3C%3E%09ä");
  EXPECT_EQ(encode_link_path("My Folder//A (1)", AngleBrackets::No), "My%20Folder//A%20%281%29");
  EXPECT_EQ(encode_link_path("My Folder/A (1)", AngleBrackets::Yes), "My Folder/A (1)");
  EXPECT_EQ(encode_link_path("C# <x> %41 %zz", AngleBrackets::Yes), "C%23 %3Cx%3E %2541 %zz");
}

TEST(ParseLinkDestination, SplitsPathAndFragment) {
  auto parsed = parse_link_destination("../Notes/Plan.md#goals");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->path, "../Notes/Plan.md");
  EXPECT_EQ(parsed->fragment, "#goals");
  EXPECT_EQ(parsed->angle, AngleBrackets::No);

  parsed = parse_link_destination("<My Plan.md>");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->path, "My Plan.md");
  EXPECT_EQ(parsed->angle, AngleBrackets::Yes);
}

TEST(ParseLinkDestination, RefusesWhatIsNoLocalPath) {
  for (const char* destination :
       {"https://x.org/a.md", "mailto:me@x.org", "C:notes.md", "a+b-c.d:x", "#heading", "", "<>"}) {
    EXPECT_FALSE(parse_link_destination(destination)) << destination;
  }
  // A colon after something that is no scheme keeps the link local.
  EXPECT_TRUE(parse_link_destination("a b:c.md"));
  // A scheme starts with a letter, so "1x:" is none, whereas "C:" above counts as one.
  EXPECT_TRUE(parse_link_destination("1x:c.md"));
}

// The .md ending goes in any case and backslashes become slashes. A path outside the vault stays
// whole apart from its extension.
TEST(LinkReference, RelativeWithoutExtension) {
  const std::filesystem::path vault = "/v/vault";
  EXPECT_EQ(link_reference(vault, "/v/vault/Projects/Plan.md"), "Projects/Plan");
  EXPECT_EQ(link_reference(vault, "/v/vault/Plan.MD"), "Plan");
  EXPECT_EQ(link_reference(vault, "/v/vault/a\\b.md"), "a/b");
  EXPECT_EQ(link_reference(vault, "/elsewhere/x.md"), "/elsewhere/x");
  EXPECT_EQ(reference_folder("a/b/c"), "a/b");
  EXPECT_EQ(reference_folder("c"), "");
  EXPECT_EQ(reference_name("a/b/c"), "c");
}

// Matching works on whole path components, so /v/vaults is not inside /v/vault. Unlike
// link_reference, the extension is kept.
TEST(VaultRelativeReference, StripsTheVaultAsWritten) {
  const std::filesystem::path vault = "/v/vault";
  EXPECT_EQ(vault_relative_reference(vault, "/v/vault/Projects/"), "Projects");
  EXPECT_EQ(vault_relative_reference(vault, "/v/vault/A/b.md"), "A/b.md");
  EXPECT_EQ(vault_relative_reference("/v/vault/", "/v/vault/A"), "A");
  EXPECT_EQ(vault_relative_reference(vault, "/v/vaults/A"), std::nullopt);
  EXPECT_EQ(vault_relative_reference(vault, "/v/link/A"), std::nullopt);
}

}  // namespace
}  // namespace orvelle::vault
