/*
 * Checks conversion between `Instant`, a count of seconds since 1970 plus nanoseconds, and its
 * text, calendar and millisecond forms. Tables drive the RFC 3339 formatter and parser, with
 * formatted rows also parsed back, while a day-by-day walk holds the two calendar functions to
 * each other. The local timestamp test changes the process-wide `TZ` variable and puts it back
 * afterwards.
 */
#include "base/time.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <string>

namespace orvelle::base {
namespace {

struct FormatRow {
  Instant instant;
  UtcSuffix suffix;
  std::string text;
};

class FormatRfc3339 : public ::testing::TestWithParam<FormatRow> {};

// The fraction is written with 0, 3, 6 or 9 digits, the shortest that loses nothing: 120'000'000
// ns gives `.120`, while 1'000 ns needs `.000001`.
TEST_P(FormatRfc3339, WritesFewestFractionDigitsAndRoundTrips) {
  const FormatRow& row = GetParam();
  EXPECT_EQ(format_rfc3339_utc(row.instant, row.suffix), row.text);
  auto parsed = parse_rfc3339(row.text);
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  EXPECT_EQ(*parsed, row.instant);
}

// Nanoseconds count forward even before 1970, so {-1, 500'000'000} is half a second before the
// epoch and prints as 23:59:59.500.
INSTANTIATE_TEST_SUITE_P(
    Table, FormatRfc3339,
    ::testing::Values(
        FormatRow{{1704164645, 0}, UtcSuffix::Z, "2024-01-02T03:04:05Z"},
        FormatRow{{1704164645, 120'000'000}, UtcSuffix::Z, "2024-01-02T03:04:05.120Z"},
        FormatRow{{1704164645, 1'000}, UtcSuffix::PlusZero, "2024-01-02T03:04:05.000001+00:00"},
        FormatRow{{1704164645, 123'456'789}, UtcSuffix::Z, "2024-01-02T03:04:05.123456789Z"},
        FormatRow{{1704164645, 1}, UtcSuffix::Z, "2024-01-02T03:04:05.000000001Z"},
        FormatRow{{1704164645, 999'999'000}, UtcSuffix::Z, "2024-01-02T03:04:05.999999Z"},
        FormatRow{{0, 0}, UtcSuffix::PlusZero, "1970-01-01T00:00:00+00:00"},
        FormatRow{{-1, 500'000'000}, UtcSuffix::Z, "1969-12-31T23:59:59.500Z"},
        FormatRow{{1709249400, 0}, UtcSuffix::Z, "2024-02-29T23:30:00Z"},
        FormatRow{{-11670912000, 0}, UtcSuffix::Z, "1600-03-01T00:00:00Z"},
        FormatRow{{10428091200, 0}, UtcSuffix::Z, "2300-06-15T12:00:00Z"},
        FormatRow{{253402300799, 0}, UtcSuffix::Z, "9999-12-31T23:59:59Z"},
        FormatRow{{-62135596800, 0}, UtcSuffix::Z, "0001-01-01T00:00:00Z"}));

struct ParseRow {
  std::string text;
  Instant expected;
};

class ParseRfc3339Valid : public ::testing::TestWithParam<ParseRow> {};

TEST_P(ParseRfc3339Valid, ReadsOffsetsSeparatorsAndFractions) {
  auto parsed = parse_rfc3339(GetParam().text);
  ASSERT_TRUE(parsed.ok()) << GetParam().text;
  EXPECT_EQ(*parsed, GetParam().expected) << GetParam().text;
}

// The offset is subtracted to reach UTC: 05:04:05+02:00 is 03:04:05Z, and 22:34:05-04:30 is
// 03:04:05Z on the next day. Short fractions are padded on the right, so `.12345` becomes
// 123'450'000 ns.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseRfc3339Valid,
    ::testing::Values(ParseRow{"2024-01-02T05:04:05+02:00", {1704164645, 0}},
                      ParseRow{"2024-01-01T22:34:05-04:30", {1704164645, 0}},
                      ParseRow{"2024-01-02t03:04:05z", {1704164645, 0}},
                      ParseRow{"2024-01-02 03:04:05Z", {1704164645, 0}},
                      ParseRow{"2024-01-02T03:04:05.1Z", {1704164645, 100'000'000}},
                      ParseRow{"2024-01-02T03:04:05.12345+00:00", {1704164645, 123'450'000}},
                      ParseRow{"2024-01-02T03:04:05-00:00", {1704164645, 0}},
                      // The offset moves the date across a year boundary.
                      ParseRow{"2024-01-01T00:30:00+01:00", {1704065400, 0}},
                      ParseRow{"2000-02-29T00:00:00Z", {951782400, 0}}));

class ParseRfc3339Invalid : public ::testing::TestWithParam<std::string> {};

TEST_P(ParseRfc3339Invalid, RefusesImpossibleOrMalformedText) {
  auto parsed = parse_rfc3339(GetParam());
  ASSERT_FALSE(parsed.ok()) << GetParam();
  EXPECT_EQ(parsed.error(), "invalid RFC 3339 date-time");
}

// Besides broken syntax, this refuses days the month lacks (1900 is no leap year), hour 24, the
// leap second 60, a tenth fraction digit and a missing offset.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseRfc3339Invalid,
    ::testing::Values("", "2024-02-30T00:00:00Z", "2023-02-29T00:00:00Z", "1900-02-29T00:00:00Z",
                      "2024-13-01T00:00:00Z", "2024-00-10T00:00:00Z", "2024-04-31T00:00:00Z",
                      "2024-01-02T24:00:00Z", "2024-01-02T23:60:00Z", "2024-12-31T23:59:60Z",
                      "2024-01-02T03:04:05", "2024-01-02T03:04:05.Z",
                      "2024-01-02T03:04:05.1234567890Z", "2024-01-02T03:04:05+0200",
                      "2024-01-02T03:04:05+24:00", "2024-01-02T03:04:05Z ", "2024-1-02T03:04:05Z",
                      "2024-01-02X03:04:05Z", "+2024-01-02T03:04:05Z", "2024-01-02"));

TEST(CivilDays, AgreesBothWaysOverFourCenturies) {
  // Walks every day from 1800 to 2400, crossing every leap rule.
  int64_t day = days_from_civil(1800, 1, 1);
  for (int64_t year = 1800; year < 2400; ++year) {
    for (unsigned month = 1; month <= 12; ++month) {
      for (unsigned d = 1;; ++d) {
        CivilDate date = civil_from_days(day);
        // The day after the month's last one ends the loop without advancing `day`, so the next
        // month starts on it and must see day 1. This finds month lengths without a table here.
        if (date.month != month) break;
        ASSERT_EQ(date.year, year);
        ASSERT_EQ(date.day, d);
        ASSERT_EQ(days_from_civil(year, month, d), day);
        ++day;
      }
    }
  }
}

TEST(LocalTimestamp, HasSeventeenDigitsInLocalTime) {
  const char* old_tz = getenv("TZ");
  // Copied because `setenv` may invalidate the text behind `old_tz`; later that pointer is only
  // tested for null.
  std::string saved = old_tz ? old_tz : "";
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(format_local_timestamp_17({1704164645, 987'654'321}), "20240102030405987");
  setenv("TZ", "EST5", 1);
  tzset();
  // EST5 is five hours behind UTC, so 03:04:05 falls on the evening before at 22:04:05. The 5 ms
  // are padded to `005` to keep the width at 17.
  EXPECT_EQ(format_local_timestamp_17({1704164645, 5'000'000}), "20240101220405005");
  if (old_tz) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  // Makes the C library reread `TZ`, so later tests do not run in EST5.
  tzset();
}

TEST(UnixMillis, RoundsTowardThePast) {
  EXPECT_EQ(unix_millis({1704164645, 987'654'321}), 1704164645987);
  // -1 * 1000 + 999 = -1; the nanoseconds are added to the negative seconds.
  EXPECT_EQ(unix_millis({-1, 999'000'000}), -1);
  EXPECT_EQ(unix_millis({-1, 0}), -1000);
}

TEST(Now, IsAfter2020AndNanosInRange) {
  Instant t = now();
  EXPECT_GT(t.seconds, 1577836800);
  EXPECT_LT(t.nanos, 1'000'000'000u);
}

}  // namespace
}  // namespace orvelle::base
