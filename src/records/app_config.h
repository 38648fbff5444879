#pragma once
// The settings record: 71 keys in a fixed order, each optional on reading with a built-in
// default. Unknown keys are skipped; bad elements of `vaults` and `custom_themes` are dropped and
// a bad `toolbar_layout` or `new_note_editor_mode` counts as absent; any other bad value, a key
// given twice, or text after the record fails the whole read.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "records/json_read.h"
#include "records/json_write.h"
#include "records/setting_enums.h"
#include "records/theme.h"
#include "records/vault_config.h"

namespace orvelle::records {

// Field order here is for reading comfort; the JSON order is the key list in app_config.cpp.
// The initialisers are the built-in defaults.
struct AppConfig {
  std::vector<VaultConfig> vaults;
  std::optional<std::string> active_vault;
  std::optional<std::string> active_bookmark_id;
  std::string theme = "system";
  std::string language = "system";
  std::string system_light_theme = "light";
  std::string system_dark_theme = "dark";
  std::optional<std::string> accent_color;
  std::optional<uint32_t> font_size;
  std::optional<uint32_t> preferred_font_size;
  bool scroll_to_change_font_size = true;
  std::optional<ToolbarLayout> toolbar_layout;
  std::optional<std::string> font_family;
  std::optional<double> line_height;
  std::optional<double> ui_scale;
  std::optional<uint32_t> content_width;
  bool compact_notes = false;
  bool show_note_dates = true;
  bool show_note_switcher = false;
  std::string time_format = "relative";
  std::string week_start = "monday";
  std::string daily_title_format = "localized";
  bool gpu_acceleration = true;
  bool autostart = false;
  bool pdf_preview = false;
  uint32_t pdf_height = 600;
  std::string title_mode = "input";
  bool hide_title_in_body = false;
  bool show_line_numbers = false;
  bool show_link_arrows = true;
  bool show_all_notes = true;
  bool show_quick_access = true;
  bool show_tasks = true;
  bool show_daily_notes = true;
  bool show_trash = true;
  bool backup_enabled = false;
  std::string backup_frequency = "24h";
  uint32_t backup_max_count = 10;
  std::optional<std::string> backup_location;
  bool backup_include_attachments = false;
  uint32_t max_versions_per_note = 20;
  std::optional<std::string> ai_provider;
  std::optional<std::string> ai_api_key;
  std::optional<std::string> openai_api_key;
  std::optional<std::string> ollama_base_url;
  std::optional<std::string> ollama_api_key;
  std::optional<std::string> openai_compatible_base_url;
  std::optional<std::string> openai_compatible_api_key;
  std::string ai_model = "claude-sonnet-5";
  std::optional<std::string> anthropic_model;
  std::optional<std::string> openai_model;
  std::optional<std::string> ollama_model;
  std::optional<std::string> openai_compatible_model;
  std::optional<std::string> ai_writing_style;
  bool default_view_mode = false;
  bool new_notes_in_source_mode = false;
  std::optional<NewNoteEditorMode> new_note_editor_mode;
  bool show_tray_icon = false;
  bool close_to_tray = false;
  bool enable_wiki_links = true;
  StartupView startup_view = StartupView::All;
  bool restore_last_session = false;
  // Application-wide sync settings of older files; moved into the active vault's entry at start.
  std::optional<std::string> sync_provider;
  std::optional<std::string> webdav_url;
  std::optional<std::string> webdav_username;
  std::optional<std::string> webdav_password;
  bool sync_on_open = false;
  bool sync_on_change = false;
  uint32_t sync_interval_minutes = 0;
  std::optional<std::string> last_sync_time;
  std::vector<CustomTheme> custom_themes;

  bool operator==(const AppConfig&) const = default;
};

// The built-in record (a default-constructed AppConfig).
AppConfig default_app_config();

// The 71 keys in declared order: the order of both writers and of the array form.
std::span<const std::string_view> app_config_keys();

// Position of `key` among the 71 keys, by exact byte comparison; none for any other text.
std::optional<size_t> match_app_config_key(std::string_view key);

[[nodiscard]] Result<AppConfig> read(Source& src, Tag<AppConfig>);

// The settings file text read strictly: the reader's message with " at line L column C" on
// failure. Credentials come back exactly as the file holds them (see for_each_credential).
[[nodiscard]] Result<AppConfig> parse_app_config(std::string_view text);

// All 71 keys in declared order; credentials are written as the record holds them.
OrderedJson to_json(const AppConfig& config);

// The compact form of `get_app_config` and `open_vault`.
std::string write_app_config_compact(const AppConfig& config);
// The pretty form of the settings file (two-space indent, no line break at the end). The
// caller protects the credentials first, on a copy, with for_each_credential.
std::string write_app_config_json(const AppConfig& config);

// Where one credential of the record lives: its key, and for a vault's `webdav_password` the
// position of the vault in `vaults`.
struct CredentialField {
  std::string_view key;
  std::optional<size_t> vault_index;
};

// The top-level keys whose values are credentials (a vault's `webdav_password` is one too).
std::span<const std::string_view> app_config_credential_keys();

// Calls `visit` for every credential slot of the record, present or not: the five top-level
// credentials, then each vault's `webdav_password` in list order. The settings file code seals
// the values before writing and unseals them after reading through this one hook.
void for_each_credential(
    AppConfig& config,
    const std::function<void(const CredentialField&, std::optional<std::string>&)>& visit);

}  // namespace orvelle::records
