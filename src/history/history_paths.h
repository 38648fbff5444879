#pragma once
// Where a note's versions live: <vault>/.orvelle/history/<note id>/. The note id and the version
// timestamp reach this code from the interface and from note frontmatter (synced or imported
// notes), so both are checked to be one plain file name before they are joined to a path, and
// no level of the history may be a link that leads the writes elsewhere.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace orvelle::history {

inline constexpr std::string_view kHiddenFolderName = ".orvelle";
inline constexpr std::string_view kHistoryFolderName = "history";

inline constexpr std::string_view kNoteIdLabel = "note ID";
inline constexpr std::string_view kTimestampLabel = "version timestamp";
inline constexpr std::string_view kNotRealFolder = "Version history folder is not a real folder";

// Names longer than this cannot be a file name on the file systems vaults live on.
inline constexpr size_t kMaxNameBytes = 255;

// "Invalid note ID", "Invalid version timestamp".
std::string invalid_name_error(std::string_view label);

// `text` as one plain file name: non-empty, no "/" or "\" except trailing "/" (dropped), no
// drive prefix ("C:"), not "." or "..", no NUL or other control character, at most
// kMaxNameBytes bytes. Otherwise invalid_name_error(label).
[[nodiscard]] Result<std::string> plain_name(std::string_view text, std::string_view label);

// `<vault>/.orvelle/history`.
std::filesystem::path history_root(const std::filesystem::path& vault);

// The note's history folder. Fails with the invalid note-id error, or kNotRealFolder when
// `.orvelle`, `history` or the note folder exists as anything but a real folder (a file or a
// symbolic link). Creates nothing.
[[nodiscard]] Result<std::filesystem::path> note_history_dir(const std::filesystem::path& vault,
                                                             std::string_view note_id);

}  // namespace orvelle::history
