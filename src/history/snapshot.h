#pragma once
// The automatic version taken when the application replaces a note's text: by a save and by the
// link rewrite that follows a rename or move. It keeps the text from before the change, at most
// once per note in any 300 seconds, so a session of autosaves leaves one version per five
// minutes rather than one per keystroke pause.
//
// Callers (both hold the vault's write lock and pass the settings' `max_versions_per_note`):
//   save_note, after the store wrote the file (not for an unchanged note or a failed save),
//     with the id the note carries after the save and the raw text from before it;
//   the link rewrite after a rename or move, for each rewritten note whose text before the
//     rewrite has a non-empty frontmatter `id`, with that id and that text, before the note
//     windows are told.
// The vault commands reach it through commands::snapshot_note_version (version_snapshots.h),
// whose keeper register_history_commands installs; code outside the commands calls it directly.

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "history/clock.h"

namespace orvelle::history {

class VersionBatch;

// Versions younger than this many whole seconds suppress the next automatic one.
inline constexpr int64_t kMinSnapshotAgeSeconds = 300;

inline constexpr std::string_view kSkippingInvalidId =
    "Skipping history snapshot with an invalid note ID";

// Stores `previous_text` as a new version of the note `note_id` unless its newest version is
// at most 299 whole seconds old (or lies in the future), then prunes to `max_versions_per_note`
// (0 keeps all). With a `batch`, the version is named, pruned and made durable by its flush.
// Never fails its caller: an invalid id or a history level that is no real folder is logged as
// a warning (app_lib::history); a failed write prints one line to standard error.
void snapshot_note_version(const std::filesystem::path& vault, std::string_view note_id,
                           std::string_view previous_text, uint32_t max_versions_per_note,
                           const Clock& clock = system_now, VersionBatch* batch = nullptr);

}  // namespace orvelle::history
