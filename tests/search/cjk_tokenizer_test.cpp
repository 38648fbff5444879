/*
 * Checks how `analyze` cuts UTF-8 text into lower-cased tokens with byte offsets and consecutive
 * positions. A CJK character gives a token of its own plus a pair with a CJK neighbour directly
 * after it, while other letters and digits form whole runs. A table fixes the expected tokens for
 * chosen inputs. `plain_analyze` then restates the rules as a slow reference, and random mixtures
 * of text and broken bytes must give the same tokens from both. The reference borrows the
 * character classes and the lower-casing from the tested code, so that comparison covers decoding,
 * grouping and offsets, and the other tests have to cover the classes.
 */
#include "search/cjk_tokenizer.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace orvelle::search {
namespace {

// `start` and `end` are byte offsets into the input, `end` exclusive: "日" at the front is 0 to 3.
// Position is not listed because it must equal the row index.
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

// The tests are numbered by GoogleTest, so this is what puts the readable case name into a failure
// message.
void PrintTo(const TokenizerCase& c, std::ostream* os) {
  *os << c.name;
}

class TokenizerTable : public ::testing::TestWithParam<TokenizerCase> {};

TEST_P(TokenizerTable, YieldsTokensWithOffsetsAndPositions) {
  const TokenizerCase& c = GetParam();
  const std::vector<Token> tokens = analyze(c.input);
  // Fatal on purpose, since the loop indexes both vectors by the same `i`.
  ASSERT_EQ(tokens.size(), c.expected.size());
  for (size_t i = 0; i < tokens.size(); ++i) {
    EXPECT_EQ(tokens[i].text, c.expected[i].text) << "token " << i;
    EXPECT_EQ(tokens[i].start, c.expected[i].start) << "token " << i;
    EXPECT_EQ(tokens[i].end, c.expected[i].end) << "token " << i;
    // Overlapping tokens do not share a position: for "日本", the tokens 日, 日本 and 本 get 0, 1 and 2.
    EXPECT_EQ(tokens[i].position, i) << "token " << i;
  }
}

// Offsets refer to the source bytes, not to the lowered text. "İstanbul" takes 2 + 7 = 9 bytes,
// but its token has 10, because İ becomes i plus a two-byte combining dot. The emoji takes four
// bytes, which puts the b after it at 5. In the malformed case the literal is split after `\xFF`
// because c and d are hex digits and would otherwise be read as part of the escape.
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
  // Six single characters and the five pairs between neighbours.
  EXPECT_EQ(analyze(text).size(), 11u);
}

// The two classes are independent. U+20000 is not CJK here but still belongs to a word, as the
// `supplementary_ideograph` row shows, and U+30FB, the katakana middle dot, is not alphanumeric
// and so separates.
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

