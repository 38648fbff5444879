/*
 * Checks that percent-encoding escapes bytes outside the unreserved set and `keep`, with uppercase
 * hex, and that decoding restores them.
 */
#include "base/percent.h"

#include <gtest/gtest.h>

namespace orvelle::base {
namespace {

TEST(PercentEncode, KeepsOnlyTheUnreservedBytesAndTheOnesAsked) {
  const struct {
    std::string_view text, keep, encoded;
  } cases[] = {
      {"AZaz09-._~", "", "AZaz09-._~"},
      {"x_a b(1)~.png", "", "x_a%20b%281%29~.png"},
      {"a/b?c=d&e", "", "a%2Fb%3Fc%3Dd%26e"},
      {"a/b c", "/", "a/b%20c"},
      {"\xc3\xa9\x7f%", "", "%C3%A9%7F%25"},
      {"", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_encode(c.text, c.keep), c.encoded) << c.text;
}

TEST(PercentEncode, DecodesBackToTheSameBytes) {
  // Length 8 counts seven written bytes plus the literal's closing NUL, so two NULs are tested.
  const std::string bytes("a \x00\xff/%z", 8);
  EXPECT_EQ(percent_decode(percent_encode(bytes)), bytes);
}

}  // namespace
}  // namespace orvelle::base
