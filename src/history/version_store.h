#pragma once
// The versions of one note: writing a version file, pruning the oldest, listing and reading.
// Every caller holds the vault's write lock, so versions of a vault are never written, listed
// and pruned at the same time within the application.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "history/clock.h"
#include "records/results.h"

namespace orvelle::history {

inline constexpr std::string_view kVersionNotFound = "Version not found";
// Prefix of the temporary file a version is written to before it gets its name.
inline constexpr std::string_view kTempPrefix = ".orvelle-history-";

// True when the path's final name is a version file name (version_name.h) and the entry, looked
// at without following links, is a regular file. Folders, links and special files named like a
// version are never listed, read or pruned.
bool is_version_file(const std::filesystem::path& path);

// The versions of one run (the snapshots of one link rewrite), made durable together. Each
// version is written to a temporary file and kept unnamed until flush(), which the caller runs
// before any note the versions keep is replaced: one flush of each file system makes the bytes
// of all of them durable, then each gets its name (and its note's oldest versions are pruned),
// then one more flush makes the names and the new folders durable. A crash before flush()
// leaves only temporary files, which the next opening of the vault sweeps. Thread-safe.
class VersionBatch {
 public:
  VersionBatch() = default;
  VersionBatch(const VersionBatch&) = delete;
  VersionBatch& operator=(const VersionBatch&) = delete;
  ~VersionBatch() { flush(); }

  // A folder that got a new entry.
  void add(const std::filesystem::path& folder);
  // A version written to `temporary` in `folder` and not flushed, to be named at `millis` (or
  // the first free millisecond after it); with `max_versions` above 0 the folder is pruned to
  // that many once it has its name.
  void stage(const std::filesystem::path& folder, std::string temporary, int64_t millis,
             uint32_t max_versions);
  // Where a flush of a file system fails, each file or folder is flushed on its own instead.
  void flush();

 private:
  struct Staged {
    std::filesystem::path folder;
    std::string temporary;
    int64_t millis = 0;
    uint32_t max_versions = 0;
  };
  std::mutex mutex_;
  std::set<std::filesystem::path> folders_;
  std::vector<Staged> staged_;
};

// What was flushed to make versions durable, as tests see it.
enum class VersionFlush { File, Folder, FileSystem };
using VersionFlushObserver =
    std::function<void(VersionFlush what, const std::filesystem::path& path)>;
// Replaces the observer (an empty function removes it).
void observe_version_flushes(VersionFlushObserver observer);

// Creates the missing levels of `note_folder`; the folders that got a new entry are flushed now,
// or by `batch`.
[[nodiscard]] Status make_version_folder(const std::filesystem::path& note_folder,
                                         VersionBatch* batch = nullptr);

// Writes `text` as a new version into the existing `note_folder`: a flushed temporary file,
// then a move without replacing to the current UTC stamp, stepping 1 ms on until a name is
// free, then the folder is flushed. With a `batch` the file is written unflushed and the batch
// names it (and prunes to `max_versions`) when it flushes. No temporary file remains after a
// failure. Errors are the system's texts.
[[nodiscard]] Status write_version_file(const std::filesystem::path& note_folder,
                                        std::string_view text, const Clock& clock = system_now,
                                        VersionBatch* batch = nullptr, uint32_t max_versions = 0);

// Deletes the oldest version files while more than `max_versions` remain. A folder that cannot
// be listed is an error; a file that cannot be deleted is passed over.
[[nodiscard]] Status prune_note_versions(const std::filesystem::path& note_folder,
                                         uint32_t max_versions);

// The note's versions, newest first; empty when the note has none yet.
[[nodiscard]] Result<std::vector<records::VersionInfo>> get_note_versions(
    const std::filesystem::path& vault, std::string_view note_id);

// The text of the version `timestamp` names (identifier or file-name form). Errors: the
// invalid-name texts, kNotRealFolder, kVersionNotFound, or kVersionNotFound + ": " + the cause
// for a file that cannot be read or is not UTF-8.
[[nodiscard]] Result<std::string> get_note_version_content(const std::filesystem::path& vault,
                                                           std::string_view note_id,
                                                           std::string_view timestamp);

// An explicit version the user asked for: always written, whatever the age of the newest one,
// then the oldest are pruned down to `max_versions` (0 keeps all). A pruning failure is
// returned although the new version stays.
[[nodiscard]] Status create_version(const std::filesystem::path& vault, std::string_view note_id,
                                    std::string_view text, uint32_t max_versions,
                                    const Clock& clock = system_now);

}  // namespace orvelle::history
