#include "records/note.h"

#include <array>

namespace orvelle::records {

namespace {

constexpr std::array<std::string_view, 6> kMetaKeys = {"id",     "title",   "tags",
                                                       "pinned", "created", "modified"};

Status read_date(Source& src, base::Instant& out) {
  ORV_ASSIGN(std::string text, read(src, Tag<std::string>{}));
  Result<base::Instant> instant = base::parse_rfc3339(text);
  if (!instant.ok()) return src.error(instant.error());
  out = *instant;
  return {};
}

}  // namespace

std::string note_date_text(base::Instant instant) {
  return base::format_rfc3339_utc(instant, base::UtcSuffix::Z);
}

Result<NoteMeta> read(Source& src, Tag<NoteMeta>) {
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
  j["nodes"] = list_json(graph.nodes);
  j["edges"] = list_json(graph.edges);
  return j;
}

}  // namespace orvelle::records
