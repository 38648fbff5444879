#include "search/cjk_tokenizer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvelle::search {
namespace {

struct TokenRow {
  std::string text;
  size_t start;
  size_t end;
};

struct TokenizerCase {
  const char* name;
  std::string input;
  std::vector<TokenRow> expected;
};

void PrintTo(const TokenizerCase& c, std::ostream* os) {
  *os << c.name;
}

class TokenizerTable : public ::testing::TestWithParam<TokenizerCase> {};

TEST_P(TokenizerTable, YieldsTokensWithOffsetsAndPositions) {
  const TokenizerCase& c = GetParam();
  const std::vector<Token> tokens = analyze(c.input);
  ASSERT_EQ(tokens.size(), c.expected.size());
  for (size_t i = 0; i < tokens.size(); ++i) {
    EXPECT_EQ(tokens[i].text, c.expected[i].text) << "token " << i;
    EXPECT_EQ(tokens[i].start, c.expected[i].start) << "token " << i;
    EXPECT_EQ(tokens[i].end, c.expected[i].end) << "token " << i;
    EXPECT_EQ(tokens[i].position, i) << "token " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TokenizerTable,
    ::testing::Values(
        TokenizerCase{"latin_words", "Hello, World!", {{"hello", 0, 5}, {"world", 7, 12}}},
        TokenizerCase{"cjk_run",
                      "日本語",
                      {{"日", 0, 3}, {"日本", 0, 6}, {"本", 3, 6}, {"本語", 3, 9}, {"語", 6, 9}}},
        TokenizerCase{"latin_then_cjk",
                      "abc日本",
                      {{"abc", 0, 3}, {"日", 3, 6}, {"日本", 3, 9}, {"本", 6, 9}}},
        TokenizerCase{"cjk_then_digits",
                      "東京2020",
                      {{"東", 0, 3}, {"東京", 0, 6}, {"京", 3, 6}, {"2020", 6, 10}}},
        TokenizerCase{"no_pair_across_space", "日 本", {{"日", 0, 3}, {"本", 4, 7}}},
        TokenizerCase{"underscore_and_dot_separate",
                      "snake_case x1.2",
                      {{"snake", 0, 5}, {"case", 6, 10}, {"x1", 11, 13}, {"2", 14, 15}}},
        TokenizerCase{"accented_word", "Café", {{"café", 0, 5}}}, TokenizerCase{"empty", "", {}},
        TokenizerCase{"only_separators", " ,.;!?  -- ", {}},
        TokenizerCase{"single_cjk", "字", {{"字", 0, 3}}},
        // Fullwidth letters are CJK here: unigrams, pairs, and lower-cased to fullwidth small.
        TokenizerCase{"fullwidth_letters", "ＡＢ", {{"ａ", 0, 3}, {"ａｂ", 0, 6}, {"ｂ", 3, 6}}},
        // The prolonged sound mark is alphabetic and pairs; the middle dot separates.
        TokenizerCase{"katakana_long_mark", "ラー", {{"ラ", 0, 3}, {"ラー", 0, 6}, {"ー", 3, 6}}},
        TokenizerCase{"katakana_middle_dot", "ア・イ", {{"ア", 0, 3}, {"イ", 6, 9}}},
        TokenizerCase{"hangul_syllables", "한국", {{"한", 0, 3}, {"한국", 0, 6}, {"국", 3, 6}}},
        // Jamo are outside the CJK ranges: one ordinary run.
        TokenizerCase{"hangul_jamo", "\u1100\u1161", {{"\u1100\u1161", 0, 6}}},
        // An ideograph beyond U+FFFF joins a run with its neighbours.
        TokenizerCase{"supplementary_ideograph", "a\U00020000b", {{"a\U00020000b", 0, 6}}},
        // Full lower-case mapping changes the length; offsets still cover the source text.
        TokenizerCase{"dotted_capital_i", "İstanbul", {{"i\u0307stanbul", 0, 9}}},
        TokenizerCase{"upper_greek", "ΟΔΟΣ", {{"οδος", 0, 8}}},
        TokenizerCase{"emoji_separates", "a😀b", {{"a", 0, 1}, {"b", 5, 6}}},
        TokenizerCase{"cjk_punctuation_separates",
                      "東京。大阪",
                      {{"東", 0, 3},
                       {"東京", 0, 6},
                       {"京", 3, 6},
                       {"大", 9, 12},
                       {"大阪", 9, 15},
                       {"阪", 12, 15}}},
        TokenizerCase{"malformed_bytes_separate",
                      std::string("ab\xFF"
                                  "cd"),
                      {{"ab", 0, 2}, {"cd", 3, 5}}}));

TEST(CjkTokenizer, RunOfNCharactersYieldsTwoNMinusOneTokens) {
  const std::string text = "一二三四五六";
  EXPECT_EQ(analyze(text).size(), 11u);
}

TEST(CjkTokenizer, ClassifiesCodePoints) {
  EXPECT_TRUE(is_cjk_code_point(0x4E00));
  EXPECT_TRUE(is_cjk_code_point(0xFF21));
  EXPECT_TRUE(is_cjk_code_point(0xAC00));
  EXPECT_FALSE(is_cjk_code_point(0x3000));   // ideographic space
  EXPECT_FALSE(is_cjk_code_point(0x1100));   // Hangul Jamo
  EXPECT_FALSE(is_cjk_code_point(0x20000));  // supplementary ideograph
  EXPECT_TRUE(is_alphanumeric(U'²'));        // No
  EXPECT_TRUE(is_alphanumeric(U'Ⅻ'));        // Nl
  EXPECT_FALSE(is_alphanumeric(U'_'));
  EXPECT_FALSE(is_alphanumeric(0x30FB));
}

}  // namespace
}  // namespace orvelle::search
