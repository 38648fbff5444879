/*
 * Checks how note text is split into a YAML block and a body, how fields are read from the block,
 * and how metadata is written back. The reading tests feed text to parse_note and compare the
 * resulting meta and body; several writing tests compose text and parse it again, so a round trip
 * exercises both sides. Readers that return just the title, tags or id are held to the result of
 * the whole parse, on fixed texts and on seeded random blocks. The table-driven suites pair a case
 * struct with one TEST_P body, so a new input there needs just a new row.
 */
#include "vault/frontmatter.h"

#include <gtest/gtest.h>

#include <random>

#include "base/time.h"
#include "vault/yaml_tree.h"

namespace orvelle::vault {
namespace {

// The text must be valid RFC 3339, since the parse result is dereferenced without a check.
base::Instant at(std::string_view text) {
  return *base::parse_rfc3339(text);
}

// Builds a new value on each call, so a test may change its copy freely. The layout test spells
// these values out in its expected text, and the seven fraction digits show up there padded to
// nine.
records::NoteMeta sample_meta() {
  records::NoteMeta meta;
  meta.id = "5b0c7a52-2f1e-4d3b-9a61-0c8e2d4f7b19";
  meta.title = "Meeting notes";
  meta.tags = {"work", "ideas"};
  meta.pinned = false;
  meta.created = at("2025-03-01T09:15:02.1234567Z");
  meta.modified = at("2025-03-01T09:15:02.1234567Z");
  return meta;
}

// An empty id means that no block was recognised or that the block held no id; the body tells the
// two apart.
struct SplitCase {
  std::string text;
  std::string id;
  std::string body;
};

class SplitTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitTest, ReadsIdAndBody) {
  const SplitCase& c = GetParam();
  ParsedNote note = parse_note(c.text, "name.md");
  EXPECT_EQ(note.meta.id, c.id);
  EXPECT_EQ(note.body, c.body);
}

// A fence is exactly three dashes at the start of a line, with trailing blanks allowed, so " ---"
// and "----" are ordinary text. Without a closing fence the first line is still dropped from the
// body, but a lone "---" stays. Empty lines before the body go, while a line of spaces is kept.
// CRLF becomes LF and one final newline is removed, yet a lone CR survives: "a\rb\r\nc\r" gives
// "a\rb\nc\r".
INSTANTIATE_TEST_SUITE_P(
    Layouts, SplitTest,
    ::testing::Values(SplitCase{"---\nid: a\n---\nHello\n", "a", "Hello"},
                      SplitCase{"---\r\nid: a\r\n---\r\nHello\r\n", "a", "Hello"},
                      SplitCase{"---   \nid: a\n--- \t\n\n\nHello\nWorld", "a", "Hello\nWorld"},
                      SplitCase{"---\n---\nBody", "", "Body"},
                      SplitCase{"---\nid: a\nno closing fence", "", "id: a\nno closing fence"},
                      SplitCase{" ---\nid: a\n---\nx", "", " ---\nid: a\n---\nx"},
                      SplitCase{"----\nid: a\n----\nx", "", "----\nid: a\n----\nx"},
                      SplitCase{"\n\nText", "", "Text"}, SplitCase{"  \nText", "", "  \nText"},
                      SplitCase{"ab", "", "ab"}, SplitCase{"---", "", "---"},
                      SplitCase{"a\rb\r\nc\r", "", "a\rb\nc\r"}));

// A title key with an empty string counts as present and gives an empty title. Numbers are taken
// as text, but a list cannot serve as a title, so "[a]" falls back to the file name just as a
// missing key does.
TEST(ParseNote, TitleFallsBackToFileNameOnlyWhenTheKeyIsMissing) {
  EXPECT_EQ(parse_note("ab", "my-first_note.md").meta.title, "my first note");
  EXPECT_EQ(parse_note("---\ntitle: ''\n---\n", "x.md").meta.title, "");
  EXPECT_EQ(parse_note("---\ntitle:   Spaced  \n---\n", "x.md").meta.title, "Spaced");
  EXPECT_EQ(parse_note("---\ntitle: 12\n---\n", "x.md").meta.title, "12");
  EXPECT_EQ(parse_note("---\ntitle: [a]\n---\n", "x.md").meta.title, "x");
}

// Both expectations are checked for each row, so a row about tags also fixes the default of
// pinned, and the other way round.
struct FieldCase {
  std::string yaml;
  std::vector<std::string> tags;
  bool pinned;
};

class FieldsTest : public ::testing::TestWithParam<FieldCase> {};

TEST_P(FieldsTest, ReadsTagsAndPinned) {
  const FieldCase& c = GetParam();
  ParsedNote note = parse_note("---\n" + c.yaml + "\n---\nbody", "n.md");
  EXPECT_EQ(note.meta.tags, c.tags) << c.yaml;
  EXPECT_EQ(note.meta.pinned, c.pinned) << c.yaml;
}

// Text is split at commas, trimmed, and loses its empty parts: "a, b ,, c" gives three tags. List
// items are kept as they are, including '' and ' spaced ', except that null is dropped and numbers
// are rewritten, 1.50 becoming "1.5". For pinned, words are trimmed and compared without case, a
// non-zero number is true, and an unknown word or a list is false.
INSTANTIATE_TEST_SUITE_P(
    Values, FieldsTest,
    ::testing::Values(FieldCase{"tags: a, b ,, c", {"a", "b", "c"}, false},
                      FieldCase{"tags: [a, '', 3, true, null]", {"a", "", "3", "true"}, false},
                      FieldCase{"tags:", {}, false}, FieldCase{"tags: {x: 1}", {}, false},
                      FieldCase{"tags:\n- ' spaced '\n- 1.50", {" spaced ", "1.5"}, false},
                      FieldCase{"pinned: '  Yes '", {}, true}, FieldCase{"pinned: 2", {}, true},
                      FieldCase{"pinned: 0", {}, false}, FieldCase{"pinned: maybe", {}, false},
                      FieldCase{"pinned: true", {}, true}, FieldCase{"pinned: 'off'", {}, false},
                      FieldCase{"pinned: [true]", {}, false}));

// Scalars become text by value and not by spelling, so 0x1F gives "31". Null gives the same empty
// id as a missing key.
TEST(ParseNote, KeysAreCaseSensitiveAndIdTakesScalars) {
  EXPECT_EQ(parse_note("---\nID: x\n---\n", "n").meta.id, "");
  EXPECT_EQ(parse_note("---\nid: 0x1F\n---\n", "n").meta.id, "31");
  EXPECT_EQ(parse_note("---\nid: false\n---\n", "n").meta.id, "false");
  EXPECT_EQ(parse_note("---\nid: ~\n---\n", "n").meta.id, "");
}

// No expected value means that the text must be refused.
struct DateCase {
  std::string text;
  std::optional<std::string> expected;
};

class DateTest : public ::testing::TestWithParam<DateCase> {};

// Compares instants and not texts, so inputs with different offsets can match one UTC value. The
// assertion before the dereference ends the test if parsing failed.
TEST_P(DateTest, Parses) {
  const DateCase& c = GetParam();
  std::optional<base::Instant> got = parse_frontmatter_date(c.text);
  if (!c.expected) {
    EXPECT_FALSE(got.has_value()) << c.text;
  } else {
    ASSERT_TRUE(got.has_value()) << c.text;
    EXPECT_EQ(*got, at(*c.expected)) << c.text;
  }
}

// A missing time means midnight and a missing zone means UTC. Offsets are taken off to reach UTC:
// 10:00 at +02:00 is 08:00Z, and 10:00 at -05:30 is 15:30Z. A day or hour out of range is refused
// and not rolled over into the next month or day. The year 3000 lies past what a signed 64-bit
// count of nanoseconds from 1970 could hold.
INSTANTIATE_TEST_SUITE_P(
    Forms, DateTest,
    ::testing::Values(DateCase{"2024-05-01", "2024-05-01T00:00:00Z"},
                      DateCase{"2024-05-01 10:00:00", "2024-05-01T10:00:00Z"},
                      DateCase{"2024-05-01T10:00:00", "2024-05-01T10:00:00Z"},
                      DateCase{"2024-05-01T10:00:00+02:00", "2024-05-01T08:00:00Z"},
                      DateCase{"  2024-05-01t10:00:00.5z ", "2024-05-01T10:00:00.5Z"},
                      DateCase{"2024-05-01 10:00:00 UTC", "2024-05-01T10:00:00Z"},
                      DateCase{"2024-05-01 10:00:00 utc", "2024-05-01T10:00:00Z"},
                      DateCase{"2024-05-01T10:00:00.123456789-05:30",
                               "2024-05-01T15:30:00.123456789Z"},
                      DateCase{"3000-01-01", "3000-01-01T00:00:00Z"},
                      DateCase{"yesterday", std::nullopt}, DateCase{"2024-02-30", std::nullopt},
                      DateCase{"2024-05-01T25:00:00", std::nullopt}, DateCase{"", std::nullopt}));

// The clock is read before the parse, so a created time at or after it shows that the fallback is
// the current time and not some fixed default. The readable date beside it must be unaffected.
TEST(ParseNote, UnreadableDateIsNow) {
  base::Instant before = base::now();
  ParsedNote note = parse_note("---\ncreated: yesterday\nmodified: 2024-05-01\n---\n", "n");
  EXPECT_GE(note.meta.created, before);
  EXPECT_EQ(note.meta.modified, at("2024-05-01T00:00:00Z"));
}

// Fraction digits are padded to a multiple of three: seven become nine, two become three, and
// whole seconds get no decimal point at all.
TEST(FormatDate, WritesPlusZeroAndFewestFractionDigits) {
  EXPECT_EQ(format_frontmatter_date(at("2025-03-01T09:15:02.1234567Z")),
            "2025-03-01T09:15:02.123456700+00:00");
  EXPECT_EQ(format_frontmatter_date(at("2025-03-01T09:15:02Z")), "2025-03-01T09:15:02+00:00");
  EXPECT_EQ(format_frontmatter_date(at("2025-03-01T09:15:02.12Z")),
            "2025-03-01T09:15:02.120+00:00");
}

// The name labels a failure in place of the block, which can be over 64 KiB long. The block is
// given without its fences.
struct LimitCase {
  std::string name;
  std::string block;
  bool readable;
};

class BlockLimitTest : public ::testing::TestWithParam<LimitCase> {};

// Defines one anchor and uses it count times; aliases(2) gives "list: [*a, *a]". The title comes
// last, where the limit test looks for it.
std::string aliases(int count) {
  std::string block = "base: &a x\nlist: [";
  for (int i = 0; i < count; ++i) block += (i ? ", *a" : "*a");
  return block + "]\ntitle: T";
}

// A refused block leaves the title to the file name, "file", so comparing it with "T" tells
// whether the block was read. Rows meant to be readable must therefore contain "title: T".
TEST_P(BlockLimitTest, RefusesPastTheLimits) {
  const LimitCase& c = GetParam();
  ParsedNote note = parse_note("---\n" + c.block + "\n---\n", "file.md");
  EXPECT_EQ(note.meta.title == "T", c.readable) << c.name;
}

// Each limit is tested as a pair, the largest accepted value and the one after it. The 14 taken
// off is the length of "title: T\npad: ", which makes the first padded block exactly 65536 bytes.
// The last three rows are small and fail by their structure: a list at the root, a syntax error
// and a repeated key.
INSTANTIATE_TEST_SUITE_P(
    Limits, BlockLimitTest,
    ::testing::Values(
        LimitCase{"16 aliases", aliases(16), true}, LimitCase{"17 aliases", aliases(17), false},
        LimitCase{"indent 200", "title: T\nx:\n" + std::string(200, ' ') + "y: 1", true},
        LimitCase{"indent 201", "title: T\nx:\n" + std::string(201, ' ') + "y: 1", false},
        LimitCase{"size 65536", "title: T\npad: " + std::string(65536 - 14, 'p'), true},
        LimitCase{"size 65537", "title: T\npad: " + std::string(65537 - 14, 'p'), false},
        LimitCase{"32 indicators",
                  "title: T\nx:\n" +
                      [] {
                        // Each "- " opens a sequence inside the one before it, so 32 of them on a
                        // single line nest 32 levels deep without any indentation.
                        std::string s;
                        for (int i = 0; i < 32; ++i) s += "- ";
                        return s + "v";
                      }(),
                  true},
        LimitCase{"33 indicators",
                  "title: T\nx:\n" +
                      [] {
                        // One level more than the row above, which must make the whole block
                        // unreadable.
                        std::string s;
                        for (int i = 0; i < 33; ++i) s += "- ";
                        return s + "v";
                      }(),
                  false},
        LimitCase{"not a mapping", "- title: T", false},
        LimitCase{"invalid", "title: T\n  bad: : [", false},
        LimitCase{"duplicate key", "title: T\ntitle: U", false}));

// Each line after the first lists the previous anchor ten times, so b stands for 100 scalars, c
// for 1000 and j for 10^10, from under 500 bytes of text. A limit on size alone would let it
// through. The call goes straight to parse_yaml, so the refusal must come from there and not from
// parse_note.
TEST(ParseNote, AliasBombIsCutOffWithoutExhaustingMemory) {
  std::string block = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  const char* names = "abcdefghij";
  for (int i = 1; i < 10; ++i) {
    block += std::string(1, names[i]) + ": &" + names[i] + " [";
    // An alias can refer only to an anchor defined earlier in the text, which is why the lines are
    // built in order and each names the one before it.
    for (int k = 0; k < 10; ++k) block += std::string(k ? ", *" : "*") + names[i - 1];
    block += "]\n";
  }
  EXPECT_FALSE(parse_yaml(block).has_value());
}

// Compares the full text, so key order, unindented list items and the missing final newline are
// all fixed here. The heading is added because the body has none.
TEST(Compose, FreshBlockHasTheShownLayout) {
  EXPECT_EQ(compose_new_note_text(sample_meta(), "Hello"),
            "---\n"
            "id: 5b0c7a52-2f1e-4d3b-9a61-0c8e2d4f7b19\n"
            "title: Meeting notes\n"
            "tags:\n"
            "- work\n"
            "- ideas\n"
            "pinned: false\n"
            "created: 2025-03-01T09:15:02.123456700+00:00\n"
            "modified: 2025-03-01T09:15:02.123456700+00:00\n"
            "---\n"
            "# Meeting notes\n\nHello");
}

// A bare "id:" or "tags:" would read back as null, so the empty values are written out as '' and
// [].
TEST(Compose, FreshBlockWritesEmptyIdAndEmptyTags) {
  records::NoteMeta meta = sample_meta();
  meta.id.clear();
  meta.tags.clear();
  std::string text = write_fresh_frontmatter(meta);
  EXPECT_NE(text.find("id: ''\n"), std::string::npos) << text;
  EXPECT_NE(text.find("tags: []\n"), std::string::npos) << text;
}

// Keys already in the block keep their position, with title first and now holding the new value.
// The metadata keys it lacked are appended after "empty", and foreign keys pass through with their
// types.
TEST(Compose, KeepsOtherKeysTheirPlaceAndTypes) {
  const std::string current =
      "---\n"
      "title: Old\n"
      "count: 0x1F\n"
      "ratio: 1.5\n"
      "flag: yes\n"
      "zip: '01234'\n"
      "nested:\n  a: [1, two]\n"
      "empty:\n"
      "---\nbody";
  records::NoteMeta meta = sample_meta();
  // With no id in the metadata and none in the block, no id key may appear.
  meta.id.clear();
  std::string text = compose_note_text(current, meta, "body");
  ParsedNote note = parse_note(text, "x.md");
  EXPECT_EQ(note.meta.title, "Meeting notes");
  EXPECT_EQ(note.meta.tags, meta.tags);
  // No other key or value here contains "id:", so searching the whole text is enough.
  EXPECT_EQ(text.find("id:"), std::string::npos) << text;
  // ParsedNote doesn't show foreign keys, so the block is parsed again into nodes that can be
  // checked for kind and text.
  auto data = parse_frontmatter_yaml(split_note_text(text).block);
  ASSERT_TRUE(data.has_value()) << text;
  std::vector<std::string> keys;
  for (const auto& [k, v] : data->entries) keys.push_back(k.text);
  EXPECT_EQ(keys, (std::vector<std::string>{"title", "count", "ratio", "flag", "zip", "nested",
                                            "empty", "tags", "pinned", "created", "modified"}));
  EXPECT_EQ(data->find("count")->kind, YamlNode::Kind::Int);
  // The source spelling has to survive; writing the value back as 31 would alter a line the user
  // wrote.
  EXPECT_EQ(data->find("count")->text, "0x1F");
  EXPECT_EQ(data->find("ratio")->kind, YamlNode::Kind::Float);
  // In the YAML 1.2 core schema just the true and false spellings are booleans, so an unquoted yes
  // is a string.
  EXPECT_EQ(data->find("flag")->kind, YamlNode::Kind::String);
  // Had the quotes been lost, 01234 would read as a number.
  EXPECT_EQ(data->find("zip")->kind, YamlNode::Kind::String);
  EXPECT_EQ(data->find("zip")->text, "01234");
  EXPECT_EQ(data->find("nested")->find("a")->items.at(1).text, "two");
  EXPECT_EQ(data->find("empty")->kind, YamlNode::Kind::Null);
}

// An empty id in the metadata means "unknown" and must not erase the one in the block.
TEST(Compose, ExistingIdStaysWhenMetaHasNone) {
  records::NoteMeta meta = sample_meta();
  meta.id.clear();
  std::string text = compose_note_text("---\nid: keep-me\n---\n", meta, "");
  EXPECT_EQ(parse_note(text, "x").meta.id, "keep-me");
}

// Strings that a reader would take for another type must come back as the same strings.
class QuotingTest : public ::testing::TestWithParam<std::string> {};

// The same string is used as title and as tag, so it is tested both as a mapping value and as a
// list item. The title is checked on the node, with its kind, because parse_note turns scalars
// into text and would hide lost quotes: 1e3 as a number also yields some title.
TEST_P(QuotingTest, StringTitleReadsBackAsTheSameString) {
  records::NoteMeta meta = sample_meta();
  meta.title = GetParam();
  meta.tags = {GetParam()};
  std::string text = compose_new_note_text(meta, "");
  auto data = parse_frontmatter_yaml(split_note_text(text).block);
  ASSERT_TRUE(data.has_value()) << text;
  EXPECT_EQ(data->find("title")->kind, YamlNode::Kind::String) << text;
  EXPECT_EQ(data->find("title")->text, GetParam()) << text;
  EXPECT_EQ(parse_note(text, "x").meta.tags, std::vector<std::string>{GetParam()}) << text;
}

// The rows cover text that looks like another type ("null", "1e3"), text that starts YAML syntax
// ("- item", "*star", "#hash"), and text whose blanks or line breaks a plain scalar would lose ("
// padded  ", "line\nbreak").
INSTANTIATE_TEST_SUITE_P(Strings, QuotingTest,
                         ::testing::Values("true", "null", "~", "01234", "1e3", "0x10", ".inf",
                                           "yes", "No", "", "- item", "a: b", "#hash", "  padded  ",
                                           "line\nbreak", "[x]", "*star", "&amp", "!tag", "'quote'",
                                           "\"dq\"", "2024-05-01", "1_000", "会议记录", "tab\there",
                                           "-1.5", "+12"));

// The new metadata is not written anywhere in this case: the broken block stays and just the body
// behind it is replaced. Line ends are still normalised, so the CRLF after the first fence comes
// back as LF. The new body has a heading of its own, so none is added.
TEST(Compose, UnreadableBlockIsKeptVerbatim) {
  const std::string current = "---\r\ntitle: Broken\ncustom: [unclosed\nkeep: me\n---\nold body\n";
  // Makes sure that the input really takes the unreadable path before the result is judged.
  ASSERT_TRUE(has_unreadable_frontmatter(current));
  records::NoteMeta meta = sample_meta();
  std::string text = compose_note_text(current, meta, "# H\nnew body");
  EXPECT_EQ(text, "---\ntitle: Broken\ncustom: [unclosed\nkeep: me\n---\n# H\nnew body");
}

TEST(Compose, BlockPastTheReadLimitsIsKeptVerbatim) {
  // Merging the defaults that reading gave into such a block would overwrite its real values.
  const std::string current = "---\n" + aliases(17) + "\n---\nbody";
  std::string text = compose_note_text(current, sample_meta(), "body");
  // Taking off the four characters of "body" leaves the block with both fences, which must come
  // back unchanged. The heading uses the title from the metadata, although the block itself says
  // T.
  EXPECT_EQ(text, current.substr(0, current.size() - 4) + "# Meeting notes\n\nbody");
}

// An empty block holds nothing to keep, so it is treated like plain text. A block without a
// closing fence is no block at all and so doesn't count as unreadable.
TEST(Compose, EmptyOrUnclosedBlockGetsAFreshOne) {
  records::NoteMeta meta = sample_meta();
  EXPECT_EQ(compose_note_text("---\n---\nBody", meta, "Body"), compose_new_note_text(meta, "Body"));
  EXPECT_EQ(compose_note_text("plain", meta, "plain"), compose_new_note_text(meta, "plain"));
  EXPECT_FALSE(has_unreadable_frontmatter("---\ntitle: x\nunclosed"));
}

struct HeadingCase {
  std::string body;
  std::string expected;
};

class TitleHeadingTest : public ::testing::TestWithParam<HeadingCase> {};

TEST_P(TitleHeadingTest, AddsHeadingUnlessBlankOrPresent) {
  EXPECT_EQ(with_title_heading(GetParam().body, "T"), GetParam().expected);
}

// Just a single # followed by a space counts as a heading, and spaces before it are allowed; "##
// Sub" and "#NoSpace" still get one put in front. A body that is empty or all blanks is returned
// unchanged, with its blanks.
INSTANTIATE_TEST_SUITE_P(Bodies, TitleHeadingTest,
                         ::testing::Values(HeadingCase{"Hello", "# T\n\nHello"},
                                           HeadingCase{"  # Mine\nx", "  # Mine\nx"},
                                           HeadingCase{"", ""}, HeadingCase{" \n\t", " \n\t"},
                                           HeadingCase{"x", "# T\n\nx"},
                                           HeadingCase{"## Sub", "# T\n\n## Sub"},
                                           HeadingCase{"#NoSpace", "# T\n\n#NoSpace"}));

struct NameCase {
  std::string name;
  std::string title;
};

class TitleFromNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(TitleFromNameTest, Derives) {
  EXPECT_EQ(title_from_file_name(GetParam().name), GetParam().title);
}

// A dash or underscore inside a word becomes one space each, so "a--b" gets two. At either end of
// the name, or with spaces around it, it stays. Repeated ".md" endings are all removed, but other
// dots are kept, as in "plan.final". The last row shows that word characters are not limited to
// ASCII.
INSTANTIATE_TEST_SUITE_P(Names, TitleFromNameTest,
                         ::testing::Values(NameCase{"my-first_note.md", "my first note"},
                                           NameCase{"my-first_note", "my first note"},
                                           NameCase{"a--b", "a  b"}, NameCase{"x.md.md", "x"},
                                           NameCase{"-notes", "-notes"},
                                           NameCase{"notes-", "notes-"}, NameCase{"a - b", "a - b"},
                                           NameCase{"plan.final.md", "plan.final"},
                                           NameCase{"日本-語", "日本 語"}));

// The caller gets no value both when there is no block and when the block has no title.
TEST(FrontmatterTitle, HasNoFileNameFallback) {
  EXPECT_EQ(frontmatter_title("---\ntitle: X\n---\n"), "X");
  EXPECT_EQ(frontmatter_title("no block"), std::nullopt);
  EXPECT_EQ(frontmatter_title("---\nid: 1\n---\n"), std::nullopt);
}

// The task listing reads only the title and body of every note, the search index only those
// and the tags: each as the whole parse gives them, whatever the block holds.
TEST(ParseNote, TheTitleTagsAndIdAloneAreTheWholeParses) {
  // The table holds no expected results, because the whole parse supplies them. File names differ
  // from the titles in the blocks, so a wrong fallback is noticed.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"ab\n- [ ] t", "my-first_note.md"},
      {"---\ntitle: Kept\ntags: [a, b]\ncreated: 2024-01-01\n---\n\n# Kept\n- [ ] t\n", "x.md"},
      {"---\ntitle: ''\n---\nbody", "x.md"},
      {"---\ntitle: 12\nmodified: yesterday\n---\nbody", "x.md"},
      {"---\ntitle: [a]\n---\nbody", "list-title.md"},
      {"---\nTitle: case\n---\nbody", "key_case.md"},
      {"---\ntitle: [unclosed\n---\nbody", "bad-yaml.md"},
      {"---\n- a\n- b\n---\nbody", "not-a-mapping.md"},
      {"---\ntitle: never closed\nbody", "open.md"},
      {"\xEF\xBB\xBF---\ntitle: After a mark\n---\r\nbody\r\n", "bom.md"},
      {"---\r\ntitle: \"Quoted \\u0041\"\r\n---\r\n\r\nbody", "crlf.md"},
      {"", "empty.md"},
      {"---\ntags:\n- 日本語\n- 日本語\n- family\npinned: false\n---\nbody", "list.md"},
      {"---\ntags: ' a ,b,, c '\n---\nbody", "comma-text.md"},
      {"---\ntags: [a, [b], 3, null, '']\n---\nbody", "mixed-list.md"},
      {"---\ntags: {a: b}\n---\nbody", "map-tags.md"},
      {"---\nTags: [a]\ntags: []\n---\nbody", "empty-list.md"},
      {"---\ntags: [a, b\n---\nbody", "bad-tags.md"},
      {"---\nid: 0f8fad5b-d9cb-469f-a165-70867728950e\ntitle: Plain\n---\nbody", "id.md"},
      {"---\nid: '0012'\n---\nbody", "quoted-id.md"},
      {"---\nid: 0012\n---\nbody", "number-id.md"},
      {"---\nid: [a]\n---\nbody", "list-id.md"},
      {"---\n{id: flow, title: Flow}\n---\nbody", "flow-id.md"},
      {"---\r\nid: crlf\r\n---\r\nbody", "crlf-id.md"},
      {"---\nid: a\nid: b\n---\nbody", "twice-id.md"},
      {"---\nId: case\n---\nbody", "case-id.md"},
  };
  for (const auto& [text, name] : cases) {
    // This proves agreement only; the exact values are fixed by the tests above.
    const ParsedNote whole = parse_note(text, name);
    const TitledBody alone = parse_note_title(text, name);
    EXPECT_EQ(alone.title, whole.meta.title) << text;
    EXPECT_EQ(alone.body, whole.body) << text;
    const TitledTaggedBody tagged = parse_note_title_and_tags(text, name);
    EXPECT_EQ(tagged.title, whole.meta.title) << text;
    EXPECT_EQ(tagged.tags, whole.meta.tags) << text;
    EXPECT_EQ(tagged.body, whole.body) << text;
    // Takes no file name, because an id has no fallback.
    EXPECT_EQ(parse_note_id(text), whole.meta.id) << text;
  }
}

