#pragma once
// Vault walks must skip what they cannot read instead of stopping, and take an entry's kind from
// the listing itself (no extra stat per entry), which std::filesystem's iterators do not allow.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/time.h"

namespace orvelle::vault {

// What a directory entry is, without following a symbolic link.
enum class EntryKind { File, Directory, Symlink, Other };

// What the file system says of a file's version: a write changes its change time at least.
struct FileStamp {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t size = 0;
  base::Instant modified;
  base::Instant changed;
  bool operator==(const FileStamp&) const = default;
};

// The stamp of `file`, links followed; nothing when it cannot be read.
std::optional<FileStamp> file_stamp(const std::filesystem::path& file);

// The stamp of the file open at `fd`: file_stamp of its path, without looking the path up.
std::optional<FileStamp> open_file_stamp(int fd);

// One entry of a folder listing.
struct DirEntry {
  std::string name;
  EntryKind kind;
  std::optional<FileStamp> stamp;  // only when asked for, and readable
};

// Which regular files of a listing get their stamp.
using StampWanted = std::function<bool(std::string_view name)>;

// The entries of `folder` in the order the file system reports them ("." and ".." left out).
// Entries whose kind cannot be read are skipped. Fails with the system's text when the folder
// cannot be opened. Regular files for which `stamp` says so get their stamp, read relative to
// the open folder: cheaper than a stat of each full path afterwards, which walks it again.
[[nodiscard]] Result<std::vector<DirEntry>> list_directory(const std::filesystem::path& folder,
                                                           const StampWanted& stamp = {});

// True when `path` is a regular file once links are followed.
bool is_regular_file_followed(const std::filesystem::path& path);

// True when `path` is a folder once links are followed.
bool is_directory_followed(const std::filesystem::path& path);

}  // namespace orvelle::vault
