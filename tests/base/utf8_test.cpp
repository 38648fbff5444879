#include "base/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace orvelle::base {
namespace {

const std::string kFffd = "\xEF\xBF\xBD";

struct LossyRow {
  std::string input;
  std::string expected;
  bool valid;
};

class Utf8Lossy : public ::testing::TestWithParam<LossyRow> {};

TEST_P(Utf8Lossy, ReplacesEachMaximalSubpart) {
  const LossyRow& row = GetParam();
  EXPECT_EQ(to_valid_utf8_lossy(row.input), row.expected);
  EXPECT_EQ(is_valid_utf8(row.input), row.valid);
  EXPECT_TRUE(is_valid_utf8(to_valid_utf8_lossy(row.input)));
}

INSTANTIATE_TEST_SUITE_P(
    Table, Utf8Lossy,
    ::testing::Values(
        LossyRow{"", "", true}, LossyRow{"plain ascii", "plain ascii", true},
        LossyRow{"h\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
                 "h\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", true},
        LossyRow{std::string("a\0b", 3), std::string("a\0b", 3), true},
        // The reference example: truncated sequences each give one replacement.
        LossyRow{"a\xF1\x80\x80\xE1\x80\xC2"
                 "b\x80"
                 "c\x80\xBF"
                 "d",
                 "a" + kFffd + kFffd + kFffd + "b" + kFffd + "c" + kFffd + kFffd + "d", false},
        // Overlong forms and C0/C1 leads: every byte is its own ill-formed part.
        LossyRow{"\xC0\xAF", kFffd + kFffd, false},
        LossyRow{"\xE0\x80\xAF", kFffd + kFffd + kFffd, false},
        LossyRow{"\xF0\x80\x80\xAF", kFffd + kFffd + kFffd + kFffd, false},
        // Surrogates and values above U+10FFFF.
        LossyRow{"\xED\xA0\x80", kFffd + kFffd + kFffd, false},
        LossyRow{"\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd, false},
        LossyRow{"\xF5\x80", kFffd + kFffd, false}, LossyRow{"\xFF", kFffd, false},
        // Largest values that are allowed.
        LossyRow{"\xED\x9F\xBF\xF4\x8F\xBF\xBF", "\xED\x9F\xBF\xF4\x8F\xBF\xBF", true},
        // Truncated at the end of the text.
        LossyRow{"x\xE2\x82", "x" + kFffd, false}, LossyRow{"x\xF0\x9F\x98", "x" + kFffd, false},
        // Long ASCII runs, read a word at a time, with a bad or good byte at each end of a word.
        LossyRow{"1234567\xC3", "1234567" + kFffd, false},
        LossyRow{"\xFF"
                 "2345678abcdefgh",
                 kFffd + "2345678abcdefgh", false},
        LossyRow{"12345678abcdefg\x80"
                 "12345678",
                 "12345678abcdefg" + kFffd + "12345678", false},
        LossyRow{"12345678\xE2\x82\xAC"
                 "12345678",
                 "12345678\xE2\x82\xAC"
                 "12345678",
                 true}));

struct Utf16Row {
  std::string text;
  size_t byte_offset;
  size_t utf16_offset;
};

class Utf16Offsets : public ::testing::TestWithParam<Utf16Row> {};

TEST_P(Utf16Offsets, CountsSurrogatePairsAndRoundsDownInsideCharacters) {
  const Utf16Row& row = GetParam();
  EXPECT_EQ(utf16_offset_of_byte(row.text, row.byte_offset), row.utf16_offset);
}

// "a" (1 byte), "é" (2), "€" (3), "😀" (4, two UTF-16 units), "b".
const std::string kMixed =
    "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"
    "b";

INSTANTIATE_TEST_SUITE_P(Table, Utf16Offsets,
                         ::testing::Values(Utf16Row{kMixed, 0, 0}, Utf16Row{kMixed, 1, 1},
                                           Utf16Row{kMixed, 2, 1}, Utf16Row{kMixed, 3, 2},
                                           Utf16Row{kMixed, 6, 3}, Utf16Row{kMixed, 8, 3},
                                           Utf16Row{kMixed, 10, 5}, Utf16Row{kMixed, 11, 6},
                                           Utf16Row{kMixed, 500, 6}, Utf16Row{"\xFF\xFEz", 3, 3}));

TEST(Utf16Length, MatchesOffsetOfEnd) {
  EXPECT_EQ(utf16_length(kMixed), 6u);
  EXPECT_EQ(utf16_length(""), 0u);
  EXPECT_EQ(utf16_length("\xF0\x9F\x98\x80\xF0\x9F\x98\x80"), 4u);
}

struct TrimRow {
  std::string input;
  std::string expected;
};

class TrimWhitespace : public ::testing::TestWithParam<TrimRow> {};

TEST_P(TrimWhitespace, RemovesUnicodeWhiteSpaceAtBothEnds) {
  EXPECT_EQ(trim_whitespace(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TrimWhitespace,
    ::testing::Values(TrimRow{"", ""}, TrimRow{"   ", ""}, TrimRow{" \t\n\r\v\fa b\t", "a b"},
                      // NBSP, ideographic space, em space, line separator, NEL.
                      TrimRow{"\xC2\xA0\xE3\x80\x80title\xE2\x80\x83\xE2\x80\xA8\xC2\x85", "title"},
                      // Zero-width space and BOM are not White_Space.
                      TrimRow{"\xE2\x80\x8Bx\xEF\xBB\xBF", "\xE2\x80\x8Bx\xEF\xBB\xBF"},
                      // Ill-formed bytes stop the trim rather than being eaten.
                      TrimRow{" \xA0x\xC2 ", "\xA0x\xC2"}, TrimRow{"\xC2\xA0\xC2\xA0", ""},
                      TrimRow{"\x1Fx\x1C", "\x1Fx\x1C"}));

}  // namespace
}  // namespace orvelle::base
