// Note metadata (read from arguments, dates in UTC) and the note results of commands.

#include "records/note.h"

#include "records_test_support.h"

namespace orvelle::records {
namespace {

using testing::error_of;
using testing::value_of;

// This text is both the input and the expected output, so it has to match the writer exactly: key
// order, no spaces, and ".120" with three fraction digits.
constexpr const char* kMeta =
    R"({"id":"6f1c","title":"Plan","tags":["work","q3"],"pinned":true,)"
    R"("created":"2024-03-01T08:00:00Z","modified":"2024-03-02T09:30:00.120Z"})";

// Seconds since 1970 for 2024-03-01 08:00:00 UTC.
constexpr int64_t k20240301T0800 = 1709280000;

NoteMeta plan_meta() {
  NoteMeta meta;
  meta.id = "6f1c";
  meta.title = "Plan";
  meta.tags = {"work", "q3"};
  meta.pinned = true;
  meta.created = {k20240301T0800, 0};
  // One day (86400 s) and an hour and a half (5400 s) after creation give 2 March, 09:30:00, and
  // 120000000 ns are the .120 in kMeta.
  meta.modified = {k20240301T0800 + 86400 + 5400, 120000000};
  return meta;
}

TEST(NoteMetaReading, ReadsAllSixFieldsAndWritesThemBack) {
  Result<NoteMeta> meta = value_of<NoteMeta>(kMeta);
  ASSERT_TRUE(meta.ok()) << meta.error();
  EXPECT_EQ(*meta, plan_meta());
  EXPECT_EQ(to_compact(*meta), kMeta);
}

struct MetaCase {
  std::string name;
  std::string json;
  std::string error;
};

void PrintTo(const MetaCase& c, std::ostream* os) {
  *os << c.name;
}

class NoteMetaErrors : public ::testing::TestWithParam<MetaCase> {};

// The whole message is compared. It carries no position here, because the read goes through
// value_of and not from_text.
TEST_P(NoteMetaErrors, RefusesTheArgument) {
  EXPECT_EQ(error_of(value_of<NoteMeta>(GetParam().json)), GetParam().error);
}

// A missing pinned is an error and does not default to false. A wrong date or tag is reported
// without naming its field. In the array form a missing field cannot be named, so ArrayOfFive gets
// the length error instead.
INSTANTIATE_TEST_SUITE_P(
    Cases, NoteMetaErrors,
    ::testing::Values(
        MetaCase{
            "NoPinned",
            R"({"id":"","title":"t","tags":[],"created":"2024-03-01T08:00:00Z","modified":"2024-03-01T08:00:00Z"})",
            "missing field `pinned`"},
        MetaCase{
            "DateNotRfc3339",
            R"({"id":"","title":"t","tags":[],"pinned":false,"created":"yesterday","modified":"2024-03-01T08:00:00Z"})",
            "invalid RFC 3339 date-time"},
        MetaCase{
            "DateAsNumber",
            R"({"id":"","title":"t","tags":[],"pinned":false,"created":1709280000,"modified":"2024-03-01T08:00:00Z"})",
            "invalid type: integer `1709280000`, expected a string"},
        MetaCase{
            "TagNotText",
            R"({"id":"","title":"t","tags":[3],"pinned":false,"created":"2024-03-01T08:00:00Z","modified":"2024-03-01T08:00:00Z"})",
            "invalid type: integer `3`, expected a string"},
        MetaCase{"ArrayOfFive", R"(["","t",[],false,"2024-03-01T08:00:00Z"])",
                 "invalid length 5, expected struct NoteMeta with 6 elements"},
        MetaCase{"NotARecord", "\"meta\"", "invalid type: string, expected struct NoteMeta"}),
    [](const auto& info) { return info.param.name; });

// Unlike grants and edits, note metadata tolerates keys it does not know, so a note with extra
// frontmatter still reads.
TEST(NoteMetaReading, FurtherFrontmatterKeysAreIgnored) {
  std::string json = std::string(kMeta);
  // Position 1 is just after the opening brace, so the new key comes first and its trailing comma
  // joins it to the rest.
  json.insert(1, R"("aliases":["p"],)");
  EXPECT_EQ(*value_of<NoteMeta>(json), plan_meta());
  // The array form must give the same record. Its last date ends in .12Z where kMeta has .120Z,
  // and both mean 120000000 ns.
  EXPECT_EQ(
      *value_of<NoteMeta>(
          R"(["6f1c","Plan",["work","q3"],true,"2024-03-01T08:00:00Z","2024-03-02T09:30:00.12Z"])"),
      plan_meta());
}

// 10:00 at +02:00 is 08:00 UTC. The stored instant keeps no offset, so writing it back gives the Z
// form and not the text that was read.
TEST(NoteMetaReading, OffsetsAreTurnedIntoUtc) {
  Result<NoteMeta> meta = value_of<NoteMeta>(
      R"({"id":"","title":"t","tags":[],"pinned":false,"created":"2024-03-01T10:00:00+02:00","modified":"2024-03-01T08:00:00Z"})");
  ASSERT_TRUE(meta.ok()) << meta.error();
  EXPECT_EQ(meta->created, (base::Instant{k20240301T0800, 0}));
  EXPECT_EQ(note_date_text(meta->created), "2024-03-01T08:00:00Z");
}

struct DateCase {
  uint32_t nanos;
  std::string text;
};

void PrintTo(const DateCase& c, std::ostream* os) {
  *os << ::testing::PrintToString(c.nanos);
}

class NoteDateWriting : public ::testing::TestWithParam<DateCase> {};

TEST_P(NoteDateWriting, UsesTheFewestFractionDigits) {
  EXPECT_EQ(note_date_text({k20240301T0800, GetParam().nanos}), GetParam().text);
}

// Fractions are written in groups of three digits, using as few groups as lose nothing: none for
// 0, three digits for 120000000 ns, six for 1000 ns and nine for 1 ns. That is why .120 keeps its
// final zero.
INSTANTIATE_TEST_SUITE_P(Cases, NoteDateWriting,
                         ::testing::Values(DateCase{0, "2024-03-01T08:00:00Z"},
                                           DateCase{120000000, "2024-03-01T08:00:00.120Z"},
                                           DateCase{1000, "2024-03-01T08:00:00.000001Z"},
                                           DateCase{1, "2024-03-01T08:00:00.000000001Z"}));

NoteListItem plan_item() {
  return NoteListItem{"/v/Plan.md", "Plan.md", plan_meta(), "First line"};
}

// The expected texts fix the key order as well as the values. Content holds the body without the
// frontmatter, while raw holds both.
TEST(NoteResults, ContentAndListItemKeysInOrder) {
  NoteContent note{"/v/Plan.md", plan_meta(), "body\n", "---\nid: 6f1c\n---\nbody\n"};
  EXPECT_EQ(to_compact(note), std::string(R"({"path":"/v/Plan.md","meta":)") + kMeta +
                                  R"(,"content":"body\n","raw":"---\nid: 6f1c\n---\nbody\n"})");
  EXPECT_EQ(to_compact(plan_item()),
            std::string(R"({"path":"/v/Plan.md","relative_path":"Plan.md","meta":)") + kMeta +
                R"(,"preview":"First line"})");
}

TEST(NoteResults, ListRepliesAreArraysOfTheRecords) {
  std::vector<NoteListItem> items = {plan_item(), plan_item()};
  // The rows are made different so that writing one of them twice would be noticed.
  items[1].path = "/v/b/Other.md";
  EXPECT_EQ(to_compact(items), dump_compact(list_json(items)));
  EXPECT_EQ(to_compact(std::vector<NoteListItem>{}), "[]");
}

// The children come before note_count in the output. The count is written as stored and not
// derived from the children: the root says 3 although its one child says 0.
TEST(NoteResults, NotebookTreeNestsItsChildren) {
  NotebookNode leaf{"b", "/v/a/b", "a/b", {}, 0};
  NotebookNode root{"a", "/v/a", "a", {leaf}, 3};
  EXPECT_EQ(
      to_compact(root),
      R"({"name":"a","path":"/v/a","relative_path":"a","children":[{"name":"b","path":"/v/a/b",)"
      R"("relative_path":"a/b","children":[],"note_count":0}],"note_count":3})");
}

// Empty lists are written as [] rather than being left out or set to null, so a reader can rely on
// both keys.
TEST(NoteResults, EmptyTrashHasTwoEmptyArrays) {
  EXPECT_EQ(to_compact(TrashListing{}), R"({"notes":[],"notebooks":[]})");
  TrashListing trash;
  trash.notebooks.push_back(
      {"Old", "/v/.orvelle/trash/Old_20240301080000000", 2, {k20240301T0800, 0}});
  EXPECT_EQ(
      to_compact(trash),
      R"({"notes":[],"notebooks":[{"name":"Old","path":"/v/.orvelle/trash/Old_20240301080000000",)"
      R"("note_count":2,"modified":"2024-03-01T08:00:00Z"}]})");
}

// A graph without edges still has its edges key. The edge added afterwards joins 0 to itself and
// is written like any other, with plain numbers for its ends.
TEST(NoteResults, GraphWithOneNoteHasNoEdges) {
  NoteGraph graph;
  graph.nodes.push_back({"Plan", "/v/Plan.md"});
  EXPECT_EQ(to_compact(graph), R"({"nodes":[{"title":"Plan","path":"/v/Plan.md"}],"edges":[]})");
  graph.edges.push_back({0, 0, true});
  EXPECT_EQ(to_compact(graph.edges[0]), R"({"source":0,"target":0,"bidirectional":true})");
}

// Checked at compile time. These types are the ones whose to_compact output is compared with the
// tree writer's below, alone or inside another record; a further type needs the same comparison.
static_assert(DirectlyWritable<NoteMeta> && DirectlyWritable<NoteListItem> &&
              DirectlyWritable<NoteContent> && DirectlyWritable<NoteTitleEntry> &&
              DirectlyWritable<NoteGraph>);
// A NotebookNode contains nodes of its own type and is kept out of the concept.
// NotebookTreeNestsItsChildren covers its output.
static_assert(!DirectlyWritable<NotebookNode>);

// Texts that exercise every escape of the writers, and bytes that are not UTF-8.
class DirectWriting : public ::testing::TestWithParam<std::string> {};

TEST_P(DirectWriting, MatchesTheTreeWriterByteForByte) {
  const std::string& text = GetParam();
  // The two dates are the limits of four-digit years, 0001-01-01T00:00:00 and 9999-12-31T23:59:59
  // UTC, with fractions that need nine and six digits. The empty tag sits between two copies of
  // the text to test the separators.
  NoteMeta meta{
      text, text, {text, "", text}, false, {-62135596800, 999999999}, {253402300799, 1000}};
  NoteListItem item{text, text, meta, text};
  EXPECT_EQ(to_compact(item), dump_compact(to_json(item)));
  NoteContent note{text, meta, text, text};
  EXPECT_EQ(to_compact(note), dump_compact(to_json(note)));
  // 18446744073709551615 is the largest 64-bit unsigned value, the longest number an edge can
  // need. Neither writer checks that an edge points at an existing node.
  NoteGraph graph{{{text, text}, {"", ""}}, {{0, 1, true}, {1, 18446744073709551615u, false}}};
  EXPECT_EQ(to_compact(graph), dump_compact(to_json(graph)));
  std::vector<NoteTitleEntry> titles = {{text, text}, {"b", text}};
  EXPECT_EQ(to_compact(titles), dump_compact(list_json(titles)));
}

// The explicit lengths keep NUL bytes in the texts. The control-character literal has eight
// characters, so length 9 takes in its terminating NUL as well. ED A0 80 encodes a surrogate,
// which UTF-8 forbids, and the lone C3 is a sequence cut off by the end of the text.
INSTANTIATE_TEST_SUITE_P(
    Cases, DirectWriting,
    ::testing::Values(std::string(""), std::string("plain title"),
                      std::string("quote \" back \\ slash / solidus"),
                      std::string("\b\f\n\r\t\x01\x1f\x7f", 9), std::string("nul \0 inside", 12),
                      std::string("\xC3\xA9t\xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x98\x80"),
                      std::string("bad \xFF byte \xC3"), std::string("\xED\xA0\x80 surrogate")));

}  // namespace
}  // namespace orvelle::records
