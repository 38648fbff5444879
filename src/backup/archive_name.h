#pragma once
// Names of backup archives and the vault identity they carry. Archives of every vault share one
// folder, so the name alone tells whose archive a file is and when it was written.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/time.h"

namespace orvelle::backup {

inline constexpr std::string_view kArchivePrefix = "orvelle-backup-";
inline constexpr std::string_view kArchiveSuffix = ".zip";

// "orvelle-backup-<UTC %Y-%m-%dT%H-%M-%S>-<identity>-<uuid>.zip".
std::string archive_file_name(base::Instant created, std::string_view identity,
                              std::string_view uuid);

// The loose test the writer uses to keep archives out of archives: the final name begins with
// the prefix and ends with ".zip"; false when the path has no final name.
bool is_backup_archive_name(const std::filesystem::path& path);

// What the listing reads from a name.
struct ParsedArchiveName {
  base::Instant created;                // the name's timestamp, UTC
  std::optional<std::string> identity;  // long form only, as written (either case)
};

// Parses the short or long archive name form strictly; nothing for any other name.
std::optional<ParsedArchiveName> parse_archive_name(std::string_view file_name);

// SHA-256 (lowercase hex) of the canonical vault path: the same folder gives the same identity
// whatever it is called. Error: the system's text when canonicalisation fails.
[[nodiscard]] Result<std::string> backup_vault_identity(const std::filesystem::path& vault);

}  // namespace orvelle::backup
