#pragma once
// The titles of every note of a vault, for the wiki-link suggestions of the editor: the
// frontmatter title, or the bare file stem (unlike list rows, "-" and "_" are kept).

#include <filesystem>
#include <vector>

#include "records/note.h"

namespace orvelle::commands {

// One row per note of the vault walk, in walk order, paths vault-relative with "/". Never
// fails: an unreadable note still gets a row titled by its stem.
std::vector<records::NoteTitleItem> get_all_note_titles(const std::filesystem::path& vault);

}  // namespace orvelle::commands
