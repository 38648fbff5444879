#pragma once
// Daily notes: one note per calendar day at "Daily/YYYY-MM-DD.md", titled by the user's title
// format and started from the vault's template. The file name ties a day to its note; an
// existing daily note is returned as it is and never rewritten.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/time.h"
#include "records/note.h"

namespace orvelle::daily {

// A text that is no "%Y-%m-%d" calendar date starts with this.
inline constexpr std::string_view kInvalidDatePrefix = "Invalid date: ";

// The date of a "YYYY-MM-DD" text, or "Invalid date: {why}".
[[nodiscard]] Result<base::CivilDate> parse_date_text(std::string_view text);

// "YYYY-MM-DD" (the year with at least four digits).
std::string date_text(const base::CivilDate& date);

// Today in the local time zone.
base::CivilDate local_today();

// The title for `date` under the `daily_title_format` setting ("us", "eu", "long", "iso", or
// anything else for the month name of `language_tag` with a two-digit day).
std::string daily_title(const base::CivilDate& date, std::string_view title_format,
                        std::string_view language_tag);

struct DailyNoteRequest {
  std::filesystem::path vault;
  std::optional<std::string> date;  // none: today
  std::string title_format;
  std::string language_tag;  // the first preferred interface language, "en-US" when none
  base::CivilDate today{};
};

// The row of the day's note, created first when there is none. Never replaces a file: one that
// appears while the note is written wins and is returned.
[[nodiscard]] Result<records::NoteListItem> create_daily_note(const DailyNoteRequest& request);

}  // namespace orvelle::daily
