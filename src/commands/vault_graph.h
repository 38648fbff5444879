#pragma once
// The graph view: every note of a vault as a node and its wiki links as edges. A link finds its
// notes by path first, then by title, then by the title equal to the last segment of a
// path-like target; a pair of notes has at most one edge, marked bidirectional when both link.

#include <filesystem>

#include "records/note.h"

namespace orvelle::commands {

// A regular file (links followed) named "*.md" whose name holds no ".sync-conflict-".
bool is_plain_note_file(const std::filesystem::path& path);

// Never fails: a vault that cannot be read gives an empty graph.
records::NoteGraph build_note_graph(const std::filesystem::path& vault);

}  // namespace orvelle::commands
