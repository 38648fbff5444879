#pragma once
// Month names for the localized daily-note title. The table is a copy of the POSIX locale data
// (LC_TIME "mon") of one locale per language, so titles read the same on every machine whatever
// locales it has installed; a test checks it against the system's locale data.

#include <array>
#include <span>
#include <string_view>

namespace orvelle::daily {

// One language's row: its two-letter code, the locale the names come from, January to December.
struct MonthNameRow {
  std::string_view code;
  std::string_view locale;
  std::array<std::string_view, 12> months;
};

// Every language with names of its own; any other language uses English.
std::span<const MonthNameRow> month_name_rows();

// The twelve month names for a language tag such as "de-DE", "pt_BR.UTF-8" or "sr-Latn-RS":
// the part before the first "-", "_" or "." picks the row when it is exactly two bytes long.
const std::array<std::string_view, 12>& month_names_for(std::string_view language_tag);

}  // namespace orvelle::daily
