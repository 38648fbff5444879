#pragma once
// UTF-8 helpers: file names and note bodies come from disk and may be malformed, while the
// interface counts positions in UTF-16 units.

#include <cstddef>
#include <string>
#include <string_view>

namespace orvelle::base {

// True when `text` is well-formed UTF-8 (no overlongs, surrogates or values above U+10FFFF).
bool is_valid_utf8(std::string_view text);

// `text` with each maximal ill-formed subpart replaced by U+FFFD, as a lossy decoder does.
std::string to_valid_utf8_lossy(std::string_view text);

// Length of `utf8` in UTF-16 code units (ill-formed parts count as one U+FFFD each).
size_t utf16_length(std::string_view utf8);

// UTF-16 offset of the byte offset `byte_offset` in `utf8`. An offset inside a character counts
// only the characters that end at or before it; an offset past the end counts the whole text.
size_t utf16_offset_of_byte(std::string_view utf8, size_t byte_offset);

// `text` without leading and trailing Unicode White_Space characters.
std::string_view trim_whitespace(std::string_view text);

// True for a code point with the Unicode White_Space property.
bool is_unicode_whitespace(char32_t code_point);

// Appends the UTF-8 encoding of one code point (which must be a valid scalar value).
void append_utf8(std::string& out, char32_t cp);

}  // namespace orvelle::base
