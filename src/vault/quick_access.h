#pragma once
// Quick access is the user's ordered list of favourite notes, kept as vault-relative paths in
// the vault's hidden folder so it travels with the vault.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "records/note.h"

namespace orvelle::vault {

// `<vault>/.orvelle/quick_access.json`.
std::filesystem::path quick_access_file(const std::filesystem::path& vault);

// The stored entries in order, unchanged; an empty list when the file cannot be found. Fails
// with the reader's text when the file is not a JSON array of texts.
[[nodiscard]] Result<std::vector<std::string>> read_quick_access(
    const std::filesystem::path& vault);

// Stores `entries` as the whole list (duplicates included), atomically. Does not create a
// missing hidden folder.
[[nodiscard]] Status reorder_quick_access(const std::filesystem::path& vault,
                                          const std::vector<std::string>& entries);

// Appends `entry` unless the same text is already listed. An entry that is not a safe
// vault-relative path is refused, since rows are read from what the list names.
[[nodiscard]] Status add_quick_access(const std::filesystem::path& vault, std::string_view entry);

// Removes every entry equal to `entry` and stores the list, also when nothing was removed.
[[nodiscard]] Status remove_quick_access(const std::filesystem::path& vault,
                                         std::string_view entry);

// Rows of the listed notes in list order. Entries that name no note, or that lead outside the
// vault or into its hidden folder, are left out (and stay in the file).
[[nodiscard]] Result<std::vector<records::NoteListItem>> get_quick_access(
    const std::filesystem::path& vault);

}  // namespace orvelle::vault
