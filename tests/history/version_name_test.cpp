/*
 * Checks the conversions between a moment, a version's file name and the identifier shown for it.
 * File names use hyphens in the time part, identifiers use colons and a final Z.
 * is_version_file_name is strict, while version_file_name converts without validating and
 * stamp_seconds accepts names that merely begin with a stamp, so the three must not be swapped for
 * one another.
 */
#include "history/version_name.h"

#include <gtest/gtest.h>

#include <string>

#include "history_test_support.h"

namespace orvelle::history {
namespace {

using testing::utc_seconds;

TEST(VersionStamp, FormatsUtcWithMillisecondsAndHyphensInTheTime) {
  // The argument is in milliseconds since the epoch. The remainder 89 must come out padded as
  // ".089", or names would no longer sort by time.
  const int64_t at = utc_seconds(2025, 3, 4, 5, 6, 7) * 1000 + 89;
  EXPECT_EQ(version_stamp(at), "2025-03-04T05-06-07.089");
  EXPECT_EQ(version_stamp(0), "1970-01-01T00-00-00.000");
  EXPECT_EQ(version_stamp(utc_seconds(2024, 2, 29, 23, 59, 59) * 1000 + 999),
            "2024-02-29T23-59-59.999");
}

struct NameCase {
  std::string name;
  bool is_version;
};

class VersionFileNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(VersionFileNameTest, RecognisesOnlyStampNames) {
  EXPECT_EQ(is_version_file_name(GetParam().name), GetParam().is_version) << GetParam().name;
}

// The fraction may be missing or have a varying number of digits, but a dot without digits is
// refused. The date must exist: February 29 passes for 2024 and fails for 2025, and hour 24 fails.
// The extension is matched in lower case only.
INSTANTIATE_TEST_SUITE_P(
    Names, VersionFileNameTest,
    ::testing::Values(
        NameCase{"2025-03-04T05-06-07.089.md", true}, NameCase{"2025-03-04T05-06-07.md", true},
        NameCase{"2025-03-04T05-06-07.0891234.md", true},
        NameCase{"2024-02-29T00-00-00.000.md", true}, NameCase{"2025-03-04T05-06-07..md", false},
        NameCase{"2025-03-04T05-06-07.08a.md", false},
        NameCase{"2025-03-04T05-06-07.089.MD", false},
        NameCase{"2025-03-04T05-06-07.089.txt", false}, NameCase{"2025-03-04T05-06-07.089", false},
        NameCase{"2025-03-04T05-06-07x.md", false}, NameCase{"2025-13-04T05-06-07.089.md", false},
        NameCase{"2025-02-29T05-06-07.md", false}, NameCase{"2025-03-04T24-06-07.md", false},
        NameCase{"2025-03-04T05:06:07.089.md", false}, NameCase{"2025-03-04 05-06-07.md", false},
        NameCase{"notes.md", false}, NameCase{".md", false}, NameCase{"", false},
        NameCase{std::string("2025-03-04T05-06-07.\xff.md"), false}));

struct IdentifierCase {
  std::string file_name;
  std::string identifier;
};

class VersionIdentifierTest : public ::testing::TestWithParam<IdentifierCase> {};

// Checked in both directions, since an identifier from a listing is later turned back into the
// file to read.
TEST_P(VersionIdentifierTest, RoundTripsBetweenFileNameAndIdentifier) {
  const IdentifierCase& c = GetParam();
  EXPECT_EQ(version_identifier(c.file_name), c.identifier);
  EXPECT_EQ(version_file_name(c.identifier), c.file_name);
}

// The fraction keeps its digits: ".1" is not padded to ".100", which would name a different file.
INSTANTIATE_TEST_SUITE_P(
    Forms, VersionIdentifierTest,
    ::testing::Values(IdentifierCase{"2025-03-04T05-06-07.089.md", "2025-03-04T05:06:07.089Z"},
                      IdentifierCase{"2025-03-04T05-06-07.md", "2025-03-04T05:06:07Z"},
                      IdentifierCase{"2025-03-04T05-06-07.1.md", "2025-03-04T05:06:07.1Z"}));

TEST(VersionFileName, AcceptsTheIdentifierWithoutZAndTheFileNameForm) {
  EXPECT_EQ(version_file_name("2025-03-04T05:06:07.089"), "2025-03-04T05-06-07.089.md");
  EXPECT_EQ(version_file_name("2025-03-04T05-06-07.089"), "2025-03-04T05-06-07.089.md");
  // Nothing is validated here, so the result can be a name that is_version_file_name refuses.
  EXPECT_EQ(version_file_name("whatever"), "whatever.md");
}

TEST(VersionIdentifier, LeavesNamesThatAreNotShapedLikeStampsAlone) {
  EXPECT_EQ(version_identifier("notes.md"), "notes");
  // The invalid byte 0xFF becomes U+FFFD, the three bytes EF BF BD, so the identifier is valid
  // UTF-8 but no longer leads back to the file.
  EXPECT_EQ(version_identifier(std::string("bad\xff.md")), "bad\xEF\xBF\xBD");
}

// The fraction is dropped, so names with and without ".089" give the same second. The ".md"
// ending, a real date and valid UTF-8 are still required; otherwise there is no value.
TEST(StampSeconds, CountsEveryMarkdownNameThatBeginsLikeAStamp) {
  const int64_t second = utc_seconds(2025, 3, 4, 5, 6, 7);
  EXPECT_EQ(stamp_seconds("2025-03-04T05-06-07.089.md"), second);
  EXPECT_EQ(stamp_seconds("2025-03-04T05-06-07.md"), second);
  // Not a version file, but still counts for the minimum age.
  EXPECT_EQ(stamp_seconds("2025-03-04T05-06-07 draft.md"), second);
  EXPECT_EQ(stamp_seconds("2025-03-04T05-06-07.089.txt"), std::nullopt);
  EXPECT_EQ(stamp_seconds("2025-02-30T05-06-07.md"), std::nullopt);
  EXPECT_EQ(stamp_seconds("notes.md"), std::nullopt);
  EXPECT_EQ(stamp_seconds(std::string("2025-03-04T05-06-07\xff.md")), std::nullopt);
}

}  // namespace
}  // namespace orvelle::history
