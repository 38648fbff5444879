/*
 * Finds or creates the note for one day in the vault's daily folder. The file name is the
 * year-month-day form of the date, whatever title format or language is set, so a day keeps one
 * path when those settings change. A new note is written in full to a temporary file and then
 * renamed without replacing, so readers do not meet half a note, and one that appeared meanwhile
 * is answered instead.
 */
#include "daily/daily_note.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <ctime>

#include "base/fs.h"
#include "base/random.h"
#include "base/uuid.h"
#include "daily/daily_template.h"
#include "daily/month_names.h"
#include "vault/frontmatter.h"
#include "vault/note_rows.h"
#include "vault/paths.h"

namespace orvelle::daily {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kFolderName = "Daily";
// Temporary names drawn before giving up on a folder that answers "exists" to every one.
constexpr int kMaxTemporaryNames = 100;

// Compares against the ASCII range, so neither the locale nor a negative char matters, as they
// would with std::isdigit.
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Reads 1 to `max` ASCII digits at `pos`.
std::optional<int64_t> read_number(std::string_view text, size_t& pos, size_t max) {
  // `pos` stops behind the last digit taken and the rest is left to the caller: with max 2, "123"
  // gives 12 and `pos` rests on the 3. The 9 digits allowed for years are far from overflowing.
  size_t start = pos;
  int64_t value = 0;
  while (pos < text.size() && is_digit(text[pos]) && pos - start < max) {
    value = value * 10 + (text[pos] - '0');
    ++pos;
  }
  if (pos == start) return std::nullopt;
  return value;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    // Resumes behind the inserted text, so a `to` that contains `from` cannot loop. `from` must
    // not be empty, or find would match without end.
    pos += to.size();
  }
}

std::string body_from_template(std::string_view content, std::string_view date,
                               std::string_view title) {
  std::string body(content);
  // The date goes in first, so a "{{date}}" inside the title stays as plain text.
  replace_all(body, "{{date}}", date);
  replace_all(body, "{{title}}", title);
  return body;
}

// Recognises the error by its text, so it works only while the calls it judges report EEXIST as
// bare system_error_text.
bool is_exists_error(const Status& status) {
  return !status.ok() && status.error() == base::system_error_text(EEXIST);
}

records::NoteListItem new_item(const fs::path& path, const fs::path& vault,
                               records::NoteMeta meta) {
  records::NoteListItem item;
  item.path = vault::path_text(path);
  item.relative_path = vault::relative_path_text(path, vault);
  item.meta = std::move(meta);
  return item;
}

// What is already at the daily note's path: refused when it is a link or no note, else its row.
Result<records::NoteListItem> existing_note(const fs::path& path, const fs::path& vault) {
  struct stat st {};
  // lstat looks at the link itself, so a symlink is refused even if its target is a proper note.
  if (::lstat(path.c_str(), &st) != 0) return make_error(base::system_error_text(errno));
  if (S_ISLNK(st.st_mode)) return make_error("Daily note destination is a symlink");
  ORV_TRY(vault::validate_note_path(vault, path));
  return vault::note_list_item_for_path(path, vault);
}

// Writes `text` to a fresh ".orvelle-daily-XXXXXX" file in `folder`.
Result<fs::path> write_temporary(const fs::path& folder, std::string_view text) {
  for (int attempt = 0; attempt < kMaxTemporaryNames; ++attempt) {
    // In the note's own folder, so the later rename stays within one directory.
    fs::path candidate = folder / (".orvelle-daily-" + base::random_alphanumeric(6));
    Status created = base::create_exclusive(candidate, text);
    if (created.ok()) return candidate;
    // A new name helps only when the drawn one is taken; another error, such as a full disk, ends
    // the loop at once.
    if (!is_exists_error(created)) return created.take_error();
  }
  return make_error(base::system_error_text(EEXIST));
}

}  // namespace

