/*
 * Builds the JSON objects that carry command results and events, one overload of to_json per
 * record, adding keys in the order the statements run. Optional texts pass through optional_json,
 * and a file event nests the JSON of its note. The functions only read their argument and share no
 * changing state, so they can be called in any order.
 */
#include "records/results.h"

#include <array>

namespace orvelle::records {

std::string_view to_text(FileEventType type) {
  // Indexed by the enumerator's number, so the texts must stand in the order of the enum: Remove
  // is 2 and gives "remove". An enumerator added without its text here would index past the end,
  // since operator[] does not check.
  static constexpr std::array<std::string_view, 3> kNames = {"create", "modify", "remove"};
  return kNames[static_cast<size_t>(type)];
}

OrderedJson to_json(const TaskItem& task) {
  OrderedJson j = OrderedJson::object();
  j["note_path"] = task.note_path;
  j["note_title"] = task.note_title;
  j["line"] = task.line;
  j["raw_line"] = task.raw_line;
  j["text"] = task.text;
  j["completed"] = task.completed;
  j["due"] = optional_json(task.due);
  j["priority"] = optional_json(task.priority);
  return j;
}

OrderedJson to_json(const VersionInfo& version) {
  OrderedJson j = OrderedJson::object();
  j["timestamp"] = version.timestamp;
  j["size"] = version.size;
  return j;
}

OrderedJson to_json(const BackupEntry& backup) {
  OrderedJson j = OrderedJson::object();
  j["filename"] = backup.filename;
  j["path"] = backup.path;
  j["size"] = backup.size;
  j["created"] = backup.created;
  j["other_vault"] = backup.other_vault;
  return j;
}

OrderedJson to_json(const VaultStats& stats) {
  OrderedJson j = OrderedJson::object();
  j["total_notes"] = stats.total_notes;
  j["total_attachments"] = stats.total_attachments;
  j["notes_size"] = stats.notes_size;
  j["attachments_size"] = stats.attachments_size;
  j["total_size"] = stats.total_size;
  return j;
}

OrderedJson to_json(const ClipboardContents& clipboard) {
  OrderedJson j = OrderedJson::object();
  j["text"] = optional_json(clipboard.text);
  j["html"] = optional_json(clipboard.html);
  return j;
}

OrderedJson to_json(FileEventType type) {
  return std::string(to_text(type));
}

OrderedJson to_json(const FileChangedEvent& event) {
  OrderedJson j = OrderedJson::object();
  j["vault_path"] = event.vault_path;
  // Goes through the text overload, so the object holds "modify" and not the number 1.
  j["event_type"] = to_json(event.event_type);
  j["path"] = event.path;
  // The key is written even without a note, and the optional is dereferenced only when it holds
  // one.
  j["note"] = event.note ? to_json(*event.note) : OrderedJson(nullptr);
  return j;
}

OrderedJson to_json(const PendingOpenFile& request) {
  OrderedJson j = OrderedJson::object();
  j["id"] = request.id;
  j["path"] = request.path;
  return j;
}

OrderedJson to_json(const McpEditEvent& event) {
  OrderedJson j = OrderedJson::object();
  j["id"] = event.id;
  j["vaultPath"] = event.vault_path;
  j["path"] = event.path;
  return j;
}

}  // namespace orvelle::records
