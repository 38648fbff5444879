#pragma once
// Lists read only the start of each note: enough for the frontmatter block and a preview, so a
// large note costs a listing a few kilobytes.

#include <filesystem>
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

}  // namespace orvelle::vault
