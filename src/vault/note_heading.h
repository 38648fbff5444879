#pragma once
// A note's first heading usually repeats its title; when the title changes the heading follows,
// so the two never drift apart.

#include <string>
#include <string_view>

namespace orvelle::vault {

// `body` with its first line rewritten to the same number of "#" (1-6), one space and
// `new_title` when that line, after leading white space, is a heading whose text matches
// `old_title` (trimmed, ASCII letters in any case). Any other body comes back unchanged.
std::string retitle_heading(std::string_view body, std::string_view old_title,
                            std::string_view new_title);

}  // namespace orvelle::vault