// The search index, the task records and a link rewrite's versions read most blocks without the
// YAML parser: on blocks of lines put together from the plain forms and every near miss of them,
// they must find what the whole parse finds.
TEST(ParseNote, TitleTagsAndIdOfEveryBlockFormAreTheWholeParses) {
  // Besides the real keys these include a wrong case, words that YAML reads as other types, and
  // keys with spaces, dashes or a colon of their own.
  const std::vector<std::string> keys = {"title", "tags", "id",   "pinned", "Title", "true",
                                         "null",  "a b",  "日本", "x.y",    "-k",    "k:"};
  // Small differences matter here: "a: b" holds a mapping separator while "a:b" is one scalar, and
  // "a #c" ends in a comment while "a#c" does not. The byte 0xFF is invalid UTF-8, whereas EF BF
  // BD is the properly encoded replacement character, so the two must not be mixed up.
  const std::vector<std::string> values = {"",
                                           "Note 1 notes",
                                           "12",
                                           "012",
                                           "0x1F",
                                           "1e3",
                                           "1.50",
                                           ".inf",
                                           "true",
                                           "False",
                                           "null",
                                           "~",
                                           "yes",
                                           "a: b",
                                           "a:b",
                                           "12:30",
                                           "a:",
                                           "a #c",
                                           "a#c",
                                           "'q'",
                                           "\"q\"",
                                           "[a, b]",
                                           "{a: b}",
                                           "日本語",
                                           "ー",
                                           "é",
                                           "a\u00a0b",
                                           "a\u2028b",
                                           "a\u0085b",
                                           "\xEF\xBB\xBFx",
                                           "x ",
                                           " x",
                                           "a, b",
                                           "a  b",
                                           "a\xFF",
                                           "a\xEF\xBF\xBD",
                                           "*a",
                                           "&a x",
                                           "!x",
                                           "|",
                                           "-",
                                           "- a",
                                           "2023-07-07T00:33:48.389+00:00",
                                           "a\tb",
                                           "a/b+c_d.e-f",
                                           "[]",
                                           "[ ]",
                                           "[a]",
                                           "[]x"};
  // Most lines are of the plain form, so that whole blocks of it, with one near miss, are common.
  const std::vector<std::string> plain_keys = {"title", "tags", "id", "pinned"};
  const std::vector<std::string> plain_values = {
      "Note 1 notes", "12", "true", "日本語", "null", "2023-07-07T00:33:48.389+00:00", "a:b", "[]"};
  // The fixed seed repeats the same blocks on each run. The distributions are not specified bit
  // for bit by the standard, so another standard library may draw different ones.
  std::mt19937 random(20261218);
  // The list must not be empty, or size() - 1 would wrap around.
  auto pick = [&](const std::vector<std::string>& from) {
    return from[std::uniform_int_distribution<size_t>(0, from.size() - 1)(random)];
  };
  // Key and value are drawn separately, so a "key: value" line has both from the plain lists at
  // least 64% of the time (0.8 * 0.8).
  std::bernoulli_distribution plain(0.8);
  auto key = [&] { return plain(random) ? pick(plain_keys) : pick(keys); };
  auto value = [&] { return plain(random) ? pick(plain_values) : pick(values); };
  // Of the 20 shapes, 7 give "key: value", 3 a bare key, 4 a list item and 2 an indented item. One
  // each gives a missing space, an indented key and a comment, and 19 adds nothing, which leaves
  // an empty line.
  std::uniform_int_distribution<int> shape(0, 19);
  std::uniform_int_distribution<int> lines(1, 7);
  for (int round = 0; round < 20000; ++round) {
    std::string block;
    for (int n = lines(random); n > 0; --n) {
      // Tests the block and not the line number, so empty lines at the start leave no trace. If
      // all lines are empty, one blank line remains between the fences.
      if (!block.empty()) block += '\n';
      const int s = shape(random);
      if (s < 7) {
        block += key() + ": " + value();
      } else if (s < 10) {
        // A bare key is null by itself, but item lines after it turn it into a list, which is how
        // lists of tags arise.
        block += key() + ":";
      } else if (s < 14) {
        block += "- " + value();
      } else if (s < 16) {
        block += "  - " + value();
      } else if (s == 16) {
        // Without the space, "title:12" is a single scalar and no key at all.
        block += key() + ":" + value();
      } else if (s == 17) {
        // Whether an indented key is valid depends on the line above it, so this also produces
        // blocks that the parser refuses.
        block += "  " + key() + ": " + value();
      } else if (s == 18) {
        block += "# " + value();
      }
    }
    const std::string text = "---\n" + block + "\n---\nbody";
    // The assertions below print no input, so the trace adds it, with line breaks and odd bytes
    // escaped. They are ASSERT and not EXPECT to stop at the first bad block instead of reporting
    // thousands.
    SCOPED_TRACE(::testing::PrintToString(text));
    const ParsedNote whole = parse_note(text, "name.md");
    const TitledTaggedBody tagged = parse_note_title_and_tags(text, "name.md");
    ASSERT_EQ(tagged.title, whole.meta.title);
    ASSERT_EQ(tagged.tags, whole.meta.tags);
    ASSERT_EQ(tagged.body, whole.body);
    // The task records' title, read the same way.
    const TitledBody titled = parse_note_title(text, "name.md");
    ASSERT_EQ(titled.title, whole.meta.title);
    ASSERT_EQ(titled.body, whole.body);
    // The id a rewritten note's version is kept by.
    ASSERT_EQ(parse_note_id(text), whole.meta.id);
  }
}

}  // namespace
}  // namespace orvelle::vault
