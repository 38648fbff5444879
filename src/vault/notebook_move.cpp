/*
 * Renames and moves notebook folders. rename_notebook and move_notebook check the request and work
 * out the new folder, then both hand over to finish_notebook_move, which runs the folder move and
 * the collection of moved notes through journaled_move. move_notebook_folder plans the icon and
 * quick-access changes before it touches the folder, applies them afterwards, and undoes the
 * earlier steps when a later one fails.
 */
#include "vault/notebook_move.h"

#include <fmt/format.h>

#include "vault/dir_listing.h"
#include "vault/item_move.h"
#include "vault/link_paths.h"
#include "vault/move_journal.h"
#include "vault/note_rows.h"
#include "vault/notebook_icons.h"
#include "vault/notebooks.h"
#include "vault/paths.h"
#include "vault/quick_access.h"

namespace orvelle::vault {
namespace {

// "a/b/" names the folder "a/b"; its parent and name are those of "a/b".
std::filesystem::path without_trailing_separator(const std::filesystem::path& path) {
  // The path "a/b/" has an empty filename and the parent "a/b". A root path has an empty filename
  // too but is its own parent, so it is returned as given.
  if (!path.has_filename() && path.has_parent_path() && path != path.root_path()) {
    return path.parent_path();
  }
  return path;
}

// Walks the folder at its new place while `relative` grows in step, so each old path can be
// rebuilt. With old folder "/v/A" and new folder "/v/B", the note "/v/B/x/n.md" is recorded as
// moved from "/v/A/x/n.md".
void collect(const std::filesystem::path& folder, const std::filesystem::path& relative,
             const std::filesystem::path& old_folder, std::vector<MovedPath>& out) {
  auto entries = list_directory(folder);
  // A folder that cannot be listed adds no notes, and the walk goes on with its siblings.
  if (!entries.ok()) return;
  for (const DirEntry& entry : *entries) {
    const std::filesystem::path path = folder / entry.name;
    const std::filesystem::path below = relative / entry.name;
    switch (entry.kind) {
      case EntryKind::Directory:
        collect(path, below, old_folder, out);
        break;
      case EntryKind::File:
      case EntryKind::Symlink:
        // A link is taken only when it leads to a regular file. Links to folders end here as well
        // and are not descended into, so the walk cannot run in a circle.
        if (has_note_extension(path) &&
            (entry.kind == EntryKind::File || is_regular_file_followed(path))) {
          out.push_back(MovedPath{old_folder / below, path});
        }
        break;
      case EntryKind::Other:
        break;
    }
  }
}

}  // namespace

std::optional<NotebookIconMap> plan_notebook_icon_move(const NotebookIconMap& icons,
                                                       const std::string& from,
                                                       const std::string& to) {
  std::optional<NotebookIconMap> moved;
  for (const auto& [key, value] : icons) {
    std::string new_key;
    // With `from` "Work" and `to` "Jobs", "Work" becomes "Jobs" and "Work/2024" becomes
    // "Jobs/2024". "Workshop" stays, because the character after the prefix is "s" and not "/".
    if (key == from) {
      new_key = to;
    } else if (key.size() > from.size() && key.compare(0, from.size(), from) == 0 &&
               key[from.size()] == '/') {
      new_key = to + key.substr(from.size());
    } else {
      continue;
    }
    // The copy is made at the first match, so an empty result means there is nothing to write. The
    // loop runs over `icons` and changes only the copy, which keeps the iteration valid. An entry
    // already stored under the new key is replaced.
    if (!moved) moved = icons;
    moved->erase(key);
    moved->insert_or_assign(std::move(new_key), value);
  }
  return moved;
}

namespace {

Result<MoveResult> finish_notebook_move(const std::filesystem::path& vault,
                                        const std::filesystem::path& old_folder,
                                        const std::filesystem::path& new_folder,
                                        const BeforeNoteRewrite& before) {
  // The second callback lists new_folder, so it finds the notes only once the first callback has
  // moved the folder there.
  return journaled_move(
      vault, MoveKind::MoveNotebook, old_folder, new_folder,
      [&] { return move_notebook_folder(vault, old_folder, new_folder); },
      [&] { return collect_moved_notes(new_folder, old_folder); }, before);
}

}  // namespace

std::vector<MovedPath> collect_moved_notes(const std::filesystem::path& new_folder,
                                           const std::filesystem::path& old_folder) {
  std::vector<MovedPath> out;
  collect(new_folder, std::filesystem::path(), old_folder, out);
  return out;
}

Status move_notebook_folder(const std::filesystem::path& vault,
                            const std::filesystem::path& old_folder,
                            const std::filesystem::path& new_folder) {
  // Everything from here to the icon plan happens before the move. An icon map that cannot be read
  // or a failed quick-access plan therefore ends the call with the folder still in its old place.
  ORV_ASSIGN(NotebookIconMap icons, get_notebook_icons(vault));
  std::optional<std::string> old_ref = vault_relative_reference(vault, old_folder);
  std::optional<std::string> new_ref = vault_relative_reference(vault, new_folder);
  if (!old_ref || !new_ref) return make_error("prefix not found");
  ORV_ASSIGN(std::optional<QuickAccessPlan> quick_access,
             plan_quick_access_move(vault, old_folder, new_folder, QuickAccessMatch::Prefix));
  std::optional<NotebookIconMap> moved_icons = plan_notebook_icon_move(icons, *old_ref, *new_ref);

  ORV_TRY(move_vault_item(old_folder, new_folder));
  // Used when the move back fails too. The message carries both errors and the folder's present
  // path, since the notebook then really lies at the new place.
  auto remains = [&](const std::string& failure, const std::string& back_failure) {
    return make_error(fmt::format("{}; notebook remains at {}: {}", failure, path_text(new_folder),
                                  back_failure));
  };
  if (moved_icons) {
    Status written = write_notebook_icons(vault, *moved_icons);
    if (!written.ok()) {
      Status back = move_vault_item(new_folder, old_folder);
      if (!back.ok()) return remains(written.error(), back.error());
      return written;
    }
  }
  if (quick_access) {
    Status saved = reorder_quick_access(vault, quick_access->after);
    if (!saved.ok()) {
      // The folder goes back before the icon map. If it cannot go back, the map keeps the new
      // keys, which match where the folder still is.
      Status back = move_vault_item(new_folder, old_folder);
      if (!back.ok()) return remains(saved.error(), back.error());
      if (moved_icons) {
        // `icons` is still the map as read at the start, because the plan worked on a copy.
        Status restored = write_notebook_icons(vault, icons);
        if (!restored.ok()) {
          return make_error(fmt::format("{}; notebook icon rollback failed: {}", saved.error(),
                                        restored.error()));
        }
      }
      return saved;
    }
  }
  return {};
}

Result<MoveResult> rename_notebook(const std::filesystem::path& vault,
                                   const std::filesystem::path& notebook, std::string_view new_name,
                                   const BeforeNoteRewrite& before) {
  ORV_TRY(validate_notebook_path(vault, notebook));
  ORV_TRY(validate_notebook_name(new_name));
  // Without this, the parent of "a/b/" would be "a/b", and a rename to "c" would aim at "a/b/c"
  // instead of "a/c".
  const std::filesystem::path folder = without_trailing_separator(notebook);
  const std::filesystem::path new_folder = folder.parent_path() / std::string(new_name);
  // An unchanged name returns before the journaled move starts, with the path exactly as the
  // caller wrote it.
  if (new_folder == folder) return MoveResult{path_text(notebook), LinkRewriteResult{}};
  return finish_notebook_move(vault, folder, new_folder, before);
}

Result<MoveResult> move_notebook(const std::filesystem::path& vault,
                                 const std::filesystem::path& notebook,
                                 const std::filesystem::path& destination,
                                 const BeforeNoteRewrite& before) {
  ORV_TRY(validate_notebook_path(vault, notebook));
  ORV_TRY(resolve_vault_directory(vault, destination));
  if (!is_directory_followed(destination)) return make_error("Destination does not exist");
  const std::filesystem::path folder = without_trailing_separator(notebook);
  const std::filesystem::path target = without_trailing_separator(destination);
  // The first test compares the written paths. The second asks whether the entry of that name in
  // the destination is this same folder, for a destination written in another way.
  if (target == folder.parent_path() || is_same_entry(target / folder.filename(), folder)) {
    return make_error("Notebook is already in that location");
  }
  const std::filesystem::path new_folder = target / folder.filename();
  // The written form catches the plain case; the real places also catch a destination that
  // reaches into the notebook through ".." or a link.
  auto canonical_notebook = canonicalize_labeled(folder, "notebook path");
  auto canonical_target = canonicalize_labeled(target, "notebook destination");
  // Moving "v/A" to "v/A/B" would give "v/A/B/A", which lies inside "v/A" and is refused. When
  // either real path cannot be found, the written form alone decides.
  if (lies_inside(new_folder, folder) || (canonical_notebook.ok() && canonical_target.ok() &&
                                          lies_inside(*canonical_target, *canonical_notebook))) {
    return make_error("Cannot move a notebook into itself or its descendants");
  }
  return finish_notebook_move(vault, folder, new_folder, before);
}

}  // namespace orvelle::vault
