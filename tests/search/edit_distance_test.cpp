/*
 * Tests the spelling tolerance used for matching words. Two words count as close when they are
 * equal or differ by one insertion, removal, replacement or swap of neighbours, counted in code
 * points; a second check also accepts words that begin with the term. Reversal by code point is
 * tested separately.
 */
#include "search/edit_distance.h"

#include <gtest/gtest.h>

namespace orvelle::search {
namespace {

// A row is written one way round; the test also tries it with the arguments exchanged.
struct EditCase {
  const char* a;
  const char* b;
  bool within_one;
};

class OneEditTable : public ::testing::TestWithParam<EditCase> {};

TEST_P(OneEditTable, MatchesTheOneTypingErrorRule) {
  const EditCase& c = GetParam();
  EXPECT_EQ(within_one_edit(c.a, c.b), c.within_one) << c.a << " / " << c.b;
  EXPECT_EQ(within_one_edit(c.b, c.a), c.within_one) << "symmetric: " << c.b << " / " << c.a;
}

// "programs" and "programme" need a replacement and an insertion. "naïve" and "niave" need a swap
// and a replacement. In "café" and "caf" the dropped é is two bytes but one edit.
INSTANTIATE_TEST_SUITE_P(
    Cases, OneEditTable,
    ::testing::Values(EditCase{"program", "program", true},   // equal
                      EditCase{"progarm", "program", true},   // swapped neighbours
                      EditCase{"porgram", "program", true},   // swapped at the start
                      EditCase{"progrm", "program", true},    // one missing
                      EditCase{"progxram", "program", true},  // one inserted
                      EditCase{"prodram", "program", true},   // one replaced
                      EditCase{"prgoarm", "program", false},  // two edits
                      EditCase{"programs", "programme", false}, EditCase{"ab", "ba", true},
                      EditCase{"abc", "cba", false}, EditCase{"a", "", true},
                      EditCase{"日本", "日木", true},  // code points, not bytes
                      EditCase{"日本", "本日", true}, EditCase{"café", "cafe", true},
                      EditCase{"café", "caf", true}, EditCase{"naïve", "niave", false}));

TEST(PrefixOrOneEdit, AcceptsLongerWordsThatStartWithTheTerm) {
  EXPECT_TRUE(prefix_or_one_edit("prog", "programming"));
  EXPECT_TRUE(prefix_or_one_edit("progarm", "program"));
  // "gram" occurs inside "program", but not at its start, and is three letters short.
  EXPECT_FALSE(prefix_or_one_edit("gram", "program"));
}

// Reversing bytes instead would tear the three-byte characters apart and leave invalid UTF-8.
TEST(ReverseCodePoints, KeepsCharactersWhole) {
  EXPECT_EQ(reverse_code_points("abc"), "cba");
  EXPECT_EQ(reverse_code_points("日本語x"), "x語本日");
  EXPECT_EQ(reverse_code_points(""), "");
}

}  // namespace
}  // namespace orvelle::search
