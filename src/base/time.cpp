/*
 * Converts between instants, calendar dates and text, with a whole number of days as the middle
 * step. Formatting in UTC splits an instant into a day number and a second of that day, then turns
 * the day number into a date; parsing goes the other way once each field's range is checked. Both
 * directions count years from March and divide rounding down, so dates before 1970 need no
 * separate path. Local time is left to the C library, with the UTC arithmetic as its fallback.
 */
#include "base/time.h"

#include <fmt/format.h>
#include <time.h>

#include <cerrno>

namespace orvelle::base {
namespace {

constexpr int64_t kSecondsPerDay = 86400;
constexpr std::string_view kInvalidDateTime = "invalid RFC 3339 date-time";

// Rounds toward negative infinity, where plain division rounds toward zero: -1 / 86400 is 0 with a
// remainder, so the result is -1, the day before the epoch. The divisor must not be zero.
int64_t floor_div(int64_t a, int64_t b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

bool is_leap_year(int64_t year) {
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

// The month must already be known to be 1 to 12, because it indexes the table.
unsigned days_in_month(int64_t year, unsigned month) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap_year(year) ? 29 : kDays[month - 1];
}

// Reads exactly `count` ASCII digits at `pos`.
bool read_digits(std::string_view text, size_t& pos, size_t count, int64_t& out) {
  if (pos + count > text.size()) return false;
  int64_t value = 0;
  for (size_t i = 0; i < count; ++i) {
    char c = text[pos + i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  pos += count;
  out = value;
  return true;
}

bool expect(std::string_view text, size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

}  // namespace

int64_t days_from_civil(int64_t year, unsigned month, unsigned day) {
  // January and February count as the end of the previous year, which puts the leap day last and
  // keeps it from shifting other months.
  year -= month <= 2;
  const int64_t era = floor_div(year, 400);
  const int64_t yoe = year - era * 400;                                    // [0, 399]
  const int64_t mp = (static_cast<int64_t>(month) + 9) % 12;               // March = 0
  // (153 * mp + 2) / 5 is the number of days before month mp: 0 for March, 31 for April, 61 for
  // May.
  const int64_t doy = (153 * mp + 2) / 5 + static_cast<int64_t>(day) - 1;  // [0, 365]
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;               // [0, 146096]
  // An era is 400 years, or 146097 days, and 719468 is the day count from 0000-03-01 to the epoch.
  // For 1970-01-01 the year is 1969, era 4, yoe 369 and doe 135080, so 584388 + 135080 - 719468 =
  // 0.
  return era * 146097 + doe - 719468;
}

CivilDate civil_from_days(int64_t days) {
  days += 719468;
  const int64_t era = floor_div(days, 146097);
  const int64_t doe = days - era * 146097;
  // Takes the leap days out before dividing by 365. The last term matters on an era's final day:
  // 146096 - 100 + 4 - 1 = 145999 gives year 399, where 146000 would give 400.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const auto day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const auto month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  return CivilDate{yoe + era * 400 + (month <= 2), month, day};
}

Instant now() {
  struct timespec ts {};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return Instant{static_cast<int64_t>(ts.tv_sec), static_cast<uint32_t>(ts.tv_nsec)};
}

std::string format_rfc3339_utc(Instant instant, UtcSuffix suffix) {
  // Rounding down keeps second_of_day in 0 to 86399: second -1 is day -1, second 86399, written as
  // 1969-12-31T23:59:59.
  const int64_t days = floor_div(instant.seconds, kSecondsPerDay);
  const int64_t second_of_day = instant.seconds - days * kSecondsPerDay;
  const CivilDate date = civil_from_days(days);
  std::string out =
      fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", date.year, date.month, date.day,
                  second_of_day / 3600, second_of_day / 60 % 60, second_of_day % 60);
  const uint32_t nanos = instant.nanos;
  if (nanos != 0) {
    if (nanos % 1'000'000 == 0) {
      out += fmt::format(".{:03}", nanos / 1'000'000);
    } else if (nanos % 1'000 == 0) {
      out += fmt::format(".{:06}", nanos / 1'000);
    } else {
      out += fmt::format(".{:09}", nanos);
    }
  }
  out += suffix == UtcSuffix::Z ? "Z" : "+00:00";
  return out;
}

Result<Instant> parse_rfc3339(std::string_view text) {
  auto invalid = [] { return make_error(std::string(kInvalidDateTime)); };
  size_t pos = 0;
  int64_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!read_digits(text, pos, 4, year) || !expect(text, pos, '-') ||
      !read_digits(text, pos, 2, month) || !expect(text, pos, '-') ||
      !read_digits(text, pos, 2, day)) {
    return invalid();
  }
  if (pos >= text.size() || (text[pos] != 'T' && text[pos] != 't' && text[pos] != ' ')) {
    return invalid();
  }
  ++pos;
  if (!read_digits(text, pos, 2, hour) || !expect(text, pos, ':') ||
      !read_digits(text, pos, 2, minute) || !expect(text, pos, ':') ||
      !read_digits(text, pos, 2, second)) {
    return invalid();
  }
  uint32_t nanos = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    size_t digits = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      // Nine digits at most keep nanos below one billion, which fits 32 bits.
      if (++digits > 9) return invalid();
      nanos = nanos * 10 + static_cast<uint32_t>(text[pos] - '0');
      ++pos;
    }
    if (digits == 0) return invalid();
    // Scales the fraction to nanoseconds: ".12" reads as 12 and seven more steps make it
    // 120000000.
    for (size_t i = digits; i < 9; ++i) nanos *= 10;
  }
  int64_t offset_seconds = 0;
  if (pos < text.size() && (text[pos] == 'Z' || text[pos] == 'z')) {
    ++pos;
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    const int64_t sign = text[pos] == '-' ? -1 : 1;
    ++pos;
    int64_t offset_hour = 0, offset_minute = 0;
    if (!read_digits(text, pos, 2, offset_hour) || !expect(text, pos, ':') ||
        !read_digits(text, pos, 2, offset_minute) || offset_hour > 23 || offset_minute > 59) {
      return invalid();
    }
    offset_seconds = sign * (offset_hour * 3600 + offset_minute * 60);
  } else {
    return invalid();
  }
  if (pos != text.size()) return invalid();
  // The month is tested first, and || stops there, so days_in_month sees only valid months.
  if (month < 1 || month > 12 || day < 1 ||
      day > days_in_month(year, static_cast<unsigned>(month)) || hour > 23 || minute > 59 ||
      second > 59) {
    return invalid();
  }
  const int64_t days =
      days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  // The offset is how far local time is ahead of UTC, so it is subtracted: 03:04+02:00 is 01:04
  // UTC.
  const int64_t seconds =
      days * kSecondsPerDay + hour * 3600 + minute * 60 + second - offset_seconds;
  return Instant{seconds, nanos};
}

std::string format_local_timestamp_17(Instant instant) {
  const time_t seconds = static_cast<time_t>(instant.seconds);
  struct tm local {};
  if (::localtime_r(&seconds, &local) == nullptr) {
    // Out of the C library's range: fall back to UTC by our own arithmetic.
    const int64_t days = floor_div(instant.seconds, kSecondsPerDay);
    const int64_t sod = instant.seconds - days * kSecondsPerDay;
    const CivilDate date = civil_from_days(days);
    return fmt::format("{:04}{:02}{:02}{:02}{:02}{:02}{:03}", date.year, date.month, date.day,
                       sod / 3600, sod / 60 % 60, sod % 60, instant.nanos / 1'000'000);
  }
  // The year is widened before 1900 is added, so a large tm_year cannot overflow an int.
  return fmt::format("{:04}{:02}{:02}{:02}{:02}{:02}{:03}", int64_t{local.tm_year} + 1900,
                     local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                     instant.nanos / 1'000'000);
}

int64_t unix_millis(Instant instant) {
  // Nanos count forward from the second, so dropping their remainder rounds toward the past: -1 s
  // plus 999500000 ns gives -1000 + 999 = -1.
  return instant.seconds * 1000 + static_cast<int64_t>(instant.nanos / 1'000'000);
}

}  // namespace orvelle::base
