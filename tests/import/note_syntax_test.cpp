// The text conversions of one note, as tables of input and exact output.
#include "import/note_syntax.h"

#include <gtest/gtest.h>

#include <set>

namespace orvelle::imports {
namespace {

namespace fs = std::filesystem;

// Runs the text converters over literal notes and compares whole strings, so an unintended change
// anywhere in the output fails as well. Each row holds a case name, the input and the exact
// expected text; the name also becomes the gtest suffix, so within a suite it must be unique and
// made of letters, digits and underscores. One suite turns highlights and comments into HTML, the
// other turns wiki and Markdown links into relative Markdown, using a name index and a predicate
// in place of the disk. The plain tests at the end check the rewrite counter and the target lookup
// directly.
struct SyntaxCase {
  const char* name;
  const char* in;
  const char* out;
};

class HighlightsAndComments : public ::testing::TestWithParam<SyntaxCase> {};

TEST_P(HighlightsAndComments, ConvertOnlyProse) {
  SyntaxPatterns patterns;
  EXPECT_EQ(convert_highlights_and_comments(GetParam().in, patterns), GetParam().out);
}

// The rows fix where conversion stops. A closed fence protects only its own lines, so ==y== after
// it still changes, while an unclosed one protects the rest of the note. Two backticks open no
// fence, and inline code closes on a run of equal length, so "``a ` ==x==``" is one span and a
// lone backtick opens nothing. A comment may cross a line break but not a fence.
INSTANTIATE_TEST_SUITE_P(
    Cases, HighlightsAndComments,
    ::testing::Values(
        SyntaxCase{"plain", "a ==x== b\n", "a <mark>x</mark> b\n"},
        SyntaxCase{"equals_inside", "==a=b==\n", "==a=b==\n"},
        SyntaxCase{"fenced", "```\n==x==\n```\n==y==\n", "```\n==x==\n```\n<mark>y</mark>\n"},
        SyntaxCase{"tilde_fence", "~~~\n%%c%%\n~~~\n", "~~~\n%%c%%\n~~~\n"},
        SyntaxCase{"indented_fence", "  ```\n==x==\n  ```\n", "  ```\n==x==\n  ```\n"},
        SyntaxCase{"two_backticks_no_fence", "``\n==x==\n", "``\n<mark>x</mark>\n"},
        SyntaxCase{"unclosed_fence", "==a==\n```\n==b==\n", "<mark>a</mark>\n```\n==b==\n"},
        SyntaxCase{"comment_over_lines", "%%one\ntwo%%\n", "<!-- one\ntwo -->\n"},
        SyntaxCase{"comment_around_fence", "%%a\n```\nx\n```\nb%%\n", "%%a\n```\nx\n```\nb%%\n"},
        SyntaxCase{"inline_code", "`==x==` and ==y==\n", "`==x==` and <mark>y</mark>\n"},
        SyntaxCase{"double_tick_code", "``a ` ==x==`` ==y==\n", "``a ` ==x==`` <mark>y</mark>\n"},
        SyntaxCase{"lone_backtick", "it`s ==y==\n", "it`s <mark>y</mark>\n"},
        SyntaxCase{"frontmatter", "---\ntitle: a==b==c\n---\n==y==\n",
                   "---\ntitle: a==b==c\n---\n<mark>y</mark>\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Links are tested from a note in "Notes" of the vault "/v".
class Links : public ::testing::TestWithParam<SyntaxCase> {
 protected:
  // Keys are bare file names with their extension and values are paths from the vault root, so a
  // link has to be made relative to "Notes" afterwards: Projects/Plan.md becomes
  // ../Projects/Plan.md.
  static NameIndex names() {
    return {{"Note.md", "Notes/Note.md"},
            {"Plan.md", "Projects/Plan.md"},
            {"diagram.png", "Notes/img/diagram.png"},
            {"report.pdf", "docs/report.pdf"},
            {"data.csv", "docs/data.csv"},
            {"My File.png", "Notes/My File.png"},
            {"a(1).png", "a(1).png"}};
  }
};

TEST_P(Links, ConvertToRelativeMarkdown) {
  SyntaxPatterns patterns;
  NameIndex index = names();
  // The converter asks the predicate below whether a file exists. That is why docs/report.pdf is
  // taken as a path from the vault root and gains "../", while docs/gone.pdf stays as written.
  std::set<fs::path> present = {"/v/Notes/img/diagram.png", "/v/docs/report.pdf"};
  NotePlace place{"/v", "/v/Notes", &index,
                  [&](const fs::path& p) { return present.count(p) > 0; }};
  uint64_t count = 0;
  EXPECT_EQ(convert_links(GetParam().in, place, patterns, count), GetParam().out);
}

// An alias becomes the link text, but a numeric one on an embed, such as 300, is dropped as a
// size. An unknown wiki target still becomes a link, taken from the vault root, hence ../Missing.
INSTANTIATE_TEST_SUITE_P(
    Cases, Links,
    ::testing::Values(
        SyntaxCase{"wiki_same_folder", "[[Note]]", "[Note](Note.md)"},
        SyntaxCase{"wiki_alias_heading", "[[Projects/Plan#Goals|the plan]]",
                   "[the plan](../Projects/Plan.md#Goals)"},
        SyntaxCase{"wiki_heading_no_alias", "[[Plan#Goals]]",
                   "[Plan#Goals](../Projects/Plan.md#Goals)"},
        SyntaxCase{"heading_only", "[[#Summary]]", "[Summary](#Summary)"},
        SyntaxCase{"heading_only_alias", "[[#Summary|see below]]", "[see below](#Summary)"},
        SyntaxCase{"embed_with_size", "![[diagram.png|300]]", "![](img/diagram.png)"},
        SyntaxCase{"embed_with_alias", "![[diagram.png|a chart]]", "![a chart](img/diagram.png)"},
        SyntaxCase{"embed_pdf_is_image", "![[report.pdf]]", "![](../docs/report.pdf)"},
        SyntaxCase{"embed_other_file", "![[data.csv|400]]", "[data.csv](../docs/data.csv)"},
        SyntaxCase{"unknown_target", "[[Missing]]", "[Missing](../Missing)"},
        SyntaxCase{"spaces_encoded", "![[My File.png]]", "![](My%20File.png)"},
        SyntaxCase{"parentheses_kept", "![[a(1).png]]", "![](../a(1).png)"},
        SyntaxCase{"block_ref_cut", "[[Note#^abc|x]]", "[x](Note.md#^abc)"},
        SyntaxCase{"http_link", "[site](https://e.org/a.png)", "[site](https://e.org/a.png)"},
        SyntaxCase{"data_image", "![x](data:image/png;base64,AA)",
                   "![x](data:image/png;base64,AA)"},
        SyntaxCase{"bare_name_image", "![d](diagram.png)", "![d](img/diagram.png)"},
        SyntaxCase{"vault_root_path", "[r](docs/report.pdf)", "[r](../docs/report.pdf)"},
        SyntaxCase{"missing_root_path", "[r](docs/gone.pdf)", "[r](docs/gone.pdf)"},
        SyntaxCase{"escaping_path", "[r](../../etc/passwd)", "[r](../../etc/passwd)"},
        SyntaxCase{"fragment_link", "[s](#top)", "[s](#top)"},
        SyntaxCase{"wiki_in_fence", "```\n[[Note]]\n```\n", "```\n[[Note]]\n```\n"},
        SyntaxCase{"wiki_in_inline_code", "`[[Note]]` [[Note]]", "`[[Note]]` [Note](Note.md)"},
        SyntaxCase{"wiki_in_frontmatter", "---\nup: \"[[Note]]\"\n---\n[[Note]]\n",
                   "---\nup: \"[[Note]]\"\n---\n[Note](Note.md)\n"},
        SyntaxCase{"no_line_break_in_target", "[[a\nb]]", "[[a\nb]]"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LinkCounts, EveryRewriteCountsAlsoWhenItRepeatsTheText) {
  SyntaxPatterns patterns;
  NameIndex index = {{"Note.md", "Notes/Note.md"}};
  NotePlace place{"/v", "/v/Notes", &index, [](const fs::path&) { return false; }};
  uint64_t count = 0;
  // The wiki link becomes a Markdown link, which the link step finds by name once more.
  EXPECT_EQ(convert_links("[[Note]]", place, patterns, count), "[Note](Note.md)");
  // The link step looks up Note.md, gets Notes/Note.md and makes it relative to /v/Notes, which is
  // Note.md again. The text is the same, yet it counts as the second rewrite.
  EXPECT_EQ(count, 2u);
  count = 0;
  EXPECT_EQ(convert_links("[x](https://a) `[[Note]]`", place, patterns, count),
            "[x](https://a) `[[Note]]`");
  EXPECT_EQ(count, 0u);
}

TEST(WikiTargets, ResolveInLookupOrder) {
  // Both "Plan" and "Plan.md" are present so that the order shows: the exact name wins over the
  // name with ".md" added.
  NameIndex index = {{"Plan", "raw/Plan"}, {"Plan.md", "p/Plan.md"}, {"Other.md", "o/Other.md"}};
  EXPECT_EQ(resolve_wiki_target(" Plan ", index), "raw/Plan");
  // The index has no such path, so the folder part is dropped and "Other" is found as Other.md.
  EXPECT_EQ(resolve_wiki_target("x/Other", index), "o/Other.md");
  EXPECT_EQ(resolve_wiki_target("Other#H", index), "o/Other.md");
  // With no match the result is the cleaned target itself, without the block reference and the
  // space before it.
  EXPECT_EQ(resolve_wiki_target("Nope ^b", index), "Nope");
  // An empty fragment counts as none, and the split is at the first '#', so later ones stay in the
  // fragment.
  EXPECT_EQ(split_heading_fragment("a#").fragment, std::nullopt);
  EXPECT_EQ(split_heading_fragment("a#b#c").fragment, "b#c");
}

}  // namespace
}  // namespace orvelle::imports
