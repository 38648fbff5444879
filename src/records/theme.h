#pragma once
// The user's own colour themes and the editor toolbar arrangement. The core only stores and
// returns them, so it checks their JSON shape and nothing about the texts themselves.

#include <optional>
#include <string>
#include <vector>

#include "records/json_read.h"
#include "records/json_write.h"

namespace orvelle::records {

// The nine colours of a custom theme, in the order of the JSON array form.
struct CustomThemeColors {
  std::string bg_primary;
  std::string bg_secondary;
  std::string bg_tertiary;
  std::string bg_hover;
  std::string bg_active;
  std::string bg_editor;
  std::string text_primary;
  std::string text_secondary;
  std::string border_color;

  bool operator==(const CustomThemeColors&) const = default;
};

// A colour theme made by the user; `id` is compared byte for byte and need not be unique.
struct CustomTheme {
  std::string id;
  std::string name;
  bool is_dark = false;
  CustomThemeColors colors;

  bool operator==(const CustomTheme&) const = default;
};

// Which toolbar items stand in the bar and which in its overflow menu, each in order.
struct ToolbarLayout {
  StringList main;
  StringList more;

  bool operator==(const ToolbarLayout&) const = default;
};

[[nodiscard]] Result<CustomThemeColors> read(Source& src, Tag<CustomThemeColors>);
[[nodiscard]] Result<CustomTheme> read(Source& src, Tag<CustomTheme>);
[[nodiscard]] Result<ToolbarLayout> read(Source& src, Tag<ToolbarLayout>);

OrderedJson to_json(const CustomThemeColors& colors);
OrderedJson to_json(const CustomTheme& theme);
OrderedJson to_json(const ToolbarLayout& layout);

// The settings' `custom_themes`: elements that do not read as a theme are dropped silently.
std::vector<CustomTheme> read_custom_themes_lenient(const std::vector<nlohmann::json>& values);

// The settings' `toolbar_layout`: anything that does not read as a layout (null included) is
// no layout. Never fails.
std::optional<ToolbarLayout> read_toolbar_layout_json(const nlohmann::json& value);

// The `themes` of an imported theme file, strictly: the first element that fails fails all.
[[nodiscard]] Result<std::vector<CustomTheme>> read_custom_theme_list(const nlohmann::json& themes);

// The `themes` member of a parsed theme file; a top level that is not an object, or has no
// such member, counts as null (which then fails to read as a list).
const nlohmann::json& theme_file_themes(const nlohmann::json& file);

// A theme as a generic tree: keys in byte order (`colors`, `id`, `is_dark`, `name`).
nlohmann::json write_custom_theme_json(const CustomTheme& theme);

// The text of an exported theme file: {"themes": [theme], "version": 1}, pretty, keys sorted at
// every level, no line break at the end.
std::string theme_file_text(const CustomTheme& theme);

}  // namespace orvelle::records
