/*
 * Reads note metadata and writes notes, note lists, the notebook tree, the trash and the link
 * graph as JSON. There are two ways out: to_json builds an ordered tree, and write_compact appends
 * the text directly for the records that have it. to_compact picks write_compact whenever it
 * exists, while to_pretty goes through to_json. A key added, renamed or moved in one must
 * therefore be changed in the other, or the two outputs drift apart. Both ways format dates
 * through note_date_text.
 */
#include "records/note.h"

#include <array>

namespace orvelle::records {

namespace {

// The positions here are the case numbers in the NoteMeta reader and the indexes its missing-key
// callback gets.
constexpr std::array<std::string_view, 6> kMetaKeys = {"id",     "title",   "tags",
                                                       "pinned", "created", "modified"};

Status read_date(Source& src, base::Instant& out) {
  ORV_ASSIGN(std::string text, read(src, Tag<std::string>{}));
  Result<base::Instant> instant = base::parse_rfc3339(text);
  // The parser knows nothing of the JSON around the date, so its message goes through the source,
  // which can add where it was reading. The output is left unchanged on failure.
  if (!instant.ok()) return src.error(instant.error());
  out = *instant;
  return {};
}

}  // namespace

std::string note_date_text(base::Instant instant) {
  return base::format_rfc3339_utc(instant, base::UtcSuffix::Z);
}

Result<NoteMeta> read(Source& src, Tag<NoteMeta>) {
  // Unknown keys are skipped here, unlike in the MCP records, so metadata with extra keys still
  // loads.
  static constexpr StructShape kShape{"struct NoteMeta", kMetaKeys, UnknownKeys::Skip, 6, 6};
  NoteMeta meta;
  ORV_TRY(read_struct(
      src, kShape,
      [&](size_t i) -> Status {
        switch (i) {
          case 0:
            return read_into(src, meta.id);
          case 1:
            return read_into(src, meta.title);
          case 2:
            return read_into(src, meta.tags);
          case 3:
            return read_into(src, meta.pinned);
          case 4:
            return read_date(src, meta.created);
          default:
            return read_date(src, meta.modified);
        }
      },
      [&](size_t i) { return missing_field(src, kMetaKeys[i]); }));
  return meta;
}

OrderedJson to_json(const NoteMeta& meta) {
  OrderedJson j = OrderedJson::object();
  j["id"] = meta.id;
  j["title"] = meta.title;
  j["tags"] = meta.tags;
  j["pinned"] = meta.pinned;
  j["created"] = note_date_text(meta.created);
  j["modified"] = note_date_text(meta.modified);
  return j;
}

OrderedJson to_json(const NoteContent& note) {
  OrderedJson j = OrderedJson::object();
  j["path"] = note.path;
  j["meta"] = to_json(note.meta);
  j["content"] = note.content;
  j["raw"] = note.raw;
  return j;
}

OrderedJson to_json(const NoteListItem& item) {
  OrderedJson j = OrderedJson::object();
  j["path"] = item.path;
  j["relative_path"] = item.relative_path;
  j["meta"] = to_json(item.meta);
  j["preview"] = item.preview;
  return j;
}

OrderedJson to_json(const NotebookNode& node) {
  OrderedJson j = OrderedJson::object();
  j["name"] = node.name;
  j["path"] = node.path;
  j["relative_path"] = node.relative_path;
  // Recurses through list_json into this same function, once per level of sub-notebooks. A
  // notebook without any gets an empty array, not null, because list_json starts from an array.
  j["children"] = list_json(node.children);
  j["note_count"] = node.note_count;
  return j;
}

OrderedJson to_json(const TrashNotebookItem& item) {
  OrderedJson j = OrderedJson::object();
  j["name"] = item.name;
  j["path"] = item.path;
  j["note_count"] = item.note_count;
  j["modified"] = note_date_text(item.modified);
  return j;
}

OrderedJson to_json(const TrashListing& trash) {
  OrderedJson j = OrderedJson::object();
  // This record has no direct writer, so even its compact form builds the full tree, including the
  // note rows.
  j["notes"] = list_json(trash.notes);
  j["notebooks"] = list_json(trash.notebooks);
  return j;
}

OrderedJson to_json(const NoteTitleEntry& entry) {
  OrderedJson j = OrderedJson::object();
  j["title"] = entry.title;
  j["path"] = entry.path;
  return j;
}

OrderedJson to_json(const GraphEdge& edge) {
  OrderedJson j = OrderedJson::object();
  j["source"] = edge.source;
  j["target"] = edge.target;
  j["bidirectional"] = edge.bidirectional;
  return j;
}

OrderedJson to_json(const NoteGraph& graph) {
  OrderedJson j = OrderedJson::object();
  // Edges name nodes by position, so the nodes must be written in the order of the vector; sorting
  // or filtering them here would make edges point at the wrong notes.
  j["nodes"] = list_json(graph.nodes);
  j["edges"] = list_json(graph.edges);
  return j;
}

// Key order and punctuation have to match to_json for the same type. The note and list-row writers
// nest this output as their "meta" value, so it must be one complete object with nothing before or
// after it.
void write_compact(std::string& out, const NoteMeta& meta) {
  out += "{\"id\":";
  append_json_string(out, meta.id);
  out += ",\"title\":";
  append_json_string(out, meta.title);
  out += ",\"tags\":[";
  for (size_t i = 0; i < meta.tags.size(); ++i) {
    if (i > 0) out += ',';
    append_json_string(out, meta.tags[i]);
  }
  // Both literals begin with the bracket that closes the tags array. With tags a and b on a pinned
  // note the text so far ends in "tags":["a","b"],"pinned":true,"created": and the date follows.
  out += meta.pinned ? "],\"pinned\":true,\"created\":" : "],\"pinned\":false,\"created\":";
  append_json_string(out, note_date_text(meta.created));
  out += ",\"modified\":";
  append_json_string(out, note_date_text(meta.modified));
  out += '}';
}

void write_compact(std::string& out, const NoteContent& note) {
  out += "{\"path\":";
  append_json_string(out, note.path);
  out += ",\"meta\":";
  write_compact(out, note.meta);
  out += ",\"content\":";
  append_json_string(out, note.content);
  out += ",\"raw\":";
  append_json_string(out, note.raw);
  out += '}';
}

void write_compact(std::string& out, const NoteListItem& item) {
  out += "{\"path\":";
  append_json_string(out, item.path);
  out += ",\"relative_path\":";
  append_json_string(out, item.relative_path);
  out += ",\"meta\":";
  write_compact(out, item.meta);
  out += ",\"preview\":";
  append_json_string(out, item.preview);
  out += '}';
}

void write_compact(std::string& out, const NoteTitleEntry& entry) {
  out += "{\"title\":";
  append_json_string(out, entry.title);
  out += ",\"path\":";
  append_json_string(out, entry.path);
  out += '}';
}

void write_compact(std::string& out, const GraphEdge& edge) {
  out += "{\"source\":";
  append_json_uint(out, edge.source);
  out += ",\"target\":";
  append_json_uint(out, edge.target);
  // The closing brace is part of both literals, so nothing may be appended to the edge after this
  // line.
  out += edge.bidirectional ? ",\"bidirectional\":true}" : ",\"bidirectional\":false}";
}

void write_compact(std::string& out, const NoteGraph& graph) {
  out += "{\"nodes\":[";
  // The lists are written in place into the one output string, with a comma before each item but
  // the first. A graph with one node and no edges ends in "edges":[]}.
  for (size_t i = 0; i < graph.nodes.size(); ++i) {
    if (i > 0) out += ',';
    write_compact(out, graph.nodes[i]);
  }
  out += "],\"edges\":[";
  for (size_t i = 0; i < graph.edges.size(); ++i) {
    if (i > 0) out += ',';
    write_compact(out, graph.edges[i]);
  }
  out += "]}";
}

}  // namespace orvelle::records
