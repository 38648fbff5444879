#pragma once
// The rule every name inside a backup archive obeys, checked when writing and when restoring,
// so an archive can never name a file outside the folder it is unpacked into.

#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace orvelle::backup {

inline constexpr size_t kMaxEntryPathBytes = 4096;
inline constexpr size_t kMaxEntrySegments = 64;

// The relative path an entry name denotes (a final "/" marks a folder and is dropped), or
// "Invalid backup entry path: <name>" / "Unsafe backup entry path: <name>". A ":" is a plain
// character on Linux and passes; "\" and NUL never do.
[[nodiscard]] Result<std::filesystem::path> check_backup_entry_name(std::string_view name);

}  // namespace orvelle::backup
