#pragma once
// Lists read only the start of each note: enough for the frontmatter block and a preview, so a
// large note costs a listing a few kilobytes.

#include <filesystem>
#include <optional>
#include <string>

#include "base/result.h"

namespace orvelle::vault {

// Bytes read past the start, or past the end of the frontmatter block.
inline constexpr size_t kHeadBytes = 2048;
// Most bytes ever read while looking for the end of the block.
inline constexpr size_t kMaxHeadBytes = 262144;

// The head of a note as text (ill-formed UTF-8 replaced): 2048 bytes, or, when the file opens
// with a "---" line, up to 2048 bytes past the line that closes the block, never more than
// 256 KiB. Fails with the system's text when the file cannot be opened or read.
[[nodiscard]] Result<std::string> read_note_head(const std::filesystem::path& file);

// The head, and with `whole_up_to` not 0 the whole text as read_utf8_file gives it when the head
// read it all or the file holds no more than `whole_up_to` bytes, and it is UTF-8: a listing
// that also wants what the rest of the note says reads it through the one open.
struct NoteHead {
  std::string text;  // as read_note_head gives it
  std::optional<std::string> whole;
};
[[nodiscard]] Result<NoteHead> read_note_head_and_whole(const std::filesystem::path& file,
                                                        size_t whole_up_to);

}  // namespace orvelle::vault
