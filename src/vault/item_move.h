#pragma once
// Renames, moves and restores are single file-system moves that never replace what sits at the
// destination. A change of letter case only needs care: on a case-insensitive mount the new
// name already "exists" (it is the item itself), so the move goes through a temporary name.

#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace orvelle::vault {

// Moves a file or folder to `destination` without replacing anything there. Nothing happens
// when both name the same directory entry; a destination that is the item itself under
// another letter case (a case-insensitive file system) is reached through a temporary
// ".orvelle-rename-<uuid>" name in the same folder. Errors are the system's texts, "Item has
// no parent directory", or "{}; item remains at {}: {}" when the item could not be put back.
[[nodiscard]] Status move_vault_item(const std::filesystem::path& source,
                                     const std::filesystem::path& destination);

// The two-step move through ".orvelle-rename-<uuid>" in the source's folder, with its own
// rollback; move_vault_item uses it for case-only renames on case-insensitive mounts.
[[nodiscard]] Status move_through_temporary(const std::filesystem::path& source,
                                            const std::filesystem::path& destination);

// True when `destination` is `source` itself reached by a spelling that differs only in letter
// case: the same file (device and inode) in the same folder, names equal when lower-cased, and
// the folder holds no entry spelled exactly like the destination (which rules out hard links
// on case-sensitive file systems).
bool is_case_only_alias(const std::filesystem::path& source,
                        const std::filesystem::path& destination);

// True when both paths lead to one directory entry: the same folder (by device and inode) and
// the same name, however the paths are written ("a/./b", "a//b").
bool is_same_entry(const std::filesystem::path& a, const std::filesystem::path& b);

// True for the error text of a no-replace move or exclusive create whose target already exists.
bool is_already_exists(std::string_view error_text);

}  // namespace orvelle::vault
