#pragma once
// Names of version files and the identifiers the interface uses for them. A version file is
// named after the UTC moment it was written, "2025-03-04T05-06-07.089.md" (hyphens inside the
// time, because ":" cannot appear in file names everywhere a vault may be synced to); the
// interface sees it as "2025-03-04T05:06:07.089Z".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvelle::history {

inline constexpr std::string_view kVersionExtension = ".md";

// "YYYY-MM-DDTHH-MM-SS.mmm" for a moment in milliseconds since the epoch (UTC), without ".md".
std::string version_stamp(int64_t unix_millis);

// True when `name` is valid UTF-8 and reads as a stamp ("YYYY-MM-DDTHH-MM-SS" naming a real
// date and time) followed by ".md" or by "." plus one or more digits and ".md".
bool is_version_file_name(std::string_view name);

// The identifier of a version file name: ".md" dropped, the hyphens after the hour and the
// minute turned into ":" and "Z" appended. A name that is not shaped like a stamp is returned
// without ".md" and otherwise unchanged; invalid UTF-8 is replaced.
std::string version_identifier(std::string_view file_name);

// The file name an identifier names, the inverse of version_identifier. The file-name form
// ("2025-03-04T05-06-07.089") and an identifier without its "Z" are accepted as well.
std::string version_file_name(std::string_view timestamp);

// The whole UTC second the name of a folder entry stands for, for the minimum-age rule: any
// UTF-8 name ending in ".md" whose first 19 characters read as a stamp counts, including names
// that are no version file. Empty when the name does not count.
std::optional<int64_t> stamp_seconds(std::string_view name);

}  // namespace orvelle::history