// The analyzer's rules written out plainly, one decoded character at a time: a malformed
// sequence is one byte of U+FFFD.
std::vector<Token> plain_analyze(std::string_view text) {
  struct Char {
    char32_t code_point;
    size_t start;
    size_t end;
  };
  std::vector<Char> chars;
  for (size_t at = 0; at < text.size();) {
    const auto b0 = static_cast<unsigned char>(text[at]);
    // Number of continuation bytes promised by the lead byte. 99 marks bytes that cannot start a
    // sequence: 0x80 to 0xC1 and everything above 0xF4.
    size_t need = b0 < 0x80                  ? 0
                  : b0 >= 0xC2 && b0 <= 0xDF ? 1
                  : b0 >= 0xE0 && b0 <= 0xEF ? 2
                  : b0 >= 0xF0 && b0 <= 0xF4 ? 3
                                             : 99;
    char32_t cp = need == 0 ? b0 : need == 1 ? (b0 & 0x1F) : need == 2 ? (b0 & 0x0F) : (b0 & 0x07);
    // The last byte needed is at `at + need` and must lie inside the text. For "\xe6\x97" alone,
    // `need` is 2 and 0 + 2 < 2 fails, so nothing is read past the end.
    bool ok = need != 99 && at + need < text.size() + (need == 0 ? 1 : 0);
    for (size_t i = 1; ok && i <= need; ++i) {
      const auto b = static_cast<unsigned char>(text[at + i]);
      ok = (b & 0xC0) == 0x80;
      cp = (cp << 6) | (b & 0x3F);
    }
    // Smallest value that needs this many bytes; anything lower is an overlong encoding and is
    // refused. The next line also refuses surrogates: "\xed\xa0\x80" decodes to 0xD800.
    const char32_t min = need == 1 ? 0x80 : need == 2 ? 0x800 : need == 3 ? 0x10000 : 0;
    ok = ok && cp >= min && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
    // A bad sequence advances by one byte, so its remaining bytes are judged again on their own.
    const size_t length = ok ? need + 1 : 1;
    chars.push_back(Char{ok ? cp : 0xFFFD, at, at + length});
    at += length;
  }
  std::vector<Token> tokens;
  // Takes byte offsets and lowers that slice of the source. The position is the token count before
  // the push, which numbers tokens from 0 in the order emitted.
  auto emit = [&](size_t start, size_t end) {
    Token token;
    lower_case_token(text.substr(start, end - start), token.text);
    token.start = start;
    token.end = end;
    token.position = static_cast<uint32_t>(tokens.size());
    tokens.push_back(token);
  };
  for (size_t i = 0; i < chars.size();) {
    const char32_t c = chars[i].code_point;
    if (!is_alphanumeric(c)) {
      ++i;
    } else if (is_cjk_code_point(c)) {
      emit(chars[i].start, chars[i].end);
      // The next character must pass both tests, because a code point in the CJK ranges need not
      // be alphanumeric.
      if (i + 1 < chars.size() && is_cjk_code_point(chars[i + 1].code_point) &&
          is_alphanumeric(chars[i + 1].code_point)) {
        emit(chars[i].start, chars[i + 1].end);
      }
      // Moves on by one even after a pair, so the second character still gets its own token and
      // can start the next pair.
      ++i;
    } else {
      size_t j = i;
      // `j` ends on the last character of the run; a separator or a CJK character stops it.
      while (j + 1 < chars.size() && is_alphanumeric(chars[j + 1].code_point) &&
             !is_cjk_code_point(chars[j + 1].code_point)) {
        ++j;
      }
      emit(chars[i].start, chars[j].end);
      i = j + 1;
    }
  }
  return tokens;
}

TEST(CjkTokenizer, AgreesWithThePlainRulesOnMixedText) {
  // Besides whole characters, the pieces include a stray byte, truncated sequences and an encoded
  // surrogate, so damage turns up next to any kind of neighbour and at the end of the text.
  const char* pieces[] = {
      "a",  "Q",  "AZ", "z9", "0",          " ",  ",",    "_",        "-",    "\n",
      "é",  "É",  "İ",  "ß",  "Σ",          "日", "本",   "ー",       "・",   "。",
      "한", "Ａ", "ｂ", "😀",  "\U00020000", "²",  "\xff", "\xe6\x97", "\xc3", "\xed\xa0\x80",
      "ア", "가", "豈", "ｶ",  "ぁ"};
  // A fixed seed repeats the same texts on each run, so a failure can be reproduced.
  std::mt19937 random(20240613);
  std::uniform_int_distribution<size_t> piece(0, std::size(pieces) - 1);
  // Both bounds are inclusive; a length of 0 tests the empty text.
  std::uniform_int_distribution<int> length(0, 40);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    for (int n = length(random); n > 0; --n) text += pieces[piece(random)];
    SCOPED_TRACE(::testing::PrintToString(text));
    const std::vector<Token> expected = plain_analyze(text);
    const std::vector<Token> got = analyze(text);
    ASSERT_EQ(got.size(), expected.size());
    for (size_t k = 0; k < got.size(); ++k) {
      EXPECT_EQ(got[k].text, expected[k].text);
      EXPECT_EQ(got[k].start, expected[k].start);
      EXPECT_EQ(got[k].end, expected[k].end);
      EXPECT_EQ(got[k].position, expected[k].position);
    }
  }
}

}  // namespace
}  // namespace orvelle::search
