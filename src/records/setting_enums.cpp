/*
 * Converts the two setting enums to and from their texts through one table each, so reading and
 * writing cannot disagree. The strict readers refuse an unknown text, while the settings readers
 * fall back to a default view or to no mode.
 */
#include "records/setting_enums.h"

#include <array>

namespace orvelle::records {

namespace {
// Positions are enumerator numbers: the readers cast an index straight to the enum, so reordering
// either side alone changes what saved texts mean.
constexpr std::array<std::string_view, 3> kModes = {"rich", "live", "source"};
constexpr std::array<std::string_view, 4> kViews = {"daily", "quickaccess", "tasks", "all"};
}  // namespace

std::string_view to_text(NewNoteEditorMode mode) {
  return kModes[static_cast<size_t>(mode)];
}

std::string_view to_text(StartupView view) {
  return kViews[static_cast<size_t>(view)];
}

Result<NewNoteEditorMode> read(Source& src, Tag<NewNoteEditorMode>) {
  ORV_ASSIGN(size_t index, read_variant_index(src, "enum NewNoteEditorMode", kModes));
  return static_cast<NewNoteEditorMode>(index);
}

Result<StartupView> read(Source& src, Tag<StartupView>) {
  ORV_ASSIGN(size_t index, read_variant_index(src, "enum StartupView", kViews));
  return static_cast<StartupView>(index);
}

Result<StartupView> read_startup_view_json(Source& src) {
  ORV_ASSIGN(std::string name, read_variant_name(src, "enum StartupView"));
  size_t index = find_key(kViews, name);
  // find_key gives the table size for an unknown name, which must be caught before the cast:
  // "tasks" gives 2, "calendar" gives 4 and becomes All.
  if (index == kViews.size()) return StartupView::All;
  return static_cast<StartupView>(index);
}

std::optional<NewNoteEditorMode> read_new_note_editor_mode_json(const nlohmann::json& value) {
  Result<NewNoteEditorMode> mode = from_value<NewNoteEditorMode>(value);
  if (!mode.ok()) return std::nullopt;
  return *mode;
}

OrderedJson to_json(NewNoteEditorMode mode) {
  return std::string(to_text(mode));
}

OrderedJson to_json(StartupView view) {
  return std::string(to_text(view));
}

}  // namespace orvelle::records
