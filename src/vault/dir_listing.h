#pragma once
// Vault walks must skip what they cannot read instead of stopping, and take an entry's kind from
// the listing itself (no extra stat per entry), which std::filesystem's iterators do not allow.

#include <filesystem>
#include <string>
#include <vector>

#include "base/result.h"

namespace orvelle::vault {

// What a directory entry is, without following a symbolic link.
enum class EntryKind { File, Directory, Symlink, Other };

// One entry of a folder listing.
struct DirEntry {
  std::string name;
  EntryKind kind;
};

// The entries of `folder` in the order the file system reports them ("." and ".." left out).
// Entries whose kind cannot be read are skipped. Fails with the system's text when the folder
// cannot be opened.
[[nodiscard]] Result<std::vector<DirEntry>> list_directory(const std::filesystem::path& folder);

// True when `path` is a regular file once links are followed.
bool is_regular_file_followed(const std::filesystem::path& path);

// True when `path` is a folder once links are followed.
bool is_directory_followed(const std::filesystem::path& path);

}  // namespace orvelle::vault
