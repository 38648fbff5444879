// get_app_config and the twenty settings commands: decode, then one settings operation.
#include "commands/settings_commands.h"

#include <mutex>

#include "app/app_context.h"
#include "app/app_state.h"
#include "commands/args/delete_custom_theme.h"
#include "commands/args/export_custom_theme.h"
#include "commands/args/get_app_config.h"
#include "commands/args/import_custom_themes.h"
#include "commands/args/save_custom_theme.h"
#include "commands/args/set_accent_color.h"
#include "commands/args/set_ai_settings.h"
#include "commands/args/set_backup_settings.h"
#include "commands/args/set_content_width.h"
#include "commands/args/set_font_family.h"
#include "commands/args/set_font_size.h"
#include "commands/args/set_general_settings.h"
#include "commands/args/set_language.h"
#include "commands/args/set_line_height.h"
#include "commands/args/set_new_note_editor_mode.h"
#include "commands/args/set_scroll_to_change_font_size.h"
#include "commands/args/set_sync_settings.h"
#include "commands/args/set_system_themes.h"
#include "commands/args/set_theme.h"
#include "commands/args/set_toolbar_layout.h"
#include "commands/args/set_ui_scale.h"
#include "commands/host.h"
#include "commands/register_all.h"
#include "config/config_file.h"

