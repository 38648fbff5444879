#pragma once
// The vault's daily-note template, read only to learn whether a backup carries one and to refuse
// one that a restore would refuse too.

#include <filesystem>
#include <optional>
#include <string>

#include "base/result.h"

namespace orvelle::backup {

inline constexpr size_t kMaxDailyTemplateBytes = 262144;

// The text of ".orvelle/daily-template.md", nothing when the file does not exist, or the
// template's error text (not a folder, a link, unreadable, over 256 KiB, not UTF-8).
[[nodiscard]] Result<std::optional<std::string>> load_daily_template(
    const std::filesystem::path& vault);

}  // namespace orvelle::backup
