#pragma once
// Every change the interface makes to the settings. Each operation takes the settings lock,
// changes the record, saves the whole file while still holding the lock, and only after a
// successful save tells the windows. What a failed save leaves in memory is the operation's
// save mode:
//   in place          the change stays in memory and reaches the file with the next save;
//   in place, restore the previous value is put back;
//   on a copy         a copy is changed and replaces the settings only once it is saved.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/event_sink.h"
#include "base/guarded.h"
#include "base/result.h"
#include "config/autostart.h"
#include "config/config_paths.h"
#include "records/app_config.h"

namespace orvelle::config {

using Settings = base::Guarded<records::AppConfig>;

inline constexpr std::string_view kUnsupportedLanguage = "Unsupported interface language";
inline constexpr std::string_view kSizeLimitExceeded = "AI settings exceed the size limit";
inline constexpr std::string_view kUnsupportedAiProvider = "Unsupported AI provider";
inline constexpr std::string_view kThemeNotFound = "Theme not found";
inline constexpr std::string_view kPathNotSelected = "Path was not selected by the user";
inline constexpr std::string_view kInvalidThemeFile = "Invalid theme file: ";
// What the tray logs (target app_lib::commands) when it cannot rebuild its menu.
inline constexpr std::string_view kTrayLanguageError = "Could not update tray language: ";

inline constexpr size_t kMaxAiModelBytes = 512;
inline constexpr size_t kMaxAiKeyBytes = 8192;
inline constexpr size_t kMaxWritingStyleBytes = 262144;

// True for "system" and the codes of the language registry, compared byte for byte.
bool is_interface_language(std::string_view code);

// The tray's part in a language change. Called after the settings lock is released; the tray
// posts the rebuild to the GTK main thread itself and logs kTrayLanguageError + the cause when
// it cannot build the menu.
class TrayLanguageHook {
 public:
  virtual ~TrayLanguageHook() = default;
  virtual void language_changed(const std::string& language) = 0;
};

// Answers whether the user picked `path` in a native dialog during this run (the file-access
// scope); the theme file commands refuse any other path.
using UserSelectedPath = std::function<bool(const std::filesystem::path& path)>;

// --- appearance and editor (in place unless noted) ---

[[nodiscard]] Status set_theme(Settings& settings, const ConfigLocation& location,
                               std::string theme);
[[nodiscard]] Status set_system_themes(Settings& settings, const ConfigLocation& location,
                                       std::string light, std::string dark);
[[nodiscard]] Status set_accent_color(Settings& settings, const ConfigLocation& location,
                                      std::string color);
[[nodiscard]] Status set_font_family(Settings& settings, const ConfigLocation& location,
                                     std::string family);
[[nodiscard]] Status set_line_height(Settings& settings, const ConfigLocation& location,
                                     double height);
[[nodiscard]] Status set_content_width(Settings& settings, const ConfigLocation& location,
                                       std::optional<uint32_t> width);

// Whether a font size change is also the size the reset key returns to.
enum class PreferredSize { No, Yes };

// Emits "editor-font-size-changed" with the size.
[[nodiscard]] Status set_font_size(Settings& settings, const ConfigLocation& location,
                                   base::EventSink& events, uint32_t size, PreferredSize preferred);
// Emits "ui-scale-changed" with the scale.
[[nodiscard]] Status set_ui_scale(Settings& settings, const ConfigLocation& location,
                                  base::EventSink& events, double scale);
// Emits "scroll-to-change-font-size-changed" with the flag.
[[nodiscard]] Status set_scroll_to_change_font_size(Settings& settings,
                                                    const ConfigLocation& location,
                                                    base::EventSink& events, bool enabled);
// In place with restore; emits "toolbar-layout-changed" with the stored layout (or null) while
// the lock is still held, so windows see layouts in the order they were saved.
[[nodiscard]] Status set_toolbar_layout(Settings& settings, const ConfigLocation& location,
                                        base::EventSink& events,
                                        std::optional<records::ToolbarLayout> layout);
// On a copy; keeps new_notes_in_source_mode in step (true unless the mode is rich).
[[nodiscard]] Status set_new_note_editor_mode(Settings& settings, const ConfigLocation& location,
                                              records::NewNoteEditorMode mode);
// In place with restore; refuses codes is_interface_language() rejects before locking.
// After the save: the tray (when there is one), then "language-changed" with the code.
[[nodiscard]] Status set_language(Settings& settings, const ConfigLocation& location,
                                  base::EventSink& events, TrayLanguageHook* tray,
                                  std::string language);

// --- general, backup, sync (in place) ---

// The 26 values of the General and Editor tabs, in the order the interface sends them.
struct GeneralSettings {
  bool compact_notes = false;
  std::string time_format;
  std::string week_start;
  std::string daily_title_format;
  bool gpu_acceleration = false;
  bool autostart = false;
  bool pdf_preview = false;
  uint32_t pdf_height = 0;
  std::string title_mode;
  bool hide_title_in_body = false;
  bool show_line_numbers = false;
  bool show_link_arrows = false;
  bool default_view_mode = false;
  bool new_notes_in_source_mode = false;
  bool show_tray_icon = false;
  bool close_to_tray = false;
  bool enable_wiki_links = false;
  bool show_note_dates = false;
  bool show_note_switcher = false;
  records::StartupView startup_view = records::StartupView::All;
  bool restore_last_session = false;
  bool show_all_notes = false;
  bool show_quick_access = false;
  bool show_tasks = false;
  bool show_daily_notes = false;
  bool show_trash = false;
};

// Stores every value as received; new_notes_in_source_mode follows the new-note editor mode
// once one was chosen. After a successful save, still under the lock, the autostart entry is
// written or removed to match `autostart`; its failure (kAutostartFailed + the cause) is the
// reply, the settings staying saved.
[[nodiscard]] Status set_general_settings(Settings& settings, const ConfigLocation& location,
                                          GeneralSettings values,
                                          const AutostartLocation& autostart);

struct BackupSettings {
  bool enabled = false;
  std::string frequency;
  uint32_t max_count = 0;
  std::optional<std::string> location;
  bool include_attachments = false;
};

[[nodiscard]] Status set_backup_settings(Settings& settings, const ConfigLocation& location,
                                         BackupSettings values);

struct SyncSettings {
  std::optional<std::string> provider;
  std::optional<std::string> url;
  std::optional<std::string> username;
  std::optional<std::string> password;
  bool sync_on_open = false;
  bool sync_on_change = false;
  uint32_t sync_interval_minutes = 0;
  uint32_t sync_folder_requests = 0;
};

// Writes the sync fields of the active vault's entry ("No active vault", "Active vault not
// found in config" otherwise); folder requests 0 become 6, values above 16 become 16. On a copy:
// a failed save (a password that cannot be sealed) leaves the settings as they were.
[[nodiscard]] Status set_sync_settings(Settings& settings, const ConfigLocation& location,
                                       SyncSettings values);

// --- AI (on a copy) ---

struct AiSettings {
  std::optional<std::string> provider;
  std::optional<std::string> api_key;
  std::string model;
  std::optional<std::string> writing_style;
  std::optional<std::string> base_url;
  std::optional<std::string> ollama_api_key;
  std::optional<std::string> openai_compatible_base_url;
  std::optional<std::string> openai_compatible_api_key;
};

// Checks the size limits, then the provider; each provider keeps its own key, address and
// model, and the keys of providers not chosen are never touched.
[[nodiscard]] Status set_ai_settings(Settings& settings, const ConfigLocation& location,
                                     AiSettings values);

// --- custom themes ---

// Replaces the first theme with the same id in its place, or appends it (in place).
[[nodiscard]] Status save_custom_theme(Settings& settings, const ConfigLocation& location,
                                       records::CustomTheme theme);
// Removes every theme with the id and resets theme keys that named it (in place); an unknown
// id is no error.
[[nodiscard]] Status delete_custom_theme(Settings& settings, const ConfigLocation& location,
                                         std::string_view id);
// Writes the theme file of one theme to a path the user picked; the settings are not saved.
[[nodiscard]] Status export_custom_theme(Settings& settings, const UserSelectedPath& selected,
                                         std::string_view id, const std::filesystem::path& path);
// Reads a theme file the user picked and merges its themes by id (in place); answers the
// themes as the file lists them.
[[nodiscard]] Result<std::vector<records::CustomTheme>> import_custom_themes(
    Settings& settings, const ConfigLocation& location, const UserSelectedPath& selected,
    const std::filesystem::path& path);

}  // namespace orvelle::config
