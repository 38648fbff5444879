#pragma once
// Notebooks are the folders of a vault: the sidebar tree with its per-folder note counts, and
// the creation of a new notebook.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "records/note.h"

namespace orvelle::vault {

// The vault's top-level notebooks (no ignored names, no links, no top-level "Daily") with
// their sub-folders, each level in natural order, built in parallel from listings alone.
[[nodiscard]] Result<std::vector<records::NotebookNode>> get_notebooks(
    const std::filesystem::path& vault);

// Number of note files (regular entries named "*.md") lying directly in the vault folder.
[[nodiscard]] Result<uint64_t> count_root_notes(const std::filesystem::path& vault);

// Creates the empty folder `name` under the vault or under `parent_relative`; refuses a name
// already taken.
[[nodiscard]] Result<records::NotebookNode> create_notebook(
    const std::filesystem::path& vault, const std::optional<std::string>& parent_relative,
    std::string_view name);

// `name` when it is one plain, non-blank path component; "Name must not contain path
// separators" otherwise ("/", "\", a drive prefix, "." and ".." included).
[[nodiscard]] Result<std::string> validate_notebook_name(std::string_view name);

}  // namespace orvelle::vault
