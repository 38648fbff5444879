#pragma once
// One note file turned into what the index stores for it. Reading takes the stamp of the open
// file twice, before and after the read, so a note rewritten mid-read is never stored with a
// stamp that does not belong to its text.

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace orvelle::search {

// Modification time (seconds and nanoseconds of the distance to 1970, both negative before it)
// and length; the refresh compares it with the file to skip unchanged notes.
struct NoteStamp {
  int64_t seconds = 0;
  int64_t nanos = 0;
  uint64_t size = 0;
  bool operator==(const NoteStamp&) const = default;
};

// The stamp of a stat result.
NoteStamp stamp_from_stat(const struct stat& info);

// The stamp of the file at `path` (links followed); none when nothing exists there. Errors carry
// the system's text.
[[nodiscard]] Result<std::optional<NoteStamp>> read_note_stamp(const std::string& path);

// What one document holds: the path text exactly as given, the parsed title, the body after
// the frontmatter, the tags joined by single spaces, and the stamp read with the text.
struct NoteDocument {
  std::string path;
  std::string title;
  std::string body;
  std::string tags;
  NoteStamp stamp;
};

// Error of a note rewritten while it was read.
inline constexpr std::string_view kNoteChangedWhileIndexing = "Note changed while being indexed";

// Reads the note at `path`: none when the file does not exist, an error for any other read
// failure or when the stamp moved during the read. Bytes that are not UTF-8 become U+FFFD.
[[nodiscard]] Result<std::optional<NoteDocument>> build_note_document(const std::string& path);

}  // namespace orvelle::search
