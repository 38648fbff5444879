#pragma once
// Copying a file we were asked to read without letting a link swapped in after the checks lead
// the read elsewhere: the source is opened without following links and judged by what was
// opened, and the copy is created exclusively, so nothing that already exists is replaced.

#include <filesystem>
#include <string>

#include "base/result.h"

namespace orvelle::imports {

inline constexpr std::string_view kSourceChanged =
    "An attachment changed while importing. Retry the import.";

// Opens `source` read-only with O_NOFOLLOW and checks that what was opened is a regular file;
// "Attachment reference must point to a file" otherwise. The fd is owned by the caller.
[[nodiscard]] Result<int> open_regular_file(const std::filesystem::path& source);

// Copies all bytes of the open `source_fd` to the open `target_fd` and flushes the target.
// Fails with kSourceChanged when the source's size or last-write time moved during the copy or
// the byte count differs from the size first seen.
[[nodiscard]] Status copy_open_file(int source_fd, int target_fd);

// Creates `path` exclusively (O_CREAT|O_EXCL|O_NOFOLLOW) for writing; the errno text on
// failure, with the errno kept so "already exists" can be told apart.
struct CreatedFile {
  int fd = -1;
  int error = 0;
  std::string message;
};
CreatedFile create_new_file(const std::filesystem::path& path);

}  // namespace orvelle::imports