namespace orvelle::commands {
namespace {

namespace fs = std::filesystem;

// The two hook fields are read and written only with `mutex` held, through tray_hook,
// user_selected and install_settings_shell_hooks. Code that touches them any other way could race
// with a later install.
struct ShellHooks {
  std::mutex mutex;
  // Not owned: nothing here deletes it. It stays null until a tray is installed, and SetLanguage
  // passes that null on as it is.
  config::TrayLanguageHook* tray = nullptr;
  config::UserSelectedPath user_selected;
};

// A function-local static is built on first use, and C++ makes that first use thread-safe, so the
// hooks exist no matter whether an install or a command comes first.
ShellHooks& hooks() {
  static ShellHooks value;
  return value;
}

// The lock covers only the copying of the pointer. The caller uses the tray after the lock is
// released, so the tray must outlive every command that may still be using it.
config::TrayLanguageHook* tray_hook() {
  std::lock_guard<std::mutex> hold(hooks().mutex);
  return hooks().tray;
}

// Returns a copy, so an import or export keeps the check it started with even if another is
// installed meanwhile, and the mutex is not held while the command works on files.
config::UserSelectedPath user_selected() {
  std::lock_guard<std::mutex> hold(hooks().mutex);
  return hooks().user_selected;
}

// The settings file is resolved anew before every save.
config::ConfigLocation location() {
  return config::ConfigLocation::user();
}

// Turns the outcome of a settings operation into a command reply: an error is moved out and passed
// on, and success becomes JSON null because these commands have nothing to report.
Result<Json> done(Status status) {
  if (!status.ok()) return status.take_error();
  return Json(nullptr);
}

}  // namespace

// Both hooks are replaced under one lock, so no reader sees them half written. Each call
// overwrites both: one that comes later to add the tray must pass the scope check again, and a
// null tray clears an earlier one.
void install_settings_shell_hooks(config::TrayLanguageHook* tray,
                                  config::UserSelectedPath user_selected) {
  std::lock_guard<std::mutex> hold(hooks().mutex);
  hooks().tray = tray;
  hooks().user_selected = std::move(user_selected);
}

// The handlers pass env.state.config on without locking it, so access to the shared settings is
// left to the config operations. location() and the hooks are evaluated inside the handlers, at
// each call, so what is installed after registration still takes effect.
void register_settings_commands(CommandRegistry& registry) {
  registry.on<args::GetAppConfig>([](const CommandEnv& env, args::GetAppConfig) -> Result<Json> {
    // The JSON is built from this handler's own copy of the settings, so a change made meanwhile
    // by another command cannot alter it halfway through.
    ORV_ASSIGN(records::AppConfig copy, config::get_app_config(env.state.config));
    return records::to_json(copy);
  });
  // Handlers receive their arguments by value, so they may move strings and themes out instead of
  // copying them. A moved field must not be read again later in the handler.
  registry.on<args::SetTheme>([](const CommandEnv& env, args::SetTheme a) {
    return done(config::set_theme(env.state.config, location(), std::move(a.theme)));
  });
  registry.on<args::SetSystemThemes>([](const CommandEnv& env, args::SetSystemThemes a) {
    return done(config::set_system_themes(env.state.config, location(), std::move(a.light),
                                          std::move(a.dark)));
  });
  registry.on<args::SetAccentColor>([](const CommandEnv& env, args::SetAccentColor a) {
    return done(config::set_accent_color(env.state.config, location(), std::move(a.color)));
  });
  registry.on<args::SetFontFamily>([](const CommandEnv& env, args::SetFontFamily a) {
    return done(config::set_font_family(env.state.config, location(), std::move(a.family)));
  });
  registry.on<args::SetLineHeight>([](const CommandEnv& env, args::SetLineHeight a) {
    return done(config::set_line_height(env.state.config, location(), a.height));
  });
  registry.on<args::SetContentWidth>([](const CommandEnv& env, args::SetContentWidth a) {
    return done(config::set_content_width(env.state.config, location(), a.width));
  });
  registry.on<args::SetUiScale>([](const CommandEnv& env, args::SetUiScale a) {
    // Unlike the plain appearance settings above, this operation also receives env.host, as do
    // font size, scroll-to-change, toolbar layout and language. A host must therefore be available
    // when they run.
    return done(config::set_ui_scale(env.state.config, location(), env.host, a.scale));
  });
  registry.on<args::SetFontSize>([](const CommandEnv& env, args::SetFontSize a) {
    // `preferred` is optional in the request. Left out, it counts as false and gives
    // PreferredSize::No; only an explicit true gives Yes.
    return done(config::set_font_size(
        env.state.config, location(), env.host, a.size,
        a.preferred.value_or(false) ? config::PreferredSize::Yes : config::PreferredSize::No));
  });
  registry.on<args::SetScrollToChangeFontSize>(
      [](const CommandEnv& env, args::SetScrollToChangeFontSize a) {
        return done(config::set_scroll_to_change_font_size(env.state.config, location(), env.host,
                                                           a.enabled));
      });
  registry.on<args::SetToolbarLayout>([](const CommandEnv& env, args::SetToolbarLayout a) {
    return done(
        config::set_toolbar_layout(env.state.config, location(), env.host, std::move(a.layout)));
  });
  registry.on<args::SetNewNoteEditorMode>([](const CommandEnv& env, args::SetNewNoteEditorMode a) {
    return done(config::set_new_note_editor_mode(env.state.config, location(), a.mode));
  });
  registry.on<args::SetLanguage>([](const CommandEnv& env, args::SetLanguage a) {
    // tray_hook() is read at each call and not captured at registration, so a tray created after
    // the commands were registered is still used.
    return done(config::set_language(env.state.config, location(), env.host, tray_hook(),
                                     std::move(a.language)));
  });
  registry.on<args::SaveCustomTheme>([](const CommandEnv& env, args::SaveCustomTheme a) {
    return done(config::save_custom_theme(env.state.config, location(), std::move(a.theme)));
  });
  registry.on<args::DeleteCustomTheme>([](const CommandEnv& env, args::DeleteCustomTheme a) {
    return done(config::delete_custom_theme(env.state.config, location(), a.id));
  });
  registry.on<args::ExportCustomTheme>([](const CommandEnv& env, args::ExportCustomTheme a) {
    // Takes no location(), unlike the operations that save settings: it gets the shared settings,
    // the user-selection check and the target path named in the request.
    return done(
        config::export_custom_theme(env.state.config, user_selected(), a.id, fs::path(a.path)));
  });
  registry.on<args::ImportCustomThemes>(
      [](const CommandEnv& env, args::ImportCustomThemes a) -> Result<Json> {
        // The selection check travels with the path into the operation, which is where a refusal
        // would come from. If it fails, ORV_ASSIGN returns its error and no list is built.
        ORV_ASSIGN(std::vector<records::CustomTheme> themes,
                   config::import_custom_themes(env.state.config, location(), user_selected(),
                                                fs::path(a.path)));
        // Started as an explicit array, so an import that yields no themes replies with [] and not
        // null.
        Json list = Json::array();
        for (const records::CustomTheme& theme : themes) list.push_back(records::to_json(theme));
        return list;
      });
  registry.on<args::SetGeneralSettings>([](const CommandEnv& env, args::SetGeneralSettings a) {
    // Designated initialisers must follow the order in which GeneralSettings declares its fields,
    // or the code does not compile. A field left out does compile and silently takes its default,
    // so a new setting has to be added here too.
    config::GeneralSettings g{.compact_notes = a.compact_notes,
                              .time_format = std::move(a.time_format),
                              .week_start = std::move(a.week_start),
                              .daily_title_format = std::move(a.daily_title_format),
                              .gpu_acceleration = a.gpu_acceleration,
                              .autostart = a.autostart,
                              .pdf_preview = a.pdf_preview,
                              .pdf_height = a.pdf_height,
                              .title_mode = std::move(a.title_mode),
                              .hide_title_in_body = a.hide_title_in_body,
                              .show_line_numbers = a.show_line_numbers,
                              .show_link_arrows = a.show_link_arrows,
                              .default_view_mode = a.default_view_mode,
                              .new_notes_in_source_mode = a.new_notes_in_source_mode,
                              .show_tray_icon = a.show_tray_icon,
                              .close_to_tray = a.close_to_tray,
                              .enable_wiki_links = a.enable_wiki_links,
                              .show_note_dates = a.show_note_dates,
                              .show_note_switcher = a.show_note_switcher,
                              .startup_view = a.startup_view,
                              .restore_last_session = a.restore_last_session,
                              .show_all_notes = a.show_all_notes,
                              .show_quick_access = a.show_quick_access,
                              .show_tasks = a.show_tasks,
                              .show_daily_notes = a.show_daily_notes,
                              .show_trash = a.show_trash};
    // The autostart location is worked out at each call from the application's identifier, product
    // name and package name, and goes along because the `autostart` switch is part of this group.
    return done(config::set_general_settings(
        env.state.config, location(), std::move(g),
        config::AutostartLocation::user(app::kIdentifier, app::kProductName, app::kPackageName)));
  });
  registry.on<args::SetBackupSettings>([](const CommandEnv& env, args::SetBackupSettings a) {
    // These values are matched by position, not by name. Swapping two of the same type would still
    // compile and store each in the other's field, so the order here must follow BackupSettings.
    return done(config::set_backup_settings(
        env.state.config, location(),
        config::BackupSettings{a.enabled, std::move(a.frequency), a.max_count,
                               std::move(a.location), a.include_attachments}));
  });
  // The whole group is sent together and again matched by position. There are three separate keys
  // and two base URLs, so check the order against AiSettings when adding a provider field.
  registry.on<args::SetAiSettings>([](const CommandEnv& env, args::SetAiSettings a) {
    return done(config::set_ai_settings(
        env.state.config, location(),
        config::AiSettings{std::move(a.provider), std::move(a.api_key), std::move(a.model),
                           std::move(a.writing_style), std::move(a.base_url),
                           std::move(a.ollama_api_key), std::move(a.openai_compatible_base_url),
                           std::move(a.openai_compatible_api_key)}));
  });
  // Also positional: provider, address, user name and password come first, then the two sync
  // triggers, the interval in minutes and the folder-request switch. The order must follow
  // SyncSettings.
  registry.on<args::SetSyncSettings>([](const CommandEnv& env, args::SetSyncSettings a) {
    return done(config::set_sync_settings(
        env.state.config, location(),
        config::SyncSettings{std::move(a.provider), std::move(a.url), std::move(a.username),
                             std::move(a.password), a.sync_on_open, a.sync_on_change,
                             a.sync_interval_minutes, a.sync_folder_requests}));
  });
}

}  // namespace orvelle::commands
