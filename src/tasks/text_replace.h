#pragma once
// Pattern replacement over task text, shared by the listing's displayed text and the edits.

#include <string>
#include <string_view>

#include "vault/regex_pattern.h"

namespace orvelle::tasks {

// `subject` with every non-overlapping match of `pattern`, left to right, replaced by
// `replacement`.
std::string replace_matches(const vault::RegexPattern& pattern, std::string_view subject,
                            std::string_view replacement);

}  // namespace orvelle::tasks
