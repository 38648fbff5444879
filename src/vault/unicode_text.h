#pragma once
// Text rules the vault store shares: titles, link targets and notebook names are compared by
// their full Unicode lower-case forms, and previews fold Unicode white space.

#include <cstddef>
#include <string>
#include <string_view>

namespace orvelle::vault {

// The full Unicode lower-case mapping of `text` (locale-independent); ill-formed UTF-8 becomes
// U+FFFD.
std::string to_unicode_lower(std::string_view text);

// Decodes the code point starting at `pos` and advances `pos` past it. An ill-formed sequence
// yields U+FFFD and advances by one byte, so scanning always makes progress.
char32_t next_code_point(std::string_view text, size_t& pos);

// The number of code points next_code_point finds in `text`.
size_t code_point_count(std::string_view text);

}  // namespace orvelle::vault
