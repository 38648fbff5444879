/*
 * Converts between a moment, the stamp that names a version file and the identifier with colons,
 * and decides which names count as versions. Two checks of different strictness sit side by side:
 * is_version_file_name goes through parse_stamp and allows nothing but a fraction between the
 * stamp and the extension, while stamp_seconds reads the first 19 characters and ignores what
 * stands before the extension. The functions keep no state and touch no files, so they can be
 * called in any order.
 */
#include "history/version_name.h"

#include <fmt/format.h>

#include "base/time.h"
#include "base/utf8.h"

namespace orvelle::history {

namespace {

constexpr size_t kStampLength = 19;  // "YYYY-MM-DDTHH-MM-SS"

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Does not check the length: the caller must know that `at + count` characters exist. After a
// false return `value` holds the digits read so far and must not be used.
bool digits(std::string_view text, size_t at, size_t count, int& value) {
  value = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (!is_digit(text[i])) return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

bool is_leap(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap(year) ? 29 : kDays[month - 1];
}

// The seconds since the epoch of a strict "YYYY-MM-DDTHH-MM-SS" prefix naming a real moment.
std::optional<int64_t> parse_stamp(std::string_view text) {
  if (text.size() < kStampLength) return std::nullopt;
  if (text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != '-' || text[16] != '-') {
    return std::nullopt;
  }
  int year, month, day, hour, minute, second;
  if (!digits(text, 0, 4, year) || !digits(text, 5, 2, month) || !digits(text, 8, 2, day) ||
      !digits(text, 11, 2, hour) || !digits(text, 14, 2, minute) || !digits(text, 17, 2, second)) {
    return std::nullopt;
  }
  // The month is tested first because days_in_month uses it as an index into a table of twelve.
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) return std::nullopt;
  if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
  return base::days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) *
             86400 +
         hour * 3600 + minute * 60 + second;
}

bool has_stamp_separators(std::string_view text) {
  return text.size() > 16 && text[10] == 'T' && text[13] == '-' && text[16] == '-';
}

}  // namespace

std::string version_stamp(int64_t unix_millis) {
  int64_t seconds = unix_millis / 1000;
  int64_t millis = unix_millis % 1000;
  // Division truncates towards zero, so moments before 1970 are moved down to the floor here and
  // again for the days. For -1 this gives second -1 and 999 ms, then day -1 and second 86399:
  // 1969-12-31T23-59-59.999.
  if (millis < 0) {
    millis += 1000;
    seconds -= 1;
  }
  int64_t days = seconds / 86400;
  int64_t in_day = seconds % 86400;
  if (in_day < 0) {
    in_day += 86400;
    days -= 1;
  }
  base::CivilDate date = base::civil_from_days(days);
  return fmt::format("{:04}-{:02}-{:02}T{:02}-{:02}-{:02}.{:03}", date.year, date.month, date.day,
                     in_day / 3600, in_day / 60 % 60, in_day % 60, millis);
}

bool is_version_file_name(std::string_view name) {
  if (!base::is_valid_utf8(name) || !ends_with(name, kVersionExtension)) return false;
  if (!parse_stamp(name)) return false;
  std::string_view rest = name.substr(kStampLength);
  if (rest == kVersionExtension) return true;
  // Otherwise "." + digits + ".md"; a dot directly followed by ".md" is no fraction.
  if (rest.size() <= 1 + kVersionExtension.size() || rest.front() != '.') return false;
  // For ".089.md" the size is 7, so 7 - 1 - 3 = 3 characters remain: "089".
  std::string_view fraction = rest.substr(1, rest.size() - 1 - kVersionExtension.size());
  for (char c : fraction) {
    if (!is_digit(c)) return false;
  }
  return true;
}

std::string version_identifier(std::string_view file_name) {
  std::string base = base::to_valid_utf8_lossy(
      ends_with(file_name, kVersionExtension)
          ? file_name.substr(0, file_name.size() - kVersionExtension.size())
          : file_name);
  if (!has_stamp_separators(base)) return base;
  base[13] = ':';
  base[16] = ':';
  base += 'Z';
  return base;
}

std::string version_file_name(std::string_view timestamp) {
  std::string_view t = timestamp;
  if (!t.empty() && t.back() == 'Z') t.remove_suffix(1);
  if (t.size() >= 17 && t[10] == 'T' && t[13] == ':' && t[16] == ':') {
    std::string name(t);
    name[13] = '-';
    name[16] = '-';
    return name + std::string(kVersionExtension);
  }
  // Falls back to the untouched argument, so a "Z" at the end of a text without the colons stays
  // in the name.
  return std::string(timestamp) + std::string(kVersionExtension);
}

std::optional<int64_t> stamp_seconds(std::string_view name) {
  if (!base::is_valid_utf8(name) || !ends_with(name, kVersionExtension)) return std::nullopt;
  // "2025-03-04T05-06-07-notes.md" passes here although is_version_file_name refuses it; the
  // digits and the date itself are left to parse_rfc3339.
  if (name.size() < kStampLength || !has_stamp_separators(name)) return std::nullopt;
  std::string rfc(name.substr(0, kStampLength));
  rfc[13] = ':';
  rfc[16] = ':';
  rfc += 'Z';
  Result<base::Instant> parsed = base::parse_rfc3339(rfc);
  if (!parsed.ok()) return std::nullopt;
  return parsed->seconds;
}

}  // namespace orvelle::history
