#pragma once
// A notebook is a folder: renaming or moving it is one folder move, with the notebook-icon
// map and quick access kept in step (and put back when they cannot be saved) and the links
// of every note that moved with it rewritten.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "vault/note_rename.h"
#include "vault/notebook_icons.h"

namespace orvelle::vault {

// Renames the notebook folder in place; `new_name` must be one plain name and is used as
// given. The current name returns the path unchanged and touches nothing.
[[nodiscard]] Result<MoveResult> rename_notebook(const std::filesystem::path& vault,
                                                 const std::filesystem::path& notebook,
                                                 std::string_view new_name,
                                                 const BeforeNoteRewrite& before = {});

// Moves the notebook folder under `destination` (another notebook or the vault). Refuses its
// own parent and any folder inside the notebook itself.
[[nodiscard]] Result<MoveResult> move_notebook(const std::filesystem::path& vault,
                                               const std::filesystem::path& notebook,
                                               const std::filesystem::path& destination,
                                               const BeforeNoteRewrite& before = {});

// The folder move with its icon keys and quick-access entries; a failed save moves the folder
// back (and, after a failed quick-access save, writes the icon map back).
[[nodiscard]] Status move_notebook_folder(const std::filesystem::path& vault,
                                          const std::filesystem::path& old_folder,
                                          const std::filesystem::path& new_folder);

// The icon map with every key at or below `from` moved below `to` (exact comparison), or
// nothing when no key matches.
std::optional<NotebookIconMap> plan_notebook_icon_move(const NotebookIconMap& icons,
                                                       const std::string& from,
                                                       const std::string& to);

// Every Markdown file below `new_folder` (no names skipped, links below it not followed) with
// the path it had below `old_folder`, in walk order.
std::vector<MovedPath> collect_moved_notes(const std::filesystem::path& new_folder,
                                           const std::filesystem::path& old_folder);

}  // namespace orvelle::vault
