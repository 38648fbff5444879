#pragma once
// The task listing and the in-place task edits must agree on what a task line is, so the three
// patterns live in one place and are compiled once per process.

#include "vault/regex_pattern.h"

namespace orvelle::vault {

// "- [ ] text" / "* [x] text": group 1 is the box character, group 2 the trimmed task text.
const RegexPattern& task_line_pattern();

// "due:YYYY-MM-DD": group 1 is the date text.
const RegexPattern& due_date_pattern();

// "!high", "!medium", "!med", "!low" in any case after white space or at the start: group 1.
const RegexPattern& priority_pattern();

}  // namespace orvelle::vault
