/*
 * Runs json_depth_within over short texts, each paired with a limit and the expected answer, then
 * checks the default limit at its edge.
 */
#include "mcp/json_depth.h"

#include <gtest/gtest.h>

#include <string>

namespace orvelle::mcp {
namespace {

struct DepthCase {
  std::string text;
  size_t limit;
  // Nesting equal to the limit still passes: {"a":[1]} is two levels deep, so it fails at 1 and
  // passes at 2.
  bool within;
};

class JsonDepth : public ::testing::TestWithParam<DepthCase> {};

TEST_P(JsonDepth, CountsNestingOutsideStrings) {
  const DepthCase& c = GetParam();
  EXPECT_EQ(json_depth_within(c.text, c.limit), c.within) << c.text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JsonDepth,
    ::testing::Values(DepthCase{"{}", 1, true}, DepthCase{R"({"a":[1]})", 1, false},
                      DepthCase{R"({"a":[1]})", 2, true},
                      // Brackets in strings, also after an escaped quote, do not count.
                      DepthCase{R"({"a":"[[[{{{"})", 1, true},
                      DepthCase{R"({"a":"\"[[[","b":[]})", 2, true},
                      DepthCase{R"({"a":"\\","b":[[]]})", 2, false},
                      // A stray closing bracket does not buy depth back.
                      DepthCase{"]]]][[", 1, false}, DepthCase{std::string(256, '['), 256, true},
                      DepthCase{std::string(257, '['), 256, false}));

TEST(JsonDepthDefault, RefusesOneLevelPastTheMessageLimit) {
  EXPECT_TRUE(json_depth_within(std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']')));
  // The brackets are left open, so one opening past the limit is enough for a refusal, with no
  // closing part needed.
  EXPECT_FALSE(json_depth_within(std::string(kMaxJsonDepth + 1, '[')));
}

}  // namespace
}  // namespace orvelle::mcp
