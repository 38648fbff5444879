/*
 * Checks the Base64 encoder and decoder against one shared table, read in both directions, then
 * gives the decoder malformed texts that must yield no value.
 */
#include "base/base64.h"

#include <gtest/gtest.h>

namespace orvelle::base {
namespace {

using Bytes = std::vector<uint8_t>;

// The last pair covers both non-alphanumeric characters: the bytes FB FF split into 62, 63 and 60,
// giving "+/8" and one pad.
const std::pair<std::string, std::string> kCases[] = {
    {"", ""},        {"f", "Zg=="},        {"fo", "Zm8="},
    {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"\xfb\xff", "+/8="}};

TEST(Base64, EncodesInTheStandardAlphabetWithPadding) {
  for (const auto& [plain, encoded] : kCases) {
    EXPECT_EQ(base64_encode(Bytes(plain.begin(), plain.end())), encoded);
  }
}

TEST(Base64, DecodesWhatItEncodes) {
  for (const auto& [plain, encoded] : kCases) {
    EXPECT_EQ(base64_decode(encoded), Bytes(plain.begin(), plain.end())) << encoded;
  }
}

TEST(Base64, RefusesBadLengthsCharactersAndInnerPadding) {
  // "Zm-v" uses the URL-safe alphabet, which is refused too.
  for (std::string_view text : {"Zg=", "Zm9", "Zm-v", "Zg==Zm9v", "Z===", "Zm=v"}) {
    EXPECT_FALSE(base64_decode(text).has_value()) << text;
  }
}

}  // namespace
}  // namespace orvelle::base
