#pragma once
// Note lists show a short plain-text line for each note, made from the body without markup.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orvelle::vault {

// Byte limit of the previews in note lists.
inline constexpr size_t kListPreviewLimit = 120;

// The first five lines of `body` that carry text (no blank lines, headings, "---" rules or
// "```" fences), taken whole.
std::vector<std::string_view> preview_lines(std::string_view body);

// Plain text of `preview_lines`: tags, images and emphasis marks dropped, links shown as their
// text, white space folded, cut at a character boundary within `limit` bytes and then followed
// by "..." when it was longer.
std::string build_preview(std::string_view body, size_t limit);

}  // namespace orvelle::vault
