/*
 * Writes and reads the file names that mark backup archives. archive_file_name() formats an
 * instant, a vault identity and a uuid into the long form; parse_archive_name() takes that apart
 * again and also accepts a short form that ends after the timestamp. Parsing relies on fixed
 * widths and gives up at the first mismatch. backup_vault_identity() supplies the hash that ties a
 * name to a folder.
 */
#include "backup/archive_name.h"

#include <fmt/format.h>

#include <system_error>

#include "base/hash.h"
#include "base/utf8.h"

namespace orvelle::backup {

namespace fs = std::filesystem;

namespace {

constexpr size_t kTimestampLength = 19;
constexpr size_t kIdentityLength = 64;

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool all_hex(std::string_view text) {
  for (char c : text) {
    if (!is_hex(c)) return false;
  }
  return true;
}

// Takes plain ASCII digits, with no sign or space. Callers pass two or four characters, so the
// value cannot overflow.
std::optional<unsigned> digits(std::string_view text) {
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value;
}

bool is_leap(int64_t year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// The month must be 1 to 12, since it indexes the table. February has 29 days in 2000 and 2024 but
// 28 in 1900.
unsigned days_in_month(int64_t year, unsigned month) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap(year) ? 29 : kDays[month - 1];
}

// "%Y-%m-%dT%H-%M-%S" exactly, a real date and time of day.
std::optional<base::Instant> parse_timestamp(std::string_view t) {
  if (t.size() != kTimestampLength || t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != '-' ||
      t[16] != '-') {
    return std::nullopt;
  }
  auto year = digits(t.substr(0, 4));
  auto month = digits(t.substr(5, 2));
  auto day = digits(t.substr(8, 2));
  auto hour = digits(t.substr(11, 2));
  auto minute = digits(t.substr(14, 2));
  auto second = digits(t.substr(17, 2));
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  // The month is tested first because days_in_month() would read outside its table for 00 or 13.
  if (*month < 1 || *month > 12 || *day < 1 || *day > days_in_month(*year, *month)) {
    return std::nullopt;
  }
  if (*hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
  int64_t days = base::days_from_civil(*year, *month, *day);
  return base::Instant{days * 86400 + *hour * 3600 + *minute * 60 + *second, 0};
}

// Plain 32 digits, hyphenated 8-4-4-4-12, or hyphenated in braces; either case.
bool is_uuid_text(std::string_view text) {
  if (text.size() == 32) return all_hex(text);
  // The braces are stripped and the remaining 36 characters go through the hyphenated check.
  // Braces around 32 plain digits make 34 characters and fail.
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
    text = text.substr(1, 36);
  }
  if (text.size() != 36) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen_place ? text[i] != '-' : !is_hex(text[i])) return false;
  }
  return true;
}

}  // namespace

std::string archive_file_name(base::Instant created, std::string_view identity,
                              std::string_view uuid) {
  // Rounds down for times before 1970 too, where plain division would round towards zero. For -1
  // second, (-1 - 86399) / 86400 is day -1, which leaves 86399 seconds in the day, or 23-59-59.
  int64_t days = created.seconds >= 0 ? created.seconds / 86400 : (created.seconds - 86399) / 86400;
  int64_t in_day = created.seconds - days * 86400;
  base::CivilDate date = base::civil_from_days(days);
  return fmt::format("{}{:04}-{:02}-{:02}T{:02}-{:02}-{:02}-{}-{}{}", kArchivePrefix, date.year,
                     date.month, date.day, in_day / 3600, in_day / 60 % 60, in_day % 60, identity,
                     uuid, kArchiveSuffix);
}

// Looser than parse_archive_name(): "orvelle-backup-.zip" passes here although it has no
// timestamp.
bool is_backup_archive_name(const fs::path& path) {
  fs::path name = path.filename();
  if (name.empty()) return false;
  std::string text = base::to_valid_utf8_lossy(name.native());
  return text.starts_with(kArchivePrefix) && text.ends_with(kArchiveSuffix);
}

std::optional<ParsedArchiveName> parse_archive_name(std::string_view name) {
  if (!name.starts_with(kArchivePrefix) || !name.ends_with(kArchiveSuffix) ||
      name.size() < kArchivePrefix.size() + 4) {
    return std::nullopt;
  }
  std::string_view middle = name.substr(
      kArchivePrefix.size(), name.size() - kArchivePrefix.size() - kArchiveSuffix.size());
  if (middle.size() < kTimestampLength) return std::nullopt;
  std::optional<base::Instant> created = parse_timestamp(middle.substr(0, kTimestampLength));
  if (!created) return std::nullopt;
  if (middle.size() == kTimestampLength) return ParsedArchiveName{*created, std::nullopt};

  std::string_view rest = middle.substr(kTimestampLength);
  if (rest.front() != '-') return std::nullopt;
  rest.remove_prefix(1);
  // The size must exceed 64 before index 64 is read, where the hyphen in front of the uuid has to
  // stand.
  if (rest.size() <= kIdentityLength || rest[kIdentityLength] != '-') return std::nullopt;
  std::string_view identity = rest.substr(0, kIdentityLength);
  if (!all_hex(identity) || !is_uuid_text(rest.substr(kIdentityLength + 1))) return std::nullopt;
  return ParsedArchiveName{*created, std::string(identity)};
}

Result<std::string> backup_vault_identity(const fs::path& vault) {
  std::error_code ec;
  // canonical() resolves links and needs the folder to exist, so two routes to one folder hash
  // alike and a missing vault is an error.
  fs::path canonical = fs::canonical(vault, ec);
  if (ec) return make_error(ec.message());
  return base::sha256_hex(canonical.native());
}

}  // namespace orvelle::backup
