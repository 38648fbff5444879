/*
 * Tests how a search result is assembled from a note's title, body, tags and query terms:
 * highlighted title ranges, a snippet of the body with its own ranges, and a target passage with
 * some context around it. Lengths of snippets and passages are counted in characters, whereas
 * ranges and target offsets are in UTF-16 units, so text beyond U+FFFF makes the two drift apart.
 * Most tests go through `hit`, which fixes the path and score and leaves just the texts and words
 * to vary.
 */
#include "search/hit_builder.h"

#include <gtest/gtest.h>

#include <string>

#include "search/cjk_tokenizer.h"

namespace orvelle::search {
namespace {

using records::MatchField;
using records::MatchRange;

// The CJK flag is derived from the word as in `contains_cjk`, and the word itself is passed on
// unchanged, so tests write the words in lower case.
std::vector<QueryTerm> terms_of(std::initializer_list<const char*> words) {
  std::vector<QueryTerm> terms;
  for (const char* word : words) terms.push_back(QueryTerm{word, contains_cjk(word)});
  return terms;
}

std::string repeat(std::string_view unit, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += unit;
  return out;
}

// Counts characters by skipping UTF-8 continuation bytes; an ellipsis is three bytes but adds 1.
size_t chars(std::string_view text) {
  size_t n = 0;
  for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

records::SearchHit hit(std::string title, std::string body, std::string tags,
                       std::initializer_list<const char*> words) {
  return build_search_hit("/v/n.md", std::move(title), body, tags, 1.5f, terms_of(words));
}

// 日本語 begins with 日本 and 日木 is one replacement away, yet neither matches, since prefix and typo
// tolerance are for non-CJK terms. "porg" passes as "prog" with two neighbours swapped.
TEST(TokenMatches, CjkTermsOnlyMatchEqualTokens) {
  const QueryTerm cjk{"日本", true};
  EXPECT_TRUE(token_matches_term(cjk, "日本"));
  EXPECT_FALSE(token_matches_term(cjk, "日本語"));
  EXPECT_FALSE(token_matches_term(cjk, "日木"));
  const QueryTerm word{"prog", false};
  EXPECT_TRUE(token_matches_term(word, "programming"));
  EXPECT_TRUE(token_matches_term(word, "porg"));
  EXPECT_FALSE(token_matches_term(word, "pig"));
}

TEST(HitBuilder, EmojiBeforeTheWordShiftsTitleOffsetsByTwo) {
  const auto built = hit("😀 Report", "", "", {"report"});
  ASSERT_EQ(built.title_matches.size(), 1u);
  // The word starts at character 2, UTF-16 unit 3.
  EXPECT_EQ(built.title_matches[0], (MatchRange{3, 9}));
}

TEST(HitBuilder, EarlyMatchKeepsSnippetAtBodyStart) {
  const std::string body = repeat("x", 29) + " target " + repeat("y", 400);
  const auto built = hit("t", body, "", {"target"});
  EXPECT_EQ(built.snippet.rfind("xxx", 0), 0u);
  EXPECT_EQ(chars(built.snippet), 241u);  // 240 characters and a trailing ellipsis
  EXPECT_TRUE(built.snippet.ends_with("\u2026"));
  ASSERT_EQ(built.snippet_matches.size(), 1u);
  // With no leading ellipsis the range is the same as in the body: 29 letters and a space come
  // before the word.
  EXPECT_EQ(built.snippet_matches[0], (MatchRange{30, 36}));
}

TEST(HitBuilder, LateMatchGetsWindowWithLeadAndEllipses) {
  const std::string body = repeat("a", 499) + " target " + repeat("b", 1493);
  ASSERT_EQ(chars(body), 2000u);
  const auto built = hit("t", body, "", {"target"});
  EXPECT_TRUE(built.snippet.starts_with("\u2026"));
  EXPECT_TRUE(built.snippet.ends_with("\u2026"));
  // 240 characters of body plus an ellipsis at both ends.
  EXPECT_EQ(chars(built.snippet), 242u);
  ASSERT_EQ(built.snippet_matches.size(), 1u);
  // The window opens 80 characters before the match at 500, and the leading ellipsis adds one
  // unit: 1 + 80 = 81.
  EXPECT_EQ(built.snippet_matches[0], (MatchRange{81, 87}));
  ASSERT_TRUE(built.match_target.has_value());
  EXPECT_EQ(built.match_target->field, MatchField::Body);
  // Target offsets refer to the whole body, not to the snippet, so neither the window nor the
  // ellipsis shifts them.
  EXPECT_EQ(built.match_target->start, 500u);
  EXPECT_EQ(built.match_target->end, 506u);
  EXPECT_EQ(built.match_target->text, "target");
  // The context is 32 characters on either side, here 31 letters and the space.
  EXPECT_EQ(built.match_target->before, repeat("a", 31) + " ");
  EXPECT_EQ(built.match_target->after, " " + repeat("b", 31));
}

// "targetlong" matches because it begins with the term; without the cut its range would run past
// the snippet text.
TEST(HitBuilder, MatchCrossingWindowEndIsCutAndLaterMatchesAreNot) {
  // First match at character 0: the window is characters [0, 240).
  const std::string body = "target " + repeat("c", 228) + " targetlong target";
  const auto built = hit("t", body, "", {"target"});
  ASSERT_EQ(built.snippet_matches.size(), 2u);
  EXPECT_EQ(built.snippet_matches[0], (MatchRange{0, 6}));
  // "targetlong" starts at 236 and is cut at the window end, 240; the last one is outside.
  EXPECT_EQ(built.snippet_matches[1], (MatchRange{236, 240}));
}

TEST(HitBuilder, NeighbouringWordsStaySeparateAndCjkTokensMerge) {
  const auto words = hit("alpha beta", "", "", {"alpha", "beta"});
  // The space at 5 keeps the ranges apart; matches do not join across a separator.
  EXPECT_EQ(words.title_matches, (std::vector<MatchRange>{{0, 5}, {6, 10}}));
  const auto cjk = hit("東京の日本語", "", "", {"日本"});
  // 日, 日本 and 本 overlap: one range.
  EXPECT_EQ(cjk.title_matches, (std::vector<MatchRange>{{3, 5}}));
}

// Tags are the target when neither title nor body has a match. The short body is then shown whole,
// without an ellipsis.
TEST(HitBuilder, TagOnlyHitTargetsTheJoinedTags) {
  const std::string body = "Nothing in this body names the topic.";
  const auto built = hit("Unrelated", body, "gardening winter crops", {"winter", "crops"});
  EXPECT_TRUE(built.snippet_matches.empty());
  EXPECT_TRUE(built.title_matches.empty());
  EXPECT_EQ(built.snippet, body);
  ASSERT_TRUE(built.match_target.has_value());
  EXPECT_EQ(built.match_target->field, MatchField::Tags);
  // "gardening " takes the first ten units of the joined tags.
  EXPECT_EQ(built.match_target->start, 10u);
  // "crops" starts after the end of "winter", so the passage is the first word alone.
  EXPECT_EQ(built.match_target->end, 16u);
  EXPECT_EQ(built.match_target->text, "winter");
  EXPECT_EQ(built.match_target->before, "gardening ");
  EXPECT_EQ(built.match_target->after, " crops");
}

// The matches touch one another, so the passage would span all 300 characters without the limit.
// Of the 60 left over, the context takes 32.
TEST(HitBuilder, LongPassageIsCutTo240Characters) {
  const std::string body = repeat("日", 300);
  const auto built = hit("t", body, "", {"日"});
  ASSERT_TRUE(built.match_target.has_value());
  EXPECT_EQ(built.match_target->start, 0u);
  EXPECT_EQ(built.match_target->end, 240u);
  EXPECT_EQ(chars(built.match_target->text), 240u);
  EXPECT_EQ(built.match_target->before, "");
  EXPECT_EQ(chars(built.match_target->after), 32u);
}

TEST(HitBuilder, TitlePassageAtStartHasNoBefore) {
  const auto built = hit("Report on things", "", "", {"report"});
  ASSERT_TRUE(built.match_target.has_value());
  EXPECT_EQ(built.match_target->field, MatchField::Title);
  EXPECT_EQ(built.match_target->before, "");
  // The text comes from the source with its capital, although the term is in lower case.
  EXPECT_EQ(built.match_target->text, "Report");
  EXPECT_EQ(built.match_target->after, " on things");
}

TEST(HitBuilder, NothingMatchingGivesBodyStartAndNoTarget) {
  const std::string body = repeat("z", 300);
  const auto built = hit("Title", body, "tag", {"absent"});
  EXPECT_TRUE(built.title_matches.empty());
  EXPECT_TRUE(built.snippet_matches.empty());
  EXPECT_EQ(built.snippet, repeat("z", 240) + "\u2026");
  EXPECT_FALSE(built.match_target.has_value());
  // An empty body gives an empty snippet, with no ellipsis added.
  EXPECT_EQ(hit("t", "", "", {"x"}).snippet, "");
}

TEST(HitBuilder, SnippetRangesCountUtf16AfterAstralCharacters) {
  const auto built = hit("t", "𝄞𝄞 note", "", {"note"});
  ASSERT_EQ(built.snippet_matches.size(), 1u);
  // Each clef is one character but two UTF-16 units, so the word starts at 2 + 2 + 1 = 5.
  EXPECT_EQ(built.snippet_matches[0], (MatchRange{5, 9}));
  ASSERT_TRUE(built.match_target.has_value());
  EXPECT_EQ(built.match_target->start, 5u);
  EXPECT_EQ(built.match_target->before, "𝄞𝄞 ");
}

TEST(Utf16Ranges, ConvertsAscendingByteRanges) {
  const std::string text = "aé😀b";  // bytes: a=0, é=1..3, 😀=3..7, b=7
  // The last argument is added to every result, as a leading ellipsis requires. The emoji, bytes 3
  // to 7, is units 2 to 4 and becomes 3 to 5. Ranges that touch are not merged here.
  EXPECT_EQ(to_utf16_ranges(text, {{0, 1}, {1, 3}, {3, 7}, {7, 8}}, 1),
            (std::vector<MatchRange>{{1, 2}, {2, 3}, {3, 5}, {5, 6}}));
}

}  // namespace
}  // namespace orvelle::search
