#pragma once
// Deleting a note or notebook never destroys it: the item moves into the vault's trash under a
// name no other entry has, from where it can be listed, restored or removed for good. A
// trashed notebook keeps a sidecar file with the place it came from.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/time.h"
#include "records/note.h"

namespace orvelle::vault {

// "{17-digit UTC timestamp}_{uuid}_{name}" for `now`; every call draws a new identifier.
std::string trash_entry_name(std::string_view name, base::Instant now);

// The item's own name inside a trash entry name: after "{17 digits}_{uuid}_", after
// "{17 digits}_" when no identifier follows, after the older "{14 digits}_", or the name itself.
std::string_view trashed_item_name(std::string_view entry_name);

// Moves the note into the trash (created when missing).
[[nodiscard]] Status delete_note(const std::filesystem::path& vault,
                                 const std::filesystem::path& note);

// Moves the notebook folder into the trash beside a ".meta" sidecar holding its
// vault-relative path; the sidecar never outlives a failed move.
[[nodiscard]] Status delete_notebook(const std::filesystem::path& vault,
                                     const std::filesystem::path& notebook);

// The trashed notes (as note rows) and notebooks lying directly in the trash, each newest
// first; an empty listing when there is no trash.
[[nodiscard]] Result<records::TrashListing> get_trash(const std::filesystem::path& vault);

// Moves a trashed note (at any depth of the trash) into `destination`, or the vault folder,
// under its own name; never replaces an existing note. Returns the new path.
[[nodiscard]] Result<std::string> restore_note(
    const std::filesystem::path& vault, const std::filesystem::path& trashed,
    const std::optional<std::filesystem::path>& destination);

// Moves a trashed notebook back to the place its sidecar names (folders on the way are
// re-created), or into the vault folder without one. Returns the new path.
[[nodiscard]] Result<std::string> restore_notebook(const std::filesystem::path& vault,
                                                   const std::filesystem::path& trashed);

// Removes a trash item for good (a folder with everything in it, and its sidecar).
[[nodiscard]] Status permanent_delete(const std::filesystem::path& vault,
                                      const std::filesystem::path& trashed);

// Removes everything in the trash and leaves it empty; no trash folder is created when there
// is none.
[[nodiscard]] Status empty_trash(const std::filesystem::path& vault);

// Removes `folder` when it is an emptied folder strictly inside the trash (a trashed notebook
// whose last item left). Never fails.
void remove_emptied_trash_folder(const std::filesystem::path& vault,
                                 const std::optional<std::filesystem::path>& folder);

}  // namespace orvelle::vault
