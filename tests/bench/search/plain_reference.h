#pragma once
// The floor for indexing figures: the same note files indexed by a plain Xapian program with a
// simple ASCII tokenizer (no frontmatter parsing, no CJK pairs, no stamp checks), once with one
// writer and once with one writer per thread merged at the end, as our full build does.

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace orvelle::bench {

// Indexes every file of `notes` into a new database at `target`; answers the bytes read.
size_t plain_index(const std::vector<std::string>& notes, const std::filesystem::path& target,
                   unsigned threads);

}  // namespace orvelle::bench
