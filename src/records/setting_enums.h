#pragma once
// The two choices of the settings that are plain enumerations: the editor mode of new notes and
// the note list shown at start. Each is written as its text; both also read from an object
// with that one key and the value null.

#include <optional>
#include <string_view>

#include "records/json_read.h"
#include "records/json_write.h"

namespace orvelle::records {

// The editor new notes open in.
enum class NewNoteEditorMode { Rich, Live, Source };

// The note list shown at start when the last session is not restored.
enum class StartupView { Daily, QuickAccess, Tasks, All };

std::string_view to_text(NewNoteEditorMode mode);
std::string_view to_text(StartupView view);

// Strict, as command arguments are read: only "rich", "live" and "source", in that letter case.
[[nodiscard]] Result<NewNoteEditorMode> read(Source& src, Tag<NewNoteEditorMode>);
// Strict, as command arguments are read: only the four texts, in that letter case; anything
// else fails with the four listed.
[[nodiscard]] Result<StartupView> read(Source& src, Tag<StartupView>);

// The settings' `startup_view`: every text reads ("daily", "quickaccess", "tasks", and All for
// any other), so a view the interface no longer offers never makes the file unreadable. Values
// that are not texts (or one-key objects) fail.
[[nodiscard]] Result<StartupView> read_startup_view_json(Source& src);

// The settings' `new_note_editor_mode`: whatever the strict reader refuses is no mode.
std::optional<NewNoteEditorMode> read_new_note_editor_mode_json(const nlohmann::json& value);

OrderedJson to_json(NewNoteEditorMode mode);
OrderedJson to_json(StartupView view);

}  // namespace orvelle::records
