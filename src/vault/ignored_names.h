#pragma once
// Vault walks skip dot entries and the attachment folders other tools create, so their Markdown
// files never show up as notes.

#include <filesystem>
#include <string_view>

namespace orvelle::vault {

// True for a name the walks skip: one starting with "." or exactly one of "_res", "assets",
// "_assets", "_resources", "_attachments", "node_modules" (case-sensitive).
bool is_ignored_name(std::string_view name);

// `is_ignored_name` of the path's last component; false when it has none, when it is not valid
// UTF-8, or when it is empty.
bool is_ignored_entry_name(const std::filesystem::path& path);

}  // namespace orvelle::vault
