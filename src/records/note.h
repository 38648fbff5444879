#pragma once
// Notes as commands return them: a note's metadata, a whole note, note-list rows, the notebook
// tree, the trash, titles and the link graph.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/time.h"
#include "records/json_read.h"
#include "records/json_write.h"

namespace orvelle::records {

// A note's frontmatter fields. All six keys are required on input and always written; the dates
// are read from RFC 3339 with any offset and written in UTC ending in "Z".
struct NoteMeta {
  std::string id;  // empty when the note has none
  std::string title;
  StringList tags;
  bool pinned = false;
  base::Instant created;
  base::Instant modified;

  bool operator==(const NoteMeta&) const = default;
};

// One note as read or saved; `raw` is the whole file text, sent back as `expectedRaw`.
struct NoteContent {
  std::string path;
  NoteMeta meta;
  std::string content;
  std::string raw;

  bool operator==(const NoteContent&) const = default;
};

// One row of a note list.
struct NoteListItem {
  std::string path;
  std::string relative_path;
  NoteMeta meta;
  std::string preview;

  bool operator==(const NoteListItem&) const = default;
};

// One notebook (folder) with its sub-notebooks.
struct NotebookNode {
  std::string name;
  std::string path;
  std::string relative_path;
  std::vector<NotebookNode> children;
  uint64_t note_count = 0;

  bool operator==(const NotebookNode&) const = default;
};

// One trashed notebook.
struct TrashNotebookItem {
  std::string name;
  std::string path;
  uint64_t note_count = 0;
  base::Instant modified;

  bool operator==(const TrashNotebookItem&) const = default;
};

// What the vault's trash holds.
struct TrashListing {
  std::vector<NoteListItem> notes;
  std::vector<TrashNotebookItem> notebooks;

  bool operator==(const TrashListing&) const = default;
};

// A note named by its title: rows of the title list and the note switcher (where `path` is
// vault-relative with "/" separators) and the nodes of the graph (where it is absolute).
struct NoteTitleEntry {
  std::string title;
  std::string path;

  bool operator==(const NoteTitleEntry&) const = default;
};
using NoteTitleItem = NoteTitleEntry;

// A link between two graph nodes, by their positions in `nodes`; a mutual link is one edge.
struct GraphEdge {
  uint64_t source = 0;
  uint64_t target = 0;
  bool bidirectional = false;

  bool operator==(const GraphEdge&) const = default;
};

struct NoteGraph {
  std::vector<NoteTitleEntry> nodes;
  std::vector<GraphEdge> edges;

  bool operator==(const NoteGraph&) const = default;
};

// The date text of notes: UTC, a 3, 6 or 9 digit fraction only when needed, then "Z".
std::string note_date_text(base::Instant instant);

[[nodiscard]] Result<NoteMeta> read(Source& src, Tag<NoteMeta>);

OrderedJson to_json(const NoteMeta& meta);
OrderedJson to_json(const NoteContent& note);
OrderedJson to_json(const NoteListItem& item);
OrderedJson to_json(const NotebookNode& node);
OrderedJson to_json(const TrashNotebookItem& item);
OrderedJson to_json(const TrashListing& trash);
OrderedJson to_json(const NoteTitleEntry& entry);
OrderedJson to_json(const GraphEdge& edge);
OrderedJson to_json(const NoteGraph& graph);

// Direct compact writers for the records of long list replies; the same text as dumping to_json.
void write_compact(std::string& out, const NoteMeta& meta);
void write_compact(std::string& out, const NoteContent& note);
void write_compact(std::string& out, const NoteListItem& item);
void write_compact(std::string& out, const NoteTitleEntry& entry);
void write_compact(std::string& out, const GraphEdge& edge);
void write_compact(std::string& out, const NoteGraph& graph);

}  // namespace orvelle::records
