#pragma once
// The record of a vault's last successful sync, kept in its hidden folder and never synced.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace orvelle::sync {

inline constexpr std::string_view kSyncStateName = "sync_state.json";

// "Local file error: cannot <action> \"<path>\": <cause>", the text of every local failure of a
// sync.
std::string local_file_error(std::string_view action, const std::filesystem::path& path,
                             std::string_view cause);

// Forgets the record, so the next sync compares both sides by content and deletes nothing on
// the strength of the old record. A missing file is success.
[[nodiscard]] Status reset_sync_state(const std::filesystem::path& vault);

}  // namespace orvelle::sync
