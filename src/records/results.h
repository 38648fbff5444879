#pragma once
// The other records that commands return and events carry: tasks, versions, backups, vault
// figures, clipboard text, file changes, queued open-file requests and MCP edit requests.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/json_write.h"
#include "records/note.h"

namespace orvelle::records {

// One task line of a note; `line` and `raw_line` let the task edits find the line again.
struct TaskItem {
  std::string note_path;
  std::string note_title;
  uint64_t line = 0;  // within the body, from 0
  std::string raw_line;
  std::string text;
  bool completed = false;
  std::optional<std::string> due;  // YYYY-MM-DD as written
  std::optional<std::string> priority;

  bool operator==(const TaskItem&) const = default;
};

// One stored version of a note.
struct VersionInfo {
  std::string timestamp;
  uint64_t size = 0;

  bool operator==(const VersionInfo&) const = default;
};

// One backup archive; `created` is an RFC 3339 text with a numeric offset.
struct BackupEntry {
  std::string filename;
  std::string path;
  uint64_t size = 0;
  std::string created;
  bool other_vault = false;

  bool operator==(const BackupEntry&) const = default;
};

// Size figures of the active vault.
struct VaultStats {
  uint64_t total_notes = 0;
  uint64_t total_attachments = 0;
  uint64_t notes_size = 0;
  uint64_t attachments_size = 0;
  uint64_t total_size = 0;

  bool operator==(const VaultStats&) const = default;
};

// The clipboard's text and HTML forms, each absent when the clipboard has none.
struct ClipboardContents {
  std::optional<std::string> text;
  std::optional<std::string> html;

  bool operator==(const ClipboardContents&) const = default;
};

// What happened to a file: written "create", "modify" or "remove".
enum class FileEventType { Create, Modify, Remove };

// The payload of "file-changed": the note as it now is, or none for a removed file and after a
// backup restore (where `path` is the vault folder).
struct FileChangedEvent {
  std::string vault_path;
  FileEventType event_type = FileEventType::Modify;
  std::string path;
  std::optional<NoteListItem> note;

  bool operator==(const FileChangedEvent&) const = default;
};

// A queued request to open a Markdown file.
struct PendingOpenFile {
  uint64_t id = 0;
  std::string path;

  bool operator==(const PendingOpenFile&) const = default;
};

// An MCP edit request as the interface sees it (keys `id`, `vaultPath`, `path`).
struct McpEditEvent {
  std::string id;
  std::string vault_path;
  std::string path;

  bool operator==(const McpEditEvent&) const = default;
};

std::string_view to_text(FileEventType type);

OrderedJson to_json(const TaskItem& task);
OrderedJson to_json(const VersionInfo& version);
OrderedJson to_json(const BackupEntry& backup);
OrderedJson to_json(const VaultStats& stats);
OrderedJson to_json(const ClipboardContents& clipboard);
OrderedJson to_json(FileEventType type);
OrderedJson to_json(const FileChangedEvent& event);
OrderedJson to_json(const PendingOpenFile& request);
OrderedJson to_json(const McpEditEvent& event);

}  // namespace orvelle::records
