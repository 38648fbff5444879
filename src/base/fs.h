#pragma once
// File primitives every subsystem shares: a note, a settings file or a credential must never be
// half-written, and a move must never silently replace what already sits at the destination.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace orvelle::base {

// Permission bits of a file this process creates. Private files (credentials, grants) are
// owner-only from the first byte on; Default follows the user's umask like any editor would.
enum class NewFileMode { Default, Private };

// Prefix of the error returned when the final rename of an atomic write fails; callers that
// show it to the user pass it through unchanged.
inline constexpr std::string_view kPersistFailedPrefix = "failed to persist temporary file: ";

// Replaces `target` with `bytes` so that readers see the old or the new content, never a mix.
// The bytes go to an exclusive temporary file ".orvelle-<purpose>-XXXXXX" beside the target,
// are flushed, take the existing target's permission bits (Default mode) and are renamed over
// the target; the folder is then flushed. Private forces 0600 even over an existing file.
// Errors: "File has no parent directory", the system's text for a failed create/write/flush,
// or kPersistFailedPrefix + the system's text for a failed rename. On failure the target is
// untouched and no temporary file remains. A symbolic link at `target` is replaced by the new
// file, not written through. Once the process's write gate is closed (the application is
// ending) it fails with kWritesClosed before touching anything.
[[nodiscard]] Status atomic_write(const std::filesystem::path& target, std::string_view bytes,
                                  std::string_view purpose,
                                  NewFileMode mode = NewFileMode::Default);

// atomic_write split in steps, for many files made durable together: every file is staged
// (written to its temporary file, permission bits taken over, closed, not flushed), one
// sync_file_system makes all of them durable, and each is then put in place by a rename; the
// folders are flushed last. One fsync per file would cost a disk round trip each.
struct StagedFile {
  std::filesystem::path target;
  std::filesystem::path temporary;
};

// Writes `bytes` to a new ".orvelle-<purpose>-XXXXXX" beside `target`; errors as atomic_write.
// On failure nothing is left behind.
[[nodiscard]] Result<StagedFile> stage_file(const std::filesystem::path& target,
                                            std::string_view bytes, std::string_view purpose);

// Flushes everything written to the file system that holds `path` (syncfs), reporting a
// write-back error of any file on it.
[[nodiscard]] Status sync_file_system(const std::filesystem::path& path);

// Renames the staged file over its target: kPersistFailedPrefix + the system's text on failure,
// and the temporary file is removed then (also once the write gate is closed: kWritesClosed).
// The folder is not flushed.
[[nodiscard]] Status put_staged_file(const StagedFile& staged);

// Removes the temporary file of a staged file that will not be put in place.
void discard_staged_file(const StagedFile& staged);

// Flushes a folder's entries (renames, creations); a failure is logged, not reported.
void fsync_folder(const std::filesystem::path& folder);

// Raises the process's soft limit of open files to its hard limit, at most `at_most`; never
// lowers it. Returns the soft limit in force afterwards.
size_t raise_open_file_limit(size_t at_most);

// Moves `from` to `to` and fails with the system's "File exists" text when `to` already exists.
// Uses renameat2(RENAME_NOREPLACE); on file systems that refuse the flag, files are moved with
// link()+unlink() (still atomic against replacing), folders with a checked rename, which leaves
// a short window in which another process creating `to` could be replaced by an empty folder.
[[nodiscard]] Status rename_no_replace(const std::filesystem::path& from,
                                       const std::filesystem::path& to);

namespace detail {
// The move rename_no_replace falls back to when the file system refuses the flag; exposed so
// the fallback is tested on file systems that accept it.
[[nodiscard]] Status rename_no_replace_fallback(const std::filesystem::path& from,
                                                const std::filesystem::path& to);
}  // namespace detail

// Reads the whole file; the error is the system's text.
[[nodiscard]] Result<std::string> read_file(const std::filesystem::path& path);

// Reads at most `max_bytes` from the start of the file (previews, magic-byte sniffing).
[[nodiscard]] Result<std::string> read_head(const std::filesystem::path& path, size_t max_bytes);

// Creates a new file with `bytes` and flushes it; fails with the system's "File exists" text
// when anything is already at `path`, so it never overwrites. A failed write removes the file.
// Refused like atomic_write once the write gate is closed.
[[nodiscard]] Status create_exclusive(const std::filesystem::path& path, std::string_view bytes,
                                      NewFileMode mode = NewFileMode::Default);

// The system's message for an errno value ("No such file or directory").
std::string system_error_text(int errnum);

}  // namespace orvelle::base
