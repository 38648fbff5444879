#pragma once
// The "one typing error" rule shared by fuzzy queries and highlights: one character replaced,
// inserted or deleted, or two neighbouring characters swapped. Characters are code points.

#include <string>
#include <string_view>

namespace orvelle::search {

// True when `a` and `b` are equal or one edit apart. Both are UTF-8.
bool within_one_edit(std::string_view a, std::string_view b);

// True when `token` begins with `term` or is within one edit of it: the match rule for words
// outside CJK scripts.
bool prefix_or_one_edit(std::string_view term, std::string_view token);

// `text` with its code points in reverse order, re-encoded as UTF-8.
std::string reverse_code_points(std::string_view text);

}  // namespace orvelle::search
