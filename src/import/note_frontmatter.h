#pragma once
// Frontmatter of a note kept in another tool's conventions, brought into our six keys. Text in,
// text out; the caller writes and counts.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/time.h"

namespace orvelle::imports {

// "alias" and "cssclass" moved to their plural keys (a plural key already there wins and the
// singular is dropped). The text as it was when the block is empty, unreadable or unchanged.
std::string rename_singular_keys(std::string_view text);

// Where the fallbacks of the six keys come from; replaceable in tests.
struct NoteFacts {
  std::filesystem::path file;
  std::function<std::string()> new_id;
  std::function<base::Instant()> now;
};

// The note's text with `id`, `title`, `tags`, `pinned`, `created` and `modified` derived from
// whatever the block and body carry (tag/tags variants, date/ctime/mtime/lastmod, the first
// "# " heading, the file name and times), the block's other keys kept.
std::string normalise_frontmatter(std::string_view text, const NoteFacts& facts);

}  // namespace orvelle::imports
