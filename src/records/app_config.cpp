/*
 * Reads and writes the settings record from one macro list of its keys. The list expands into an
 * enum of positions, the array of key texts, the switch that reads a member by position and the
 * assignments that write it, so these four stay in step. On reading, read_struct hands a position
 * to a callback, and the member's type picks the read_field overload; write_field is chosen by
 * type in the same way. Credentials pass through both directions unchanged, and a separate visitor
 * gives access to their slots.
 */
#include "records/app_config.h"

#include <array>

namespace orvelle::records {

namespace {

// The keys in declared order. Reading, writing and key matching all come from this one list.
#define ORV_APP_CONFIG_FIELDS(X)                                                                   \
  X(vaults)                                                                                        \
  X(active_vault)                                                                                  \
  X(active_bookmark_id) X(theme) X(language) X(system_light_theme) X(system_dark_theme) X(         \
      accent_color) X(font_size) X(preferred_font_size) X(scroll_to_change_font_size)              \
      X(toolbar_layout) X(font_family) X(line_height) X(ui_scale) X(content_width) X(              \
          compact_notes) X(show_note_dates) X(show_note_switcher) X(time_format) X(week_start)     \
          X(daily_title_format) X(gpu_acceleration) X(autostart) X(pdf_preview) X(pdf_height) X(   \
              title_mode) X(hide_title_in_body) X(show_line_numbers) X(show_link_arrows)           \
              X(show_all_notes) X(show_quick_access) X(show_tasks) X(show_daily_notes) X(          \
                  show_trash) X(backup_enabled) X(backup_frequency) X(backup_max_count)            \
                  X(backup_location) X(backup_include_attachments) X(max_versions_per_note) X(     \
                      ai_provider) X(ai_api_key) X(openai_api_key) X(ollama_base_url)              \
                      X(ollama_api_key) X(openai_compatible_base_url) X(openai_compatible_api_key) \
                          X(ai_model) X(anthropic_model) X(openai_model) X(ollama_model)           \
                              X(openai_compatible_model) X(ai_writing_style) X(default_view_mode)  \
                                  X(new_notes_in_source_mode) X(new_note_editor_mode)              \
                                      X(show_tray_icon) X(close_to_tray) X(enable_wiki_links)      \
                                          X(startup_view) X(restore_last_session) X(sync_provider) \
                                              X(webdav_url) X(webdav_username) X(webdav_password)  \
                                                  X(sync_on_open) X(sync_on_change)                \
                                                      X(sync_interval_minutes) X(last_sync_time)   \
                                                          X(custom_themes)

// Each key's value is its position in the list: `k_vaults` is 0, `k_active_vault` is 1,
// `k_custom_themes` is 70, and kFieldCount comes out as 71.
enum Field : size_t {
#define ORV_ENUM(name) k_##name,
  ORV_APP_CONFIG_FIELDS(ORV_ENUM)
#undef ORV_ENUM
      kFieldCount
};

// The key text is the macro argument itself, so a member of AppConfig has to be spelled exactly
// like its JSON key. Renaming a member in the list renames the key in the file.
constexpr std::array<std::string_view, kFieldCount> kKeys = {
#define ORV_NAME(name) #name,
    ORV_APP_CONFIG_FIELDS(ORV_NAME)
#undef ORV_NAME
};
// Adding or removing a key stops the build here until the number is changed as well.
static_assert(kKeys.size() == 71);

// This list is separate from the macro list and from for_each_credential, which names the same
// five keys by hand. A new top-level credential needs an entry in both places.
constexpr std::array<std::string_view, 5> kCredentialKeys = {
    "ai_api_key", "openai_api_key", "ollama_api_key", "openai_compatible_api_key",
    "webdav_password"};

// Field readers by type. The four lenient keys never fail on a bad value, and `startup_view`
// takes any text; broken JSON still fails, and so does a nesting deeper than the reader allows.
template <class T>
Status read_field(Source& src, T& out) {
  // Serves the members whose type has no overload of its own below; at an equal match a plain
  // function wins over this template.
  return read_into(src, out);
}

Status read_field(Source& src, std::vector<VaultConfig>& out) {
  // A value that is not an array arrives here as an empty list, so `"vaults": 5` does not fail the
  // read.
  ORV_ASSIGN(std::vector<nlohmann::json> values, read_value_list_lenient(src));
  out = read_vaults_lenient(values);
  return {};
}

Status read_field(Source& src, std::vector<CustomTheme>& out) {
  ORV_ASSIGN(std::vector<nlohmann::json> values, read_value_list_lenient(src));
  out = read_custom_themes_lenient(values);
  return {};
}

Status read_field(Source& src, std::optional<ToolbarLayout>& out) {
  // The value is taken whole before it is judged, so the source already stands behind it even when
  // its content turns out to be unusable.
  ORV_ASSIGN(nlohmann::json value, src.take_value());
  out = read_toolbar_layout_json(value);
  return {};
}

Status read_field(Source& src, std::optional<NewNoteEditorMode>& out) {
  ORV_ASSIGN(nlohmann::json value, src.take_value());
  out = read_new_note_editor_mode_json(value);
  return {};
}

Status read_field(Source& src, StartupView& out) {
  ORV_ASSIGN(out, read_startup_view_json(src));
  return {};
}

// Maps a key's position to its member. A position outside the list reads nothing and reports
// success.
Status read_app_config_field(Source& src, AppConfig& config, size_t index) {
  switch (index) {
#define ORV_CASE(name) \
  case k_##name:       \
    return read_field(src, config.name);
    ORV_APP_CONFIG_FIELDS(ORV_CASE)
#undef ORV_CASE
    default:
      return {};
  }
}

// The three plain overloads have to stand before the optional template: its call on the unwrapped
// value finds only the overloads declared ahead of it.
OrderedJson write_field(const ToolbarLayout& layout) {
  return to_json(layout);
}
OrderedJson write_field(NewNoteEditorMode mode) {
  return to_json(mode);
}
OrderedJson write_field(StartupView view) {
  return to_json(view);
}

template <class T>
OrderedJson write_field(const T& value) {
  return value;
}

template <class T>
OrderedJson write_field(const std::optional<T>& value) {
  // An empty optional is written as null and its key stays in the output, so an unset `font_size`
  // gives `"font_size": null`.
  if (!value) return nullptr;
  return write_field(*value);
}

template <class T>
OrderedJson write_field(const std::vector<T>& items) {
  return list_json(items);
}

}  // namespace

AppConfig default_app_config() {
  return AppConfig{};
}

std::span<const std::string_view> app_config_keys() {
  return kKeys;
}

std::optional<size_t> match_app_config_key(std::string_view key) {
  size_t index = find_key(kKeys, key);
  // find_key signals "not found" with the size of the list, which becomes an empty optional here.
  if (index == kKeys.size()) return std::nullopt;
  return index;
}

Result<AppConfig> read(Source& src, Tag<AppConfig>) {
  static constexpr StructShape kShape{"struct AppConfig", kKeys, UnknownKeys::Skip, 0, kFieldCount};
  // Starts with the built-in defaults, so a key that never comes leaves its member at the
  // initialiser. That is why the callback for missing keys just returns success.
  AppConfig config;
  ORV_TRY(read_struct(
      src, kShape, [&](size_t i) { return read_app_config_field(src, config, i); },
      [](size_t) -> Status { return {}; }));
  return config;
}

Result<AppConfig> parse_app_config(std::string_view text) {
  return from_text<AppConfig>(text);
}

OrderedJson to_json(const AppConfig& config) {
  OrderedJson j = OrderedJson::object();
// The ordered JSON type keeps insertion order, so the order of the macro list is also the order of
// the keys in the text.
#define ORV_WRITE(name) j[#name] = write_field(config.name);
  ORV_APP_CONFIG_FIELDS(ORV_WRITE)
#undef ORV_WRITE
  return j;
}

std::string write_app_config_compact(const AppConfig& config) {
  return to_compact(config);
}

std::string write_app_config_json(const AppConfig& config) {
  return to_pretty(config);
}

std::span<const std::string_view> app_config_credential_keys() {
  return kCredentialKeys;
}

// The slot is passed by reference, so the visitor can replace or clear the value in place. With
// two vaults it is called seven times: five times without an index, then with indexes 0 and 1. The
// index is what tells a vault's `webdav_password` from the top-level one, since both carry the
// same key.
void for_each_credential(
    AppConfig& config,
    const std::function<void(const CredentialField&, std::optional<std::string>&)>& visit) {
  visit({"ai_api_key", std::nullopt}, config.ai_api_key);
  visit({"openai_api_key", std::nullopt}, config.openai_api_key);
  visit({"ollama_api_key", std::nullopt}, config.ollama_api_key);
  visit({"openai_compatible_api_key", std::nullopt}, config.openai_compatible_api_key);
  visit({"webdav_password", std::nullopt}, config.webdav_password);
  for (size_t i = 0; i < config.vaults.size(); ++i) {
    visit({"webdav_password", i}, config.vaults[i].webdav_password);
  }
}

}  // namespace orvelle::records
