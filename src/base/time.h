#pragma once
// Instants and their RFC 3339 text. Seconds are 64-bit so dates far beyond 2262 survive, and
// the civil-date arithmetic is our own rather than bounded by timegm.

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace orvelle::base {

// A point in time: seconds since 1970-01-01T00:00:00Z plus nanoseconds (always < 1e9), so an
// instant before the epoch has negative seconds and non-negative nanos.
struct Instant {
  int64_t seconds = 0;
  uint32_t nanos = 0;
  auto operator<=>(const Instant&) const = default;
};

// The current wall-clock time.
Instant now();

// How UTC is written at the end of an RFC 3339 text.
enum class UtcSuffix { Z, PlusZero };

// "2024-01-02T03:04:05Z"; a fraction of 3, 6 or 9 digits (the fewest that hold the value) is
// written only when nanos is not zero: "2024-01-02T03:04:05.120Z", "...05.000001+00:00".
std::string format_rfc3339_utc(Instant instant, UtcSuffix suffix);

// Reads "YYYY-MM-DD(T|t| )HH:MM:SS[.f{1,9}](Z|z|+hh:mm|-hh:mm)". Impossible dates and times
// (Feb 30, hour 24, second 60) are refused with "invalid RFC 3339 date-time".
[[nodiscard]] Result<Instant> parse_rfc3339(std::string_view text);

// Local time as "%Y%m%d%H%M%S" plus three digits of milliseconds (trash names).
std::string format_local_timestamp_17(Instant instant);

// Milliseconds since the epoch, rounded toward the past.
int64_t unix_millis(Instant instant);

// Days since 1970-01-01 of a proleptic Gregorian date (month 1-12, day 1-31).
int64_t days_from_civil(int64_t year, unsigned month, unsigned day);

// A proleptic Gregorian date from days since 1970-01-01.
struct CivilDate {
  int64_t year;
  unsigned month;
  unsigned day;
};
CivilDate civil_from_days(int64_t days);

}  // namespace orvelle::base
