/*
 * Checks random text, random bytes and UUIDs by properties that hold for practically every draw,
 * since exact output cannot be predicted. Sample sizes are large enough that a chance failure is
 * negligible.
 */
#include "base/random.h"

#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string>

#include "base/uuid.h"

namespace orvelle::base {
namespace {

TEST(RandomAlphanumeric, HasLengthAlphabetAndVariety) {
  EXPECT_EQ(random_alphanumeric(0), "");
  const std::string long_text = random_alphanumeric(20000);
  ASSERT_EQ(long_text.size(), 20000u);
  std::set<char> seen;
  for (char c : long_text) {
    ASSERT_TRUE((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) << c;
    seen.insert(c);
  }
  // All 26 + 26 + 10 characters must appear; with 20000 draws each is expected about 320 times.
  EXPECT_EQ(seen.size(), 62u);
  EXPECT_NE(random_alphanumeric(16), random_alphanumeric(16));
}

TEST(RandomBytes, FillsTheWholeBuffer) {
  // Starting from zeros makes bytes that were not filled show up in the count below.
  std::array<uint8_t, 4096> bytes{};
  random_bytes(bytes);
  size_t zeros = 0;
  for (uint8_t b : bytes) zeros += b == 0;
  // About 16 expected; an unfilled tail would leave thousands.
  EXPECT_LT(zeros, 100u);
}

TEST(Uuid, IsLowercaseVersion4AndUnique) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    const std::string id = uuid_v4();
    ASSERT_EQ(id.size(), 36u);
    ASSERT_TRUE(is_uuid(id)) << id;
    // Index 14 opens the third group (8 + 1 + 4 + 1) and holds the version; index 19 opens the
    // fourth and holds the variant.
    EXPECT_EQ(id[14], '4') << id;
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
    for (char c : id) EXPECT_FALSE(c >= 'A' && c <= 'Z') << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 1000u);
}

// The accepted samples have version digit 1, so `is_uuid` checks the shape and not the version.
TEST(Uuid, RecognisesOnlyTheHyphenatedForm) {
  EXPECT_TRUE(is_uuid("123e4567-e89b-12d3-a456-426614174000"));
  EXPECT_TRUE(is_uuid("123E4567-E89B-12D3-A456-426614174000"));
  for (std::string bad :
       {"", "123e4567e89b12d3a456426614174000", "123e4567-e89b-12d3-a456-42661417400",
        "123e4567-e89b-12d3-a456-4266141740000", "123e4567-e89b-12d3-a456_426614174000",
        "g23e4567-e89b-12d3-a456-426614174000", "{123e4567-e89b-12d3-a456-426614174000}"}) {
    EXPECT_FALSE(is_uuid(bad)) << bad;
  }
}

}  // namespace
}  // namespace orvelle::base