// Padding is not required: "2024-3-7" gives the same date as "2024-03-07".
Result<base::CivilDate> parse_date_text(std::string_view text) {
  size_t pos = 0;
  auto invalid = [&](std::string_view why) {
    return make_error(std::string(kInvalidDatePrefix) + std::string(why));
  };
  // A tenth digit would stand where the '-' belongs and is refused as an invalid character.
  auto year = read_number(text, pos, 9);
  if (!year || pos >= text.size() || text[pos] != '-') {
    return invalid(pos >= text.size() ? "premature end of input"
                                      : "input contains invalid characters");
  }
  ++pos;
  auto month = read_number(text, pos, 2);
  if (!month || pos >= text.size() || text[pos] != '-') {
    return invalid(pos >= text.size() ? "premature end of input"
                                      : "input contains invalid characters");
  }
  ++pos;
  auto day = read_number(text, pos, 2);
  if (!day)
    return invalid(pos >= text.size() ? "premature end of input"
                                      : "input contains invalid characters");
  // A third day digit ends up here: "2024-01-015" reads day 1 and leaves the 5.
  if (pos != text.size()) return invalid("trailing input");
  if (*month < 1 || *month > 12 || *day < 1) return invalid("input is out of range");
  const auto m = static_cast<unsigned>(*month);
  const auto d = static_cast<unsigned>(*day);
  // A day past the month's end does not survive the trip through the day count.
  base::CivilDate back = base::civil_from_days(base::days_from_civil(*year, m, d));
  // For example, 2023-02-29 comes back as 2023-03-01 and is refused, while 2024-02-29 comes back
  // unchanged.
  if (back.year != *year || back.month != m || back.day != d)
    return invalid("input is out of range");
  return base::CivilDate{*year, m, d};
}

std::string date_text(const base::CivilDate& date) {
  return fmt::format("{:04}-{:02}-{:02}", date.year, date.month, date.day);
}

base::CivilDate local_today() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  // tm counts years from 1900 and months from 0: tm_year 124 and tm_mon 2 give 2024 and 3.
  return base::CivilDate{local.tm_year + 1900, static_cast<unsigned>(local.tm_mon + 1),
                         static_cast<unsigned>(local.tm_mday)};
}

std::string daily_title(const base::CivilDate& date, std::string_view title_format,
                        std::string_view language_tag) {
  if (title_format == "us")
    return fmt::format("{:02}/{:02}/{:04}", date.month, date.day, date.year);
  if (title_format == "eu")
    return fmt::format("{:02}/{:02}/{:04}", date.day, date.month, date.year);
  if (title_format == "iso") return date_text(date);
  // Ignores the language tag and leaves the day unpadded, 7 rather than 07. A format not named
  // here falls through to the last line; both need a month from 1 to 12 for the index.
  if (title_format == "long") {
    return fmt::format("{} {}, {:04}", month_names_for("en")[date.month - 1], date.day, date.year);
  }
  return fmt::format("{} {:02}, {:04}", month_names_for(language_tag)[date.month - 1], date.day,
                     date.year);
}

Result<records::NoteListItem> create_daily_note(const DailyNoteRequest& request) {
  base::CivilDate date = request.today;
  if (request.date) {
    ORV_ASSIGN(date, parse_date_text(*request.date));
  }
  const std::string stem = date_text(date);
  const std::string title = daily_title(date, request.title_format, request.language_tag);

  const fs::path folder = request.vault / kFolderName;
  // EEXIST says only that the name is taken, by a folder or by something else, so the path still
  // goes through resolve_vault_directory.
  if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) {
    return make_error(base::system_error_text(errno));
  }
  ORV_TRY(vault::resolve_vault_directory(request.vault, folder));
  const fs::path path = folder / (stem + ".md");

  struct stat st {};
  // lstat also finds a dangling link, which existing_note then refuses.
  if (::lstat(path.c_str(), &st) == 0) return existing_note(path, request.vault);

  const base::Instant now = base::now();
  records::NoteMeta meta;
  meta.id = base::uuid_v4();
  meta.title = title;
  meta.tags = {"daily"};
  meta.pinned = false;
  meta.created = now;
  meta.modified = now;

  ORV_ASSIGN(std::optional<std::string> template_text, load_daily_template(request.vault));
  std::string body = "\n";
  if (template_text && is_daily_template_enabled(*template_text)) {
    body = body_from_template(strip_template_frontmatter(*template_text), stem, title);
  }
  const std::string text = vault::write_fresh_frontmatter(meta) + body;

  // The template is loaded and the text complete by now, so an error there leaves no temporary
  // file behind.
  ORV_ASSIGN(fs::path temporary, write_temporary(folder, text));
  // Fails with EEXIST if the path was taken since the lstat above. Success uses up the temporary
  // name, so only the failure path unlinks it.
  Status moved = base::rename_no_replace(temporary, path);
  if (moved.ok()) return new_item(path, request.vault, std::move(meta));
  ::unlink(temporary.c_str());
  // Another program made the note meanwhile: its file wins.
  if (is_exists_error(moved)) return existing_note(path, request.vault);
  return moved.take_error();
}

}  // namespace orvelle::daily
