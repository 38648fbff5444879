#pragma once
// An agent's focused edit of one note: one unique literal replacement in the body and/or a new
// title, tag list or pinned flag, accepted only while the note is still at the revision the
// agent read. The write is the editor's own save (conflict check, atomic write, version
// snapshot), so an agent edit and a user save are the same kind of change.

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/vault_lock.h"
#include "mcp/mcp_host.h"
#include "records/mcp.h"
#include "records/note.h"

namespace orvelle::mcp {

class GateWindows;

inline constexpr std::string_view kRevisionMismatch =
    "Save conflict: the note changed. Read it again before editing.";
inline constexpr std::string_view kNotCanonical =
    "This note has missing, legacy or complex metadata. Open and save it in Orvelle before using "
    "MCP edits; the original was not changed.";
inline constexpr std::string_view kNoStableId =
    "Save this note in Orvelle to assign a stable ID before MCP editing.";
inline constexpr std::string_view kSecretBody =
    "Use Orvelle to edit the body of a note containing encrypted secret blocks.";
inline constexpr std::string_view kBadTextEdit =
    "A text edit must provide a non-empty, unique find string and its replacement.";
inline constexpr std::string_view kBadTitle =
    "Use a non-empty, single-line title of at most 500 characters.";
inline constexpr std::string_view kBadTags = "Invalid tags.";
inline constexpr std::string_view kNoChange = "Provide a focused text or metadata change.";
inline constexpr std::string_view kBodyTooLarge = "Edited body exceeds 2 MiB.";

inline constexpr size_t kMaxTitleChars = 500;
inline constexpr size_t kMaxTags = 100;
inline constexpr size_t kMaxTagBytes = 512;
inline constexpr size_t kMaxEditedBodyBytes = 2097152;

// The save an edit plans.
struct EditPlan {
  std::filesystem::path path;  // canonical, resolved again after the checks
  records::NoteMeta meta;
  std::string body;
  std::string raw;  // the text as read: the save's expected text
};

// Checks the edit against the note as it is now and plans the save; writes nothing.
[[nodiscard]] Result<EditPlan> prepare_note_edit(const records::Grant& grant,
                                                 const records::Edit& edit);

// The note path the edit's events and reindex carry: the grant's vault path (as the settings
// name it) joined with the names `relative` resolves to, so the index and the windows know the
// note by the one path they already use.
[[nodiscard]] Result<std::string> edit_event_path(const records::Grant& grant,
                                                  std::string_view relative);

// What apply_note_edit needs from the worker.
struct EditWrite {
  base::VaultLock::Guard write_hold;  // released before apply_note_edit returns
  IndexHandle index;                  // none: no reindex
  uint32_t max_versions_per_note = 0;
  std::string event_path;
  std::shared_ptr<GateWindows> windows;  // hears "file-changed"; may be empty
};

// Plans, rechecks the vault, saves, and after a write queues the reindex and sends
// "file-changed". The result object: applied, changed, path (as sent), revision (or null when
// the re-read fails) and rereadRequired.
[[nodiscard]] Result<nlohmann::json> apply_note_edit(const McpHost& host,
                                                     const records::Grant& grant,
                                                     const records::Edit& edit, EditWrite write);

}  // namespace orvelle::mcp
