#pragma once
// The walk the index uses to find notes: everything under a folder except dot entries, without
// following links. It differs from the note list's walk on purpose: folders such as `assets`
// are searched too.

#include <string>
#include <vector>

namespace orvelle::search {

// What one walk found.
struct NoteWalk {
  // Path texts of the notes (regular files named *.md), folders in name order, depth first.
  std::vector<std::string> notes;
  // One text per folder that could not be listed ("<folder>: <reason>").
  std::vector<std::string> errors;
  // Path texts of those folders, in the same order.
  std::vector<std::string> unreadable_folders;
};

// Walks `folder`; the folder itself is always entered, whatever its name.
NoteWalk walk_notes(const std::string& folder);

// True when a path text names a note by its extension ("md" exactly).
bool is_note_path_text(const std::string& path);

}  // namespace orvelle::search
