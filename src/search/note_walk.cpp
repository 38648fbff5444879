/*
 * Collects note paths by recursive descent, passing one NoteWalk by reference through each level,
 * so a folder that cannot be listed is recorded there while its siblings are still walked.
 */
#include "search/note_walk.h"

#include <algorithm>
#include <filesystem>

#include "base/utf8.h"
#include "vault/dir_listing.h"
#include "vault/paths.h"

namespace orvelle::search {
namespace {

namespace fs = std::filesystem;

void walk_into(const fs::path& folder, NoteWalk& walk) {
  auto listed = vault::list_directory(folder);
  if (!listed.ok()) {
    // Pushed before the error, whose text is built from back(); one push to each list keeps their
    // indexes aligned.
    walk.unreadable_folders.push_back(base::to_valid_utf8_lossy(folder.string()));
    walk.errors.push_back(walk.unreadable_folders.back() + ": " + listed.error());
    return;
  }
  std::vector<vault::DirEntry>& entries = listed.value();
  // Folders and files sort together by name, so folder `a` precedes `a.md` and `a/x.md` is listed
  // before `a.md`.
  std::sort(entries.begin(), entries.end(),
            [](const vault::DirEntry& a, const vault::DirEntry& b) { return a.name < b.name; });
  for (const vault::DirEntry& entry : entries) {
    if (entry.name.starts_with('.')) continue;
    const fs::path path = folder / entry.name;
    if (entry.kind == vault::EntryKind::Directory) {
      walk_into(path, walk);
    } else if (entry.kind == vault::EntryKind::File && vault::has_note_extension(path)) {
      walk.notes.push_back(base::to_valid_utf8_lossy(path.string()));
    }
  }
}

}  // namespace

NoteWalk walk_notes(const std::string& folder) {
  NoteWalk walk;
  // The dot test applies only to entries inside a folder, so a starting folder named `.notes` is
  // still walked.
  walk_into(fs::path(folder), walk);
  return walk;
}

bool is_note_path_text(const std::string& path) {
  return vault::has_note_extension(fs::path(path));
}

}  // namespace orvelle::search
