/*
 * Applies user changes to the shared settings record and writes the whole record to the settings
 * file. An operation that saves first has the credential key made ready, then takes the lock,
 * edits the record or a copy of it, and calls save_locked before the lock goes. Events follow a
 * successful save, so listeners hear of values that are already on file. Theme export only reads
 * the record, and theme import reads and checks the picked file before it merges the themes
 * through change_in_place.
 */
#include "config/settings_ops.h"

#include <algorithm>
#include <utility>

#include "base/fs.h"
#include "base/utf8.h"
#include "config/config_file.h"
#include "i18n/language_registry.h"
#include "records/json_write.h"

namespace orvelle::config {
namespace {

namespace fs = std::filesystem;
using records::AppConfig;
using records::OrderedJson;

// Accepted ahead of the registry lookup, so the registry need not list it.
constexpr std::string_view kSystemLanguage = "system";

// What a sync may run in parallel, and what an unset value (0) means.
constexpr uint32_t kDefaultFolderRequests = 6;
constexpr uint32_t kMaxFolderRequests = 16;

// Resolves the settings path and writes `config` there; the caller holds the settings lock.
Status save_locked(const AppConfig& config, const ConfigLocation& location) {
  // A path that cannot be resolved ends the save before anything is written; callers handle it
  // like a failed write.
  ORV_ASSIGN(fs::path path, location.resolve());
  return save_app_config(config, path);
}

// Before the settings lock: the keyring is asked for the sealing key here, never under it.
void ready_key(Settings& settings, const ConfigLocation& location,
               NewCredential incoming = NewCredential::No) {
  // A path that does not resolve is passed over without an error: save_locked resolves it again
  // and reports the failure to the caller.
  if (Result<fs::path> path = location.resolve(); path.ok()) {
    ready_credential_key(settings, *path, incoming);
  }
}

// In place: change, then save; a failed save leaves the change in memory.
template <class Change>
Status change_in_place(Settings& settings, const ConfigLocation& location, Change&& change) {
  ready_key(settings, location);
  // Held until the return, past the write, so two setters running at once reach the file in the
  // same order as they reached memory.
  ORV_ASSIGN(auto guard, settings.lock());
  // Nothing is read back from the callable, so a change that can be refused belongs in
  // change_on_copy.
  change(*guard);
  return save_locked(*guard, location);
}

// On a copy: the settings change only once the changed copy is saved.
template <class Change>
Status change_on_copy(Settings& settings, const ConfigLocation& location, Change&& change) {
  ready_key(settings, location);
  ORV_ASSIGN(auto guard, settings.lock());
  // An error from `change` halfway through its edits, or from the save, drops this copy and leaves
  // *guard untouched.
  AppConfig copy = *guard;
  ORV_TRY(change(copy));
  ORV_TRY(save_locked(copy, location));
  *guard = std::move(copy);
  return {};
}

// Relies on OrderedJson's implicit conversion from numbers, flags and strings; a string therefore
// reaches the listeners as JSON text, with its quotes.
std::string json_payload(const OrderedJson& value) {
  return records::dump_compact(value);
}

// True for the empty text as well, since trimming leaves nothing in either case.
bool is_blank(std::string_view text) {
  return base::trim_whitespace(text).empty();
}

// Absent for an absent or empty text.
std::optional<std::string> unless_empty(std::optional<std::string> text) {
  // Looks at the length only, so a single space is kept here where unless_blank would drop it.
  if (!text || text->empty()) return std::nullopt;
  return text;
}

// Absent for an absent text or one of white space only; otherwise the text as received.
std::optional<std::string> unless_blank(std::optional<std::string> text) {
  if (!text || is_blank(*text)) return std::nullopt;
  return text;
}

}  // namespace

bool is_interface_language(std::string_view code) {
  if (code == kSystemLanguage) return true;
  std::span<const std::string> codes = i18n::supported_language_codes();
  return std::find(codes.begin(), codes.end(), code) != codes.end();
}

// The lambda moves the argument out, which relies on change_in_place calling it only once. Any
// text is stored; it is not looked up among the custom themes.
Status set_theme(Settings& settings, const ConfigLocation& location, std::string theme) {
  return change_in_place(settings, location,
                         [&](AppConfig& config) { config.theme = std::move(theme); });
}

Status set_system_themes(Settings& settings, const ConfigLocation& location, std::string light,
                         std::string dark) {
  // Both names go in under one lock and one save, so the file does not pair a new light theme with
  // the dark one of an earlier call.
  return change_in_place(settings, location, [&](AppConfig& config) {
    config.system_light_theme = std::move(light);
    config.system_dark_theme = std::move(dark);
  });
}

Status set_accent_color(Settings& settings, const ConfigLocation& location, std::string color) {
  return change_in_place(settings, location,
                         [&](AppConfig& config) { config.accent_color = std::move(color); });
}

Status set_font_family(Settings& settings, const ConfigLocation& location, std::string family) {
  return change_in_place(settings, location,
                         [&](AppConfig& config) { config.font_family = std::move(family); });
}

Status set_line_height(Settings& settings, const ConfigLocation& location, double height) {
  return change_in_place(settings, location,
                         [&](AppConfig& config) { config.line_height = height; });
}

// An absent width is stored as absent and so clears an earlier one.
Status set_content_width(Settings& settings, const ConfigLocation& location,
                         std::optional<uint32_t> width) {
  return change_in_place(settings, location,
                         [&](AppConfig& config) { config.content_width = width; });
}

Status set_font_size(Settings& settings, const ConfigLocation& location, base::EventSink& events,
                     uint32_t size, PreferredSize preferred) {
  // A failed save returns here and skips the event, although the new size is already in memory.
  ORV_TRY(change_in_place(settings, location, [&](AppConfig& config) {
    config.font_size = size;
    // Left alone for a passing change: with a preferred size of 16, size 20 and PreferredSize::No
    // give font_size 20 and preferred_font_size 16.
    if (preferred == PreferredSize::Yes) config.preferred_font_size = size;
  }));
  // change_in_place has released the lock by now, so emitting does not hold up other settings
  // users.
  events.emit("editor-font-size-changed", json_payload(size));
  return {};
}

Status set_ui_scale(Settings& settings, const ConfigLocation& location, base::EventSink& events,
                    double scale) {
  ORV_TRY(change_in_place(settings, location, [&](AppConfig& config) { config.ui_scale = scale; }));
  events.emit("ui-scale-changed", json_payload(scale));
  return {};
}

Status set_scroll_to_change_font_size(Settings& settings, const ConfigLocation& location,
                                      base::EventSink& events, bool enabled) {
  ORV_TRY(change_in_place(settings, location,
                          [&](AppConfig& config) { config.scroll_to_change_font_size = enabled; }));
  events.emit("scroll-to-change-font-size-changed", json_payload(enabled));
  return {};
}

Status set_toolbar_layout(Settings& settings, const ConfigLocation& location,
                          base::EventSink& events, std::optional<records::ToolbarLayout> layout) {
  // change_in_place would not do here: it keeps the new layout in memory after a failed save and
  // releases the lock before an event could be sent.
  ready_key(settings, location);
  ORV_ASSIGN(auto guard, settings.lock());
  // Only the one field is kept for undoing, not the whole record; a layout that was absent before
  // is put back as absent.
  std::optional<records::ToolbarLayout> previous =
      std::exchange(guard->toolbar_layout, std::move(layout));
  // Covers an unresolved path as well as a failed write. The lock is still held, so no other
  // holder of it can have seen the layout that is taken back.
  if (Status saved = save_locked(*guard, location); !saved.ok()) {
    guard->toolbar_layout = std::move(previous);
    return saved;
  }
  // Emitting never blocks, so doing it under the lock cannot stall the other settings users.
  const auto& stored = guard->toolbar_layout;
  // Built from the record because `layout` was moved from above.
  events.emit("toolbar-layout-changed",
              json_payload(stored ? records::to_json(*stored) : OrderedJson(nullptr)));
  return {};
}

Status set_new_note_editor_mode(Settings& settings, const ConfigLocation& location,
                                records::NewNoteEditorMode mode) {
  return change_on_copy(settings, location, [&](AppConfig& config) -> Status {
    config.new_note_editor_mode = mode;
    // Derived rather than asked for: Rich gives false, another mode gives true.
    // set_general_settings applies the same rule, so the two places must change together.
    config.new_notes_in_source_mode = mode != records::NewNoteEditorMode::Rich;
    return {};
  });
}

Status set_language(Settings& settings, const ConfigLocation& location, base::EventSink& events,
                    TrayLanguageHook* tray, std::string language) {
  // Checked ahead of ready_key, so a refused code reaches neither the key step nor the file.
  if (!is_interface_language(language)) {
    return make_error(std::string(kUnsupportedLanguage));
  }
  ready_key(settings, location);
  {
    // The inner block ends the guard's life before the tray and the windows are told, so
    // language_changed may read the settings without waiting on this call.
    ORV_ASSIGN(auto guard, settings.lock());
    // Copied in rather than moved, because the tray and the event still need `language` below.
    std::string previous = std::exchange(guard->language, language);
    if (Status saved = save_locked(*guard, location); !saved.ok()) {
      guard->language = std::move(previous);
      return saved;
    }
  }
  // The hook returns nothing, so trouble in the tray cannot turn a saved language change into an
  // error reply.
  if (tray != nullptr) tray->language_changed(language);
  events.emit("language-changed", json_payload(language));
  return {};
}

Status set_general_settings(Settings& settings, const ConfigLocation& location, GeneralSettings v,
                            const AutostartLocation& autostart) {
  ready_key(settings, location);
  // Locked by hand because apply_autostart has to run after the save but before the release, and
  // change_in_place has no room for such a step.
  ORV_ASSIGN(auto guard, settings.lock());
  {
    // These assignments overwrite without asking, so the caller has to send the full set: a
    // pdf_height left at its default of 0 replaces the stored height.
    AppConfig& c = *guard;
    c.compact_notes = v.compact_notes;
    c.time_format = std::move(v.time_format);
    c.week_start = std::move(v.week_start);
    c.daily_title_format = std::move(v.daily_title_format);
    c.gpu_acceleration = v.gpu_acceleration;
    c.autostart = v.autostart;
    c.pdf_preview = v.pdf_preview;
    c.pdf_height = v.pdf_height;
    c.title_mode = std::move(v.title_mode);
    c.hide_title_in_body = v.hide_title_in_body;
    c.show_line_numbers = v.show_line_numbers;
    c.show_link_arrows = v.show_link_arrows;
    c.default_view_mode = v.default_view_mode;
    // Once a new-note editor mode was chosen, the older flag follows it, whatever was sent.
    c.new_notes_in_source_mode = c.new_note_editor_mode
                                     ? *c.new_note_editor_mode != records::NewNoteEditorMode::Rich
                                     : v.new_notes_in_source_mode;
    c.show_tray_icon = v.show_tray_icon;
    c.close_to_tray = v.close_to_tray;
    c.enable_wiki_links = v.enable_wiki_links;
    c.show_note_dates = v.show_note_dates;
    c.show_note_switcher = v.show_note_switcher;
    c.startup_view = v.startup_view;
    c.restore_last_session = v.restore_last_session;
    c.show_all_notes = v.show_all_notes;
    c.show_quick_access = v.show_quick_access;
    c.show_tasks = v.show_tasks;
    c.show_daily_notes = v.show_daily_notes;
    c.show_trash = v.show_trash;
  }
  // Returning here on a failed save leaves the autostart entry as it was, in step with the file
  // rather than with memory.
  ORV_TRY(save_locked(*guard, location));
  // Under the lock, so the entry ends as the last saved settings say.
  return apply_autostart(guard->autostart, autostart);
}

Status set_backup_settings(Settings& settings, const ConfigLocation& location, BackupSettings v) {
  // An absent location clears an earlier one; it does not mean "unchanged".
  return change_in_place(settings, location, [&](AppConfig& c) {
    c.backup_enabled = v.enabled;
    c.backup_frequency = std::move(v.frequency);
    c.backup_max_count = v.max_count;
    c.backup_location = std::move(v.location);
    c.backup_include_attachments = v.include_attachments;
  });
}

Status set_sync_settings(Settings& settings, const ConfigLocation& location, SyncSettings v) {
  // Uses the same test as unless_empty below: an empty password is stored as absent, so it does
  // not count as a new credential.
  ready_key(settings, location,
            v.password && !v.password->empty() ? NewCredential::Yes : NewCredential::No);
  // On a copy: a password that cannot be stored must not stay in memory, where every later save
  // would carry it.
  ORV_ASSIGN(auto guard, settings.lock());
  // An index rather than a reference, so it also fits the copy made next, whose vaults stand in
  // the same order. Without an active vault the call ends before anything changes.
  ORV_ASSIGN(size_t index, find_active_vault_index(*guard));
  AppConfig copy = *guard;
  records::VaultConfig& entry = copy.vaults[index];
  entry.sync_provider = unless_empty(std::move(v.provider));
  // A URL of white space only counts as none, while the other three texts are dropped only when
  // they have no characters at all.
  entry.webdav_url = unless_blank(std::move(v.url));
  entry.webdav_username = unless_empty(std::move(v.username));
  // A password that is not sent removes the stored one, so the caller has to send it again with
  // each change of the sync settings.
  entry.webdav_password = unless_empty(std::move(v.password));
  entry.sync_on_open = v.sync_on_open;
  entry.sync_on_change = v.sync_on_change;
  entry.sync_interval_minutes = v.sync_interval_minutes;
  // Zero is tested before the cap, since min alone would keep it at 0. A count of 10 stays 10, and
  // 40 becomes 16.
  entry.sync_folder_requests = v.sync_folder_requests == 0
                                   ? kDefaultFolderRequests
                                   : std::min(v.sync_folder_requests, kMaxFolderRequests);
  ORV_TRY(save_locked(copy, location));
  *guard = std::move(copy);
  return {};
}

Status set_ai_settings(Settings& settings, const ConfigLocation& location, AiSettings v) {
  // Presence alone counts, even for an empty key or one of a provider not chosen; whether a key is
  // kept is settled only inside the change, when the lock is already held.
  const NewCredential incoming = v.api_key || v.ollama_api_key || v.openai_compatible_api_key
                                     ? NewCredential::Yes
                                     : NewCredential::No;
  // change_on_copy calls ready_key again but without word of a new credential, so this call has to
  // come first.
  ready_key(settings, location, incoming);
  return change_on_copy(settings, location, [&](AppConfig& c) -> Status {
    std::optional<std::string> key;
    // Trimmed before it is measured and stored. White space only leaves `key` absent, which clears
    // the stored key of the chosen provider if that is openai or anthropic.
    if (v.api_key) {
      std::string_view trimmed = base::trim_whitespace(*v.api_key);
      if (!trimmed.empty()) key = std::string(trimmed);
    }
    const std::string model(base::trim_whitespace(v.model));
    // The limits count bytes and are inclusive: a model of 512 bytes passes, one of 513 is
    // refused. The model and api_key are measured after trimming, the writing style as sent.
    if (model.size() > kMaxAiModelBytes || (key && key->size() > kMaxAiKeyBytes) ||
        (v.writing_style && v.writing_style->size() > kMaxWritingStyleBytes)) {
      return make_error(std::string(kSizeLimitExceeded));
    }

    // The provider's own field gets an absent value for an empty model, while ai_model below takes
    // the empty text itself.
    std::optional<std::string> provider_model =
        model.empty() ? std::nullopt : std::optional<std::string>(model);
    if (!v.provider) {
      // No provider: no provider's key, address or model changes.
    } else if (*v.provider == "openai") {
      // Assigned even when absent: choosing openai without sending a key clears the one stored for
      // it.
      c.openai_api_key = key;
      c.openai_model = provider_model;
    } else if (*v.provider == "anthropic") {
      // The anthropic key lives in ai_api_key, the field that names no provider.
      c.ai_api_key = key;
      c.anthropic_model = provider_model;
    } else if (*v.provider == "ollama") {
      c.ollama_base_url = unless_blank(std::move(v.base_url));
      // This branch and the next read their own key fields and ignore api_key; these keys are
      // stored without trimming.
      c.ollama_api_key = unless_empty(std::move(v.ollama_api_key));
      c.ollama_model = provider_model;
    } else if (*v.provider == "openai_compatible") {
      c.openai_compatible_base_url = unless_blank(std::move(v.openai_compatible_base_url));
      c.openai_compatible_api_key = unless_empty(std::move(v.openai_compatible_api_key));
      c.openai_compatible_model = provider_model;
    } else {
      return make_error(std::string(kUnsupportedAiProvider));
    }
    // Must come after the chain above, which still reads v.provider. An absent provider gets here
    // too: it clears the chosen one, while ai_model still takes the sent model.
    c.ai_provider = std::move(v.provider);
    c.ai_model = model;
    c.ai_writing_style = unless_blank(std::move(v.writing_style));
    return {};
  });
}

Status save_custom_theme(Settings& settings, const ConfigLocation& location,
                         records::CustomTheme theme) {
  return change_in_place(settings, location, [&](AppConfig& c) {
    // The search reads theme.id, so `theme` may be moved only once it has finished.
    auto same = std::find_if(c.custom_themes.begin(), c.custom_themes.end(),
                             [&](const records::CustomTheme& t) { return t.id == theme.id; });
    if (same != c.custom_themes.end()) {
      *same = std::move(theme);
    } else {
      c.custom_themes.push_back(std::move(theme));
    }
  });
}

Status delete_custom_theme(Settings& settings, const ConfigLocation& location,
                           std::string_view id) {
  return change_in_place(settings, location, [&](AppConfig& c) {
    // `id` is a view that is still compared after the erase, so it must not point into a theme of
    // this record.
    std::erase_if(c.custom_themes, [&](const records::CustomTheme& t) { return t.id == id; });
    // Runs even when no theme was removed, so a key naming a theme that is already gone is reset
    // too. Each key has its own fallback, and keys naming other themes stay as they are.
    if (c.theme == id) c.theme = "system";
    if (c.system_light_theme == id) c.system_light_theme = "light";
    if (c.system_dark_theme == id) c.system_dark_theme = "dark";
  });
}

Status export_custom_theme(Settings& settings, const UserSelectedPath& selected,
                           std::string_view id, const fs::path& path) {
  // `found` points into the guarded record, so the lock has to last at least until `text` is
  // built.
  ORV_ASSIGN(auto guard, settings.lock());
  auto found = std::find_if(guard->custom_themes.begin(), guard->custom_themes.end(),
                            [&](const records::CustomTheme& t) { return t.id == id; });
  // Comes before the path check, so an unknown id is the error reported when both are wrong.
  if (found == guard->custom_themes.end()) return make_error(std::string(kThemeNotFound));
  std::string text = records::theme_file_text(*found);
  // Calling an empty std::function would throw, so a missing callback is treated as a refusal of
  // the path.
  if (!selected || !selected(path)) return make_error(std::string(kPathNotSelected));
  // Through a temporary file, so a full disk cannot leave the user's chosen file half-written.
  return base::atomic_write(path, text, "export", base::NewFileMode::Default);
}

Result<std::vector<records::CustomTheme>> import_custom_themes(Settings& settings,
                                                               const ConfigLocation& location,
                                                               const UserSelectedPath& selected,
                                                               const fs::path& path) {
  // Asked before the file is opened, so a refused path is not read.
  if (!selected || !selected(path)) return make_error(std::string(kPathNotSelected));
  ORV_ASSIGN(std::string text, base::read_file(path));
  // Ahead of the parser, so bad bytes get this message and not a JSON error.
  if (!base::is_valid_utf8(text)) return make_error("stream did not contain valid UTF-8");
  ORV_ASSIGN(nlohmann::json file, records::parse_json_text(text));
  // The whole list is read before the lock is taken, so an error in it leaves the settings
  // unmerged and unsaved.
  Result<std::vector<records::CustomTheme>> themes =
      records::read_custom_theme_list(records::theme_file_themes(file));
  if (!themes.ok()) return make_error(std::string(kInvalidThemeFile) + themes.error());

  ORV_TRY(change_in_place(settings, location, [&](AppConfig& c) {
    // Merged in list order, and the search also sees themes appended by this loop: if an id occurs
    // twice, the later theme overwrites the earlier one here, while the returned list keeps both.
    // Themes are copied because that list is also the reply.
    for (const records::CustomTheme& theme : *themes) {
      auto same = std::find_if(c.custom_themes.begin(), c.custom_themes.end(),
                               [&](const records::CustomTheme& t) { return t.id == theme.id; });
      if (same != c.custom_themes.end()) {
        *same = theme;
      } else {
        c.custom_themes.push_back(theme);
      }
    }
  }));
  return themes;
}

}  // namespace orvelle::config
