// The writers' number forms, escapes and layouts.

#include "records/json_write.h"

#include <cmath>
#include <limits>

#include "records/note.h"
#include "records_test_support.h"

namespace orvelle::records {
namespace {

struct FloatCase {
  double value;
  std::string text;
};

void PrintTo(const FloatCase& c, std::ostream* os) {
  *os << ::testing::PrintToString(c.value);
}

class DoubleWriting : public ::testing::TestWithParam<FloatCase> {};

TEST_P(DoubleWriting, UsesTheShortestRoundTripForm) {
  EXPECT_EQ(dump_compact(OrderedJson(GetParam().value)), GetParam().text);
}

// Whole values keep ".0", so they read back as floats rather than integers. One third needs
// sixteen digits to return to the same double. JSON has no infinity or NaN, so both become null.
INSTANTIATE_TEST_SUITE_P(
    Cases, DoubleWriting,
    ::testing::Values(FloatCase{220.0, "220.0"}, FloatCase{1.15, "1.15"}, FloatCase{0.1, "0.1"},
                      FloatCase{1.0 / 3.0, "0.3333333333333333"}, FloatCase{-2.0, "-2.0"},
                      FloatCase{std::numeric_limits<double>::infinity(), "null"},
                      FloatCase{std::nan(""), "null"}));

struct ScoreCase {
  float value;
  std::string text;
};

void PrintTo(const ScoreCase& c, std::ostream* os) {
  *os << ::testing::PrintToString(c.value);
}

class ScoreWriting : public ::testing::TestWithParam<ScoreCase> {};

// The digits must be chosen for the float itself. Widened to a double first, 0.1f would print as
// 0.10000000149011612.
TEST_P(ScoreWriting, UsesTheShortestFormOfTheFloat) {
  EXPECT_EQ(dump_compact(float32_json(GetParam().value)), GetParam().text);
}

// 3.4028235e38f is the largest finite float and shows the exponent form with its plus sign.
// 1.2345678f needs all eight digits to read back as the same float.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScoreWriting,
    ::testing::Values(ScoreCase{0.1f, "0.1"}, ScoreCase{2.0f, "2.0"},
                      ScoreCase{3.4028235e38f, "3.4028235e+38"}, ScoreCase{1.2345678f, "1.2345678"},
                      ScoreCase{std::numeric_limits<float>::infinity(), "null"},
                      ScoreCase{std::nanf(""), "null"}));

TEST(JsonWriting, EscapesOnlyWhatJsonRequires) {
  OrderedJson text = std::string("a\"b\\c\n\x01\x7f\xC3\xA9");
  EXPECT_EQ(dump_compact(text), "\"a\\\"b\\\\c\\n\\u0001\x7f\xC3\xA9\"");
}

// The literals are split before "b" because b is a hex digit and would otherwise be taken into the
// \x escape. The one bad byte becomes one U+FFFD, which is EF BF BD in UTF-8.
TEST(JsonWriting, TextThatIsNotUtf8IsWrittenWithReplacementCharacters) {
  OrderedJson text = std::string(
      "a\xFF"
      "b");
  EXPECT_EQ(dump_compact(text),
            "\"a\xEF\xBF\xBD"
            "b\"");
}

// Long answers are reserved from the sizes before they are written; a size off by a byte
// would cost a copy of hundreds of megabytes.
TEST(JsonWriting, TheStringSizeIsWhatTheStringWriterAppends) {
  // The text starts with a NUL, so it is built character by character; a std::string made from a
  // plain literal would end there.
  const std::string every_control = [] {
    std::string text;
    for (int c = 0; c < 0x20; ++c) text += static_cast<char>(c);
    return text;
  }();
  for (const std::string& text :
       {std::string(), std::string("plain"), std::string("a\"b\\c"), every_control,
        std::string("\x7f\xC3\xA9 \xE4\xB8\xAD"),
        std::string("a\xFF"
                    "b"),
        std::string("\xC3"), std::string("- [ ] Task \\ \"due\" 2025-01-01\r")}) {
    // The writer appends, so the buffer must start empty for its size to equal what was added.
    std::string written;
    append_json_string(written, text);
    EXPECT_EQ(json_string_size(text), written.size()) << written;
  }
}

// OrderedJson keeps the order of insertion, so "z" stays ahead of "a" in both layouts.
TEST(JsonWriting, PrettyLayoutKeepsEmptyContainersOnOneLine) {
  OrderedJson value = OrderedJson::object();
  value["z"] = OrderedJson::array();
  value["a"] = OrderedJson::object();
  value["list"] = OrderedJson::array({1, OrderedJson::object({{"k", nullptr}})});
  EXPECT_EQ(dump_pretty(value),
            "{\n  \"z\": [],\n  \"a\": {},\n  \"list\": [\n    1,\n    {\n      \"k\": null\n"
            "    }\n  ]\n}");
  EXPECT_EQ(dump_compact(value), "{\"z\":[],\"a\":{},\"list\":[1,{\"k\":null}]}");
}

// Byte order puts B (0x42) before a (0x61), and é, which starts with 0xC3, after the ASCII
// letters. The sorting reaches nested objects too: x comes before y.
TEST(JsonWriting, SortedTreesPrintKeysInByteOrder) {
  OrderedJson value = OrderedJson::object();
  value["b"] = 1;
  value["B"] = 2;
  value["\xC3\xA9"] = 3;
  value["a"] = OrderedJson::object({{"y", 1}, {"x", 2}});
  EXPECT_EQ(dump_compact(to_sorted_json(value)),
            "{\"B\":2,\"a\":{\"x\":2,\"y\":1},\"b\":1,\"\xC3\xA9\":3}");
}

// Long lists are written in blocks and joined: the text must be the tree writer's, byte for byte,
// at every length around a block's edge.
TEST(JsonWriting, ListsOfEveryLengthMatchTheTreeWriter) {
  // The counts lie on both sides of 256 and 512, where a comma could be lost or doubled when
  // blocks are joined. 0 and 1 are the lists without any comma.
  for (size_t count : {0, 1, 2, 255, 256, 257, 512, 513, 1000}) {
    std::vector<NoteListItem> rows(count);
    for (size_t i = 0; i < count; ++i) {
      NoteListItem& row = rows[i];
      // The different divisors make escapes, tags and text lengths fall on changing rows, so a
      // mistake at a join is not hidden by identical neighbours. substr(3) below removes the
      // leading "/v/".
      row.path = "/v/Note " + std::to_string(i) + (i % 7 == 0 ? " \"quoted\"\t.md" : ".md");
      row.relative_path = row.path.substr(3);
      row.meta.id = std::to_string(i * 31);
      row.meta.title = i % 5 == 0 ? "t\xC3\xA9\n" + std::to_string(i) : "title";
      if (i % 3 == 0) row.meta.tags = {"a", std::to_string(i)};
      row.meta.pinned = i % 2 == 0;
      row.meta.created = base::Instant{static_cast<int64_t>(i) * 86400, 0};
      row.meta.modified = base::Instant{1700000000 + static_cast<int64_t>(i), 5000};
      row.preview = std::string(i % 40, 'x') + (i % 11 == 0 ? "\x01" : "");
    }
    EXPECT_EQ(to_compact(rows), dump_compact(list_json(rows))) << count << " rows";
  }
}

}  // namespace
}  // namespace orvelle::records
