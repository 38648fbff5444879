#include "history/snapshot.h"

#include <fmt/format.h>

#include <cstdio>
#include <optional>
#include <system_error>

#include "base/log.h"
#include "history/history_paths.h"
#include "history/version_name.h"
#include "history/version_store.h"

namespace orvelle::history {

namespace fs = std::filesystem;

namespace {

// The whole second of the newest entry that counts for the age rule; nothing when the folder
// is missing, cannot be listed or holds none. Reads names only, never a file.
std::optional<int64_t> newest_stamp(const fs::path& folder) {
  std::optional<int64_t> newest;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return newest;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::optional<int64_t> seconds = stamp_seconds(it->path().filename().string());
    if (seconds && (!newest || *seconds > *newest)) newest = seconds;
  }
  return newest;
}

}  // namespace

void snapshot_note_version(const fs::path& vault, std::string_view note_id,
                           std::string_view previous_text, uint32_t max_versions_per_note,
                           const Clock& clock, VersionBatch* batch) {
  Result<fs::path> folder = note_history_dir(vault, note_id);
  if (!folder.ok()) {
    base::logger("app_lib::history")->warn(kSkippingInvalidId);
    return;
  }
  if (std::optional<int64_t> newest = newest_stamp(*folder)) {
    // Whole seconds; a stamp in the future (clock set back) gives a negative age.
    const int64_t elapsed = clock().seconds - *newest;
    if (elapsed < kMinSnapshotAgeSeconds) return;
  }
  if (Status made = make_version_folder(*folder, batch); !made.ok()) {
    fmt::print(stderr, "Failed to create history dir: {}\n", made.error());
    return;
  }
  // A batch prunes once it has named the version.
  Status written = write_version_file(*folder, previous_text, clock, batch, max_versions_per_note);
  if (!written.ok()) {
    fmt::print(stderr, "Failed to write version snapshot: {}\n", written.error());
    return;
  }
  if (batch == nullptr && max_versions_per_note != 0) {
    Status pruned = prune_note_versions(*folder, max_versions_per_note);
    (void)pruned;  // the version is written; an old one left over is harmless
  }
}

}  // namespace orvelle::history
