/*
 * Reads, writes and exports custom themes and the toolbar layout. The strict readers hand
 * read_struct a key table, a callback that fills the field at a given index and one that reports a
 * missing key. The settings readers wrap them through from_value and turn failure into a dropped
 * theme or no layout, while the import reader passes the failure on. Export goes the other way,
 * from the ordered JSON to a sorted tree and then to text.
 */
#include "records/theme.h"

#include <array>

namespace orvelle::records {

namespace {

// Tied by position to color_field, so a colour added or moved here must be added or moved there as
// well.
constexpr std::array<std::string_view, 9> kColorKeys = {
    "bg_primary", "bg_secondary", "bg_tertiary",    "bg_hover",     "bg_active",
    "bg_editor",  "text_primary", "text_secondary", "border_color",
};
constexpr std::array<std::string_view, 4> kThemeKeys = {"id", "name", "is_dark", "colors"};
constexpr std::array<std::string_view, 2> kLayoutKeys = {"main", "more"};

std::string* color_field(CustomThemeColors& c, size_t index) {
  // The pointers lead into the caller's object, so writing through the result fills that object.
  // Index 6 gives text_primary, matching kColorKeys[6]; an index must stay below 9.
  std::array<std::string*, 9> fields = {&c.bg_primary,   &c.bg_secondary,   &c.bg_tertiary,
                                        &c.bg_hover,     &c.bg_active,      &c.bg_editor,
                                        &c.text_primary, &c.text_secondary, &c.border_color};
  return fields[index];
}

// Every field of these records is required.
auto all_required(Source& src, std::span<const std::string_view> keys) {
  // The span is copied but not the keys behind it, and src is held by reference, so both must
  // outlive the returned callback. For kThemeKeys an index of 2 reports `is_dark` as missing.
  return [&src, keys](size_t i) -> Status { return missing_field(src, keys[i]); };
}

}  // namespace

Result<CustomThemeColors> read(Source& src, Tag<CustomThemeColors>) {
  static constexpr StructShape kShape{"struct CustomThemeColors", kColorKeys, UnknownKeys::Skip, 9,
                                      9};
  CustomThemeColors colors;
  ORV_TRY(read_struct(
      src, kShape, [&](size_t i) { return read_into(src, *color_field(colors, i)); },
      all_required(src, kColorKeys)));
  return colors;
}

Result<CustomTheme> read(Source& src, Tag<CustomTheme>) {
  static constexpr StructShape kShape{"struct CustomTheme", kThemeKeys, UnknownKeys::Skip, 4, 4};
  CustomTheme theme;
  ORV_TRY(read_struct(
      src, kShape,
      [&](size_t i) -> Status {
        // The cases are positions in kThemeKeys; the default takes index 3, `colors`, which reads
        // through the nested colour reader. A failure there fails the whole theme.
        switch (i) {
          case 0:
            return read_into(src, theme.id);
          case 1:
            return read_into(src, theme.name);
          case 2:
            return read_into(src, theme.is_dark);
          default:
            return read_into(src, theme.colors);
        }
      },
      all_required(src, kThemeKeys)));
  return theme;
}

Result<ToolbarLayout> read(Source& src, Tag<ToolbarLayout>) {
  static constexpr StructShape kShape{"struct ToolbarLayout", kLayoutKeys, UnknownKeys::Skip, 2, 2};
  ToolbarLayout layout;
  ORV_TRY(read_struct(
      src, kShape, [&](size_t i) { return read_into(src, i == 0 ? layout.main : layout.more); },
      all_required(src, kLayoutKeys)));
  return layout;
}

OrderedJson to_json(const CustomThemeColors& c) {
  OrderedJson j = OrderedJson::object();
  j["bg_primary"] = c.bg_primary;
  j["bg_secondary"] = c.bg_secondary;
  j["bg_tertiary"] = c.bg_tertiary;
  j["bg_hover"] = c.bg_hover;
  j["bg_active"] = c.bg_active;
  j["bg_editor"] = c.bg_editor;
  j["text_primary"] = c.text_primary;
  j["text_secondary"] = c.text_secondary;
  j["border_color"] = c.border_color;
  return j;
}

OrderedJson to_json(const CustomTheme& theme) {
  OrderedJson j = OrderedJson::object();
  j["id"] = theme.id;
  j["name"] = theme.name;
  j["is_dark"] = theme.is_dark;
  j["colors"] = to_json(theme.colors);
  return j;
}

OrderedJson to_json(const ToolbarLayout& layout) {
  OrderedJson j = OrderedJson::object();
  j["main"] = layout.main;
  j["more"] = layout.more;
  return j;
}

std::vector<CustomTheme> read_custom_themes_lenient(const std::vector<nlohmann::json>& values) {
  std::vector<CustomTheme> themes;
  for (const nlohmann::json& value : values) {
    Result<CustomTheme> theme = from_value<CustomTheme>(value);
    // Good themes keep their relative order but not their positions: if the second of three fails,
    // the third ends up at index 1.
    if (theme.ok()) themes.push_back(std::move(theme).value());
  }
  return themes;
}

std::optional<ToolbarLayout> read_toolbar_layout_json(const nlohmann::json& value) {
  Result<ToolbarLayout> layout = from_value<ToolbarLayout>(value);
  if (!layout.ok()) return std::nullopt;
  return std::move(layout).value();
}

Result<std::vector<CustomTheme>> read_custom_theme_list(const nlohmann::json& themes) {
  return from_value<std::vector<CustomTheme>>(themes);
}

const nlohmann::json& theme_file_themes(const nlohmann::json& file) {
  // Static because the function returns a reference, which must still be valid after the call.
  static const nlohmann::json kNull = nullptr;
  if (!file.is_object()) return kNull;
  auto it = file.find("themes");
  if (it == file.end()) return kNull;
  // This refers into `file` itself, so the caller must keep that tree alive and unchanged while
  // using the result.
  return *it;
}

nlohmann::json write_custom_theme_json(const CustomTheme& theme) {
  return to_sorted_json(to_json(theme));
}

std::string theme_file_text(const CustomTheme& theme) {
  nlohmann::json file = nlohmann::json::object();
  // The braces make a list of one, so even a single theme is exported as an array, the shape
  // read_custom_theme_list expects.
  file["themes"] = nlohmann::json::array({write_custom_theme_json(theme)});
  // Added after `themes` but the order here does not matter, because nlohmann::json keeps object
  // keys sorted by default.
  file["version"] = 1;
  return dump_pretty(file);
}

}  // namespace orvelle::records
