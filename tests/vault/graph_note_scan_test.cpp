/*
 * Checks the title and link targets that are taken from a note, first from text in memory and then
 * from files in a temporary vault. The caller passes a stem along with the text, and it becomes
 * the title when none is found. A small hex helper is tested separately at the end.
 */
#include "vault/graph_note_scan.h"

#include <gtest/gtest.h>

#include "temp_vault.h"

namespace orvelle::vault {
namespace {

struct TitleCase {
  std::string text;
  std::string title;
};

class GraphTitleTest : public ::testing::TestWithParam<TitleCase> {};

TEST_P(GraphTitleTest, Reads) {
  EXPECT_EQ(graph_note_from_text(GetParam().text, "plan.final").title, GetParam().title)
      << GetParam().text;
}

// Titles are not read by full YAML rules: outer quotes are removed but the doubled quote in
// 'it''s' stays, and an indented key counts. A bare "title:" is passed over for a later one, while
// "" is a real, empty title. The stem is used unchanged.
INSTANTIATE_TEST_SUITE_P(Texts, GraphTitleTest,
                         ::testing::Values(TitleCase{"---\ntitle: \"Plan\"\n---\n", "Plan"},
                                           TitleCase{"---\ntitle: \"\"\n---\n", ""},
                                           TitleCase{"---\ntitle: 'it''s'\n---\n", "it''s"},
                                           TitleCase{"---\nTitle: X\n---\n", "plan.final"},
                                           TitleCase{"---\n  title: Indented\n---\n", "Indented"},
                                           TitleCase{"---\ntitle:\ntitle: Second\n---\n", "Second"},
                                           TitleCase{"---\r\ntitle: Crlf\r\n---\r\n", "Crlf"},
                                           TitleCase{"---\ntitle: \"\n---\n", "\""},
                                           TitleCase{"no block\ntitle: X", "plan.final"},
                                           TitleCase{"---\ntitle: Unclosed", "plan.final"}));

// A target ends at the first |, # or ^, loses a backslash before the | and outer blanks, and is
// lower-cased beyond ASCII too. Repeats and empty targets are kept in order; an unclosed link is
// not.
TEST(GraphLinks, Targets) {
  GraphNote note = graph_note_from_text(
      "[[Note|Alias]] [[Note#Heading]] [[Note^block]] | [[Note\\|x]] [[  Note  ]] [[#Heading]] "
      "[[Note]] [[Ünïcode]] [[two\nlines]] [[open",
      "s");
  EXPECT_EQ(note.links, (std::vector<std::string>{"note", "note", "note", "note", "note", "",
                                                  "note", "ünïcode", "two\nlines"}));
  EXPECT_TRUE(graph_note_from_text("[[]]", "s").links.size() == 1);
  EXPECT_TRUE(graph_note_from_text("[[x", "s").links.empty());
}

// A missing file is no error, and its path comes back as given, with ".." unresolved.
TEST(GraphNote, UnreadableFileGivesStemAndCanonicalFallsBack) {
  testing::TempVault vault;
  GraphNote missing = graph_note_title_and_links(vault.root() / "plan.final.md");
  EXPECT_EQ(missing.title, "plan.final");
  EXPECT_TRUE(missing.links.empty());
  EXPECT_EQ(graph_note_canonical_path(vault.root() / "x" / ".." / "none.md"),
            (vault.root() / "x" / ".." / "none.md").string());
  auto real = vault.write("a.md", "[[B]]");
  EXPECT_EQ(graph_note_canonical_path(vault.root() / "." / "a.md"),
            std::filesystem::canonical(real).string());
  EXPECT_EQ(graph_note_title_and_links(real).links, std::vector<std::string>{"b"});
}

TEST(HexText, AppendsLowerCase) {
  std::string out = "x";
  // The length is passed because the bytes start with a zero, at which a plain C string would end.
  to_hex_lower(std::string("\x00\x0f\xab", 3), out);
  EXPECT_EQ(out, "x000fab");
  to_hex_lower("", out);
  EXPECT_EQ(out, "x000fab");
}

}  // namespace
}  // namespace orvelle::vault
