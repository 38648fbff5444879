/*
 * Runs the settings commands against a real file in a private folder and checks three results: the
 * record in memory, the file parsed back, and the events and tray calls. The first tests cover
 * successful saves. A table of commands then goes through two failures, a save that cannot replace
 * its target and a poisoned lock, to pin which commands keep their change in memory and which take
 * it back. The last groups cover general, backup and sync settings, where values are adjusted or
 * sealed on their way to the file. Every test starts from a new record and folder, so no order
 * between tests matters.
 */
#include "config/settings_ops.h"

#include <gtest/gtest.h>

#include <functional>

#include "config/config_file.h"
#include "config/secret_store.h"
#include "config/settings_fixture.h"

namespace orvelle::config {
namespace {

namespace fs = std::filesystem;
using records::AppConfig;
using records::NewNoteEditorMode;
using records::StartupView;
using records::ToolbarLayout;
using records::VaultConfig;
using testing::Emitted;
using testing::read_bytes;
using testing::RecordingTray;
using testing::SettingsOpsTest;

// --- appearance and editor ---

TEST_F(SettingsOpsTest, SettersStoreValuesAsReceivedAndSave) {
  // Theme names are not checked against a list: an unknown one is stored and comes back unchanged.
  ASSERT_TRUE(set_theme(settings_, location(), "no-such-theme").ok());
  ASSERT_TRUE(set_system_themes(settings_, location(), "paper", "ink").ok());
  ASSERT_TRUE(set_accent_color(settings_, location(), "").ok());
  ASSERT_TRUE(set_font_family(settings_, location(), "").ok());
  ASSERT_TRUE(set_line_height(settings_, location(), 2).ok());
  ASSERT_TRUE(set_content_width(settings_, location(), 760).ok());
  AppConfig c = on_disk();
  EXPECT_EQ(c.theme, "no-such-theme");
  EXPECT_EQ(c.system_light_theme, "paper");
  EXPECT_EQ(c.system_dark_theme, "ink");
  EXPECT_EQ(c.accent_color, "") << "an empty colour is stored, not null";
  EXPECT_EQ(c.font_family, "");
  EXPECT_EQ(c.line_height, 2.0);
  EXPECT_EQ(c.content_width, 760u);
  // Comparing the whole records also covers the fields that no setter touched, so the file must
  // hold all that memory holds.
  EXPECT_EQ(c, memory());
  // The argument was the integer 2. Parsing back cannot tell 2 from 2.0, so the raw text is
  // searched to pin the decimal point.
  EXPECT_NE(read_bytes(settings_file()).find("\"line_height\": 2.0"), std::string::npos);
  EXPECT_TRUE(sink_.events.empty());

  // A null width clears the 760 stored above; it does not mean "leave as is".
  ASSERT_TRUE(set_content_width(settings_, location(), std::nullopt).ok());
  EXPECT_EQ(on_disk().content_width, std::nullopt);
}

TEST_F(SettingsOpsTest, FontSizeSetsThePreferredSizeOnlyWhenAsked) {
  // With PreferredSize::No only the current size changes, and the preferred size stays null.
  ASSERT_TRUE(set_font_size(settings_, location(), sink_, 18, PreferredSize::No).ok());
  EXPECT_EQ(on_disk().font_size, 18u);
  EXPECT_EQ(on_disk().preferred_font_size, std::nullopt);
  // Zero is stored as a real value in both fields. It is neither refused nor turned into null, so
  // 0 and null must stay distinct.
  ASSERT_TRUE(set_font_size(settings_, location(), sink_, 0, PreferredSize::Yes).ok());
  EXPECT_EQ(on_disk().font_size, 0u);
  EXPECT_EQ(on_disk().preferred_font_size, 0u);
  // The sink keeps the events of both calls, so this also checks their order and that setting the
  // preferred size adds no event of its own.
  EXPECT_EQ(sink_.events, (std::vector<Emitted>{{"editor-font-size-changed", "18"},
                                                {"editor-font-size-changed", "0"}}));
}

TEST_F(SettingsOpsTest, ScaleAndWheelEventsCarryTheValue) {
  ASSERT_TRUE(set_ui_scale(settings_, location(), sink_, 1.15).ok());
  ASSERT_TRUE(set_ui_scale(settings_, location(), sink_, 2).ok());
  ASSERT_TRUE(set_scroll_to_change_font_size(settings_, location(), sink_, false).ok());
  // Payloads are JSON text. A whole scale keeps its decimal point, so 2 is sent as "2.0", while
  // 1.15 goes out without extra digits.
  EXPECT_EQ(sink_.events, (std::vector<Emitted>{{"ui-scale-changed", "1.15"},
                                                {"ui-scale-changed", "2.0"},
                                                {"scroll-to-change-font-size-changed", "false"}}));
  EXPECT_EQ(on_disk().ui_scale, 2.0);
  EXPECT_FALSE(on_disk().scroll_to_change_font_size);
}

TEST_F(SettingsOpsTest, ToolbarLayoutIsEmittedAsStored) {
  ToolbarLayout layout{{"bold", "italic"}, {"table"}};
  ASSERT_TRUE(set_toolbar_layout(settings_, location(), sink_, layout).ok());
  EXPECT_EQ(on_disk().toolbar_layout, layout);
  // Null removes the stored layout and is still announced, with the JSON word null as payload, so
  // a listener learns of the reset.
  ASSERT_TRUE(set_toolbar_layout(settings_, location(), sink_, std::nullopt).ok());
  EXPECT_EQ(on_disk().toolbar_layout, std::nullopt);
  // The payload is compact JSON with "main" before "more". The comparison is on text, so a change
  // in key order or spacing fails here.
  EXPECT_EQ(sink_.events, (std::vector<Emitted>{{"toolbar-layout-changed",
                                                 R"({"main":["bold","italic"],"more":["table"]})"},
                                                {"toolbar-layout-changed", "null"}}));
}

TEST_F(SettingsOpsTest, NewNoteEditorModeKeepsTheOlderFlagInStep) {
  // The three passes share one record. The expected flag goes true, false, true, so a value left
  // over from the pass before would be noticed.
  for (auto [mode, text, source] : {std::tuple{NewNoteEditorMode::Live, "live", true},
                                    std::tuple{NewNoteEditorMode::Rich, "rich", false},
                                    std::tuple{NewNoteEditorMode::Source, "source", true}}) {
    ASSERT_TRUE(set_new_note_editor_mode(settings_, location(), mode).ok());
    EXPECT_EQ(on_disk().new_note_editor_mode, mode) << text;
    // The older flag has two states for three modes: Live and Source both set it, and only Rich
    // clears it.
    EXPECT_EQ(on_disk().new_notes_in_source_mode, source) << text;
  }
}

// Adds a language code as parameter to the settings fixture, so each code runs as a separate test
// with its own folder.
class AcceptedLanguageTest : public SettingsOpsTest,
                             public ::testing::WithParamInterface<std::string> {};

TEST_P(AcceptedLanguageTest, IsStoredRebuildsTheTrayAndIsAnnounced) {
  RecordingTray tray;
  ASSERT_TRUE(set_language(settings_, location(), sink_, &tray, GetParam()).ok());
  EXPECT_EQ(on_disk().language, GetParam());
  // Comparing the whole list requires exactly one tray call, not just a last call with the right
  // code.
  EXPECT_EQ(tray.languages, std::vector<std::string>{GetParam()});
  // The code is sent as a JSON string, so the quotes belong to the payload: de arrives as "de"
  // with its quotes.
  EXPECT_EQ(sink_.events, (std::vector<Emitted>{{"language-changed", "\"" + GetParam() + "\""}}));
}

INSTANTIATE_TEST_SUITE_P(Codes, AcceptedLanguageTest,
                         ::testing::Values("system", "en", "ru", "nl", "de", "es", "fr", "it",
                                           "pt-PT", "pt-BR"));

class RefusedLanguageTest : public SettingsOpsTest,
                            public ::testing::WithParamInterface<std::string> {};

// A refused code must leave no trace in the file, the record, the tray or the sink, so the check
// has to come before any of these is touched.
TEST_P(RefusedLanguageTest, ChangesAndWritesNothing) {
  RecordingTray tray;
  Status set = set_language(settings_, location(), sink_, &tray, GetParam());
  ASSERT_FALSE(set.ok());
  EXPECT_EQ(set.error(), "Unsupported interface language");
  EXPECT_FALSE(file_written());
  // "system" is the value a new record starts with, so finding it here means the refused code
  // never stayed in memory.
  EXPECT_EQ(memory().language, "system");
  EXPECT_TRUE(tray.languages.empty());
  EXPECT_TRUE(sink_.events.empty());
}

// Codes are matched exactly. "EN" and "pt-br" differ from accepted codes only in case, "en " only
// by a trailing space, and "pt" lacks the region that "pt-PT" and "pt-BR" carry.
INSTANTIATE_TEST_SUITE_P(Codes, RefusedLanguageTest,
                         ::testing::Values("EN", "", "zh", "pt-br", "pt", "en ", "System"));

TEST_F(SettingsOpsTest, LanguageWithoutATrayIsStillAnnounced) {
  // The tray pointer may be null. The command then skips the tray call but still saves and sends
  // the event.
  ASSERT_TRUE(set_language(settings_, location(), sink_, nullptr, "de").ok());
  EXPECT_EQ(sink_.events, (std::vector<Emitted>{{"language-changed", "\"de\""}}));
}

// --- save modes: what a failed save leaves, and that it emits nothing ---

struct SaveModeCase {
  // Becomes the last part of the test name, so it must be unique in the table and hold only
  // characters that GoogleTest accepts in a name.
  const char* name;
  // One signature serves all commands. Rows whose command takes no sink or tray leave that
  // parameter unnamed.
  std::function<Status(Settings&, const ConfigLocation&, base::EventSink&, TrayLanguageHook*)> run;
  // Reads the changed key(s) as text, for comparing before and after.
  std::function<std::string(const AppConfig&)> read;
  bool change_stays;  // in place: true; restore and copy: false
};

// Runs each command of the table through both failures below, so a new command gets both checks by
// adding one row.
class SaveModeTest : public SettingsOpsTest, public ::testing::WithParamInterface<SaveModeCase> {};

TEST_P(SaveModeTest, FailedSaveFollowsTheModeAndEmitsNothing) {
  const SaveModeCase& c = GetParam();
  // Taken before anything is broken, as text, so that both branches below can compare against the
  // same starting value.
  const std::string before = c.read(memory());
  // From here the path of the settings file is a folder with something in it, which a rename
  // cannot replace.
  break_saves();
  RecordingTray tray;
  Status result = c.run(settings_, location(), sink_, &tray);
  ASSERT_FALSE(result.ok());
  EXPECT_FALSE(result.error().empty());
  // For a command that works in place the new value must differ from the starting one. A row that
  // sets a value the record already has would fail here even if the command behaved.
  if (c.change_stays) {
    EXPECT_NE(c.read(memory()), before) << "in place: memory is ahead of the file";
  } else {
    EXPECT_EQ(c.read(memory()), before) << "memory still matches the file";
  }
  // Events and tray calls may only follow a successful save; otherwise listeners would act on a
  // value the file does not have.
  EXPECT_TRUE(sink_.events.empty());
  EXPECT_TRUE(tray.languages.empty());
  // The failed save must not have cleared the obstacle out of its way.
  EXPECT_TRUE(fs::is_directory(settings_file() / "blocker"));
}

TEST_P(SaveModeTest, PoisonedLockChangesNothing) {
  const SaveModeCase& c = GetParam();
  const std::string before = c.read(memory());
  // The lock is poisoned by a function that throws without changing the record, so any difference
  // found later comes from the command.
  poison();
  RecordingTray tray;
  Status result = c.run(settings_, location(), sink_, &tray);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "poisoned lock: another task failed inside");
  // No save came before this point, so a file here could only have been written by the refused
  // command.
  EXPECT_FALSE(file_written());
  EXPECT_TRUE(sink_.events.empty());
  EXPECT_TRUE(tray.languages.empty());
  // The poison is lifted before the record is read, so that memory() works on a usable lock and
  // shows what the command left behind.
  settings_.clear_poison();
  EXPECT_EQ(c.read(memory()), before);
}

// Keeps null apart from an empty text when a field is read for comparison: null gives "<null>", an
// empty text gives "".
std::string opt(const std::optional<std::string>& v) {
  return v.value_or("<null>");
}

// Each row names a command, a call with a value unlike the default, a reader for the fields it
// changes, and whether the change survives a failed save. The flag records behaviour that callers
// can see, so changing how a command saves means changing its row too.
INSTANTIATE_TEST_SUITE_P(
    Commands, SaveModeTest,
    ::testing::Values(
        SaveModeCase{"SetTheme",
                     [](auto& s, auto& l, auto&, auto*) { return set_theme(s, l, "nord"); },
                     [](const AppConfig& c) { return c.theme; }, true},
        SaveModeCase{
            "SetSystemThemes",
            [](auto& s, auto& l, auto&, auto*) { return set_system_themes(s, l, "a", "b"); },
            [](const AppConfig& c) { return c.system_light_theme + c.system_dark_theme; }, true},
        SaveModeCase{"SetAccentColor",
                     [](auto& s, auto& l, auto&, auto*) { return set_accent_color(s, l, "#f00"); },
                     [](const AppConfig& c) { return opt(c.accent_color); }, true},
        SaveModeCase{"SetFontSize",
                     [](auto& s, auto& l, auto& e, auto*) {
                       // The reader below looks at the current size alone and shows null as 0, so
                       // any size other than 0 makes the change visible.
                       return set_font_size(s, l, e, 20, PreferredSize::Yes);
                     },
                     [](const AppConfig& c) { return std::to_string(c.font_size.value_or(0)); },
                     true},
        SaveModeCase{"SetUiScale",
                     [](auto& s, auto& l, auto& e, auto*) { return set_ui_scale(s, l, e, 1.5); },
                     [](const AppConfig& c) { return std::to_string(c.ui_scale.value_or(0)); },
                     true},
        SaveModeCase{"SetScrollToChangeFontSize",
                     [](auto& s, auto& l, auto& e, auto*) {
                       // The row expects a visible change, and the setting starts switched on, so
                       // it has to be switched off here.
                       return set_scroll_to_change_font_size(s, l, e, false);
                     },
                     [](const AppConfig& c) {
                       return std::string(c.scroll_to_change_font_size ? "y" : "n");
                     },
                     true},
        SaveModeCase{"SetToolbarLayout",
                     [](auto& s, auto& l, auto& e, auto*) {
                       // The reader reports only whether a layout is present. After the failed
                       // save it must again say "n", since the new layout is not kept.
                       return set_toolbar_layout(s, l, e, ToolbarLayout{{"bold"}, {}});
                     },
                     [](const AppConfig& c) { return std::string(c.toolbar_layout ? "y" : "n"); },
                     false},
        SaveModeCase{
            "SetLanguage",
            [](auto& s, auto& l, auto& e, auto* t) { return set_language(s, l, e, t, "fr"); },
            [](const AppConfig& c) { return c.language; }, false},
        SaveModeCase{"SetNewNoteEditorMode",
                     [](auto& s, auto& l, auto&, auto*) {
                       // This command changes two fields, and both have to go back together when
                       // the save fails.
                       return set_new_note_editor_mode(s, l, NewNoteEditorMode::Live);
                     },
                     [](const AppConfig& c) {
                       // Joins both fields into one text. If the mode were taken back but the
                       // older flag forgotten, the text would still differ from the one read
                       // before.
                       return std::string(c.new_note_editor_mode ? "mode" : "none") +
                              (c.new_notes_in_source_mode ? "+source" : "");
                     },
                     false},
        SaveModeCase{"SetAiSettings",
                     [](auto& s, auto& l, auto&, auto*) {
                       // The provider and its key are read as one text, so a key that stayed
                       // behind without its provider would also be noticed.
                       return set_ai_settings(
                           s, l, AiSettings{.provider = "openai", .api_key = "k", .model = "m"});
                     },
                     [](const AppConfig& c) { return opt(c.ai_provider) + opt(c.openai_api_key); },
                     false},
        SaveModeCase{"SetGeneralSettings",
                     [](auto& s, auto& l, auto&, auto*) {
                       // The autostart location is built here because this table stands outside
                       // the fixture and cannot reach its protected helper. It reads the
                       // environment when the command runs, after SetUp has redirected it.
                       return set_general_settings(
                           s, l, GeneralSettings{.time_format = "12h"},
                           AutostartLocation::user("com.orvelle.test", "Orvelle", "orvelle"));
                     },
                     [](const AppConfig& c) { return c.time_format; }, true},
        SaveModeCase{"SetBackupSettings",
                     [](auto& s, auto& l, auto&, auto*) {
                       return set_backup_settings(s, l, BackupSettings{.frequency = "1h"});
                     },
                     [](const AppConfig& c) { return c.backup_frequency; }, true},
        SaveModeCase{"SaveCustomTheme",
                     [](auto& s, auto& l, auto&, auto*) {
                       // A theme with a new id is added to the list, so the change shows as a
                       // higher count.
                       return save_custom_theme(s, l, records::CustomTheme{.id = "t"});
                     },
                     [](const AppConfig& c) { return std::to_string(c.custom_themes.size()); },
                     true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsOpsTest, AFailedPathFailsTheCommandWithItsText) {
  set([](AppConfig& c) { c.theme = "before"; });
  // Removes the folder if there is one, so that a plain file can take its name. The settings path
  // then leads through something that is no folder.
  fs::remove_all(settings_dir());
  testing::write_bytes(settings_dir(), "a file where the folder belongs");
  Status set = set_language(settings_, location(), sink_, nullptr, "it");
  ASSERT_FALSE(set.ok());
  EXPECT_EQ(set.error(), "Not a directory");
  // The language command does not keep its change when the save fails, so the starting value is
  // still there.
  EXPECT_EQ(memory().language, "system");
  Status theme = set_theme(settings_, location(), "after");
  ASSERT_FALSE(theme.ok());
  // The theme command fails for the same reason but works in place, so "after" has replaced the
  // "before" set at the start.
  EXPECT_EQ(memory().theme, "after");
}

// Shows why a change kept in memory is not lost: a save writes the whole record, not just the
// field its command changed.
TEST_F(SettingsOpsTest, ALaterSuccessfulSaveWritesWhatAFailedOneLeftInMemory) {
  break_saves();
  ASSERT_FALSE(set_theme(settings_, location(), "nord").ok());
  // Takes away the folder standing at the file's path, blocker included, so the next save can
  // succeed.
  fs::remove_all(settings_file());
  ASSERT_TRUE(set_accent_color(settings_, location(), "#fff").ok());
  // Only the colour was set by the successful command. The theme reached the file because it had
  // stayed in memory since the failed one.
  EXPECT_EQ(on_disk().theme, "nord");
}

// --- general, backup, sync ---

struct GeneralCase {
  // The mode already in the record before the command runs; null means none was chosen.
  std::optional<NewNoteEditorMode> mode;
  // The older flag as the caller sends it.
  bool sent;
  // The older flag as the file must hold it afterwards.
  bool stored;
};

class GeneralSourceModeTest : public SettingsOpsTest,
                              public ::testing::WithParamInterface<GeneralCase> {};

TEST_P(GeneralSourceModeTest, OlderFlagFollowsTheChosenMode) {
  set([&](AppConfig& c) { c.new_note_editor_mode = GetParam().mode; });
  // A chosen mode wins over the flag that is sent, so the two cannot drift apart. With Rich
  // stored, sending true saves false; with Live stored, sending false saves true. Only without a
  // mode is the sent flag taken as it is.
  ASSERT_TRUE(set_general_settings(settings_, location(),
                                   GeneralSettings{.new_notes_in_source_mode = GetParam().sent},
                                   autostart())
                  .ok());
  EXPECT_EQ(on_disk().new_notes_in_source_mode, GetParam().stored);
}

INSTANTIATE_TEST_SUITE_P(Cases, GeneralSourceModeTest,
                         ::testing::Values(GeneralCase{std::nullopt, true, true},
                                           GeneralCase{std::nullopt, false, false},
                                           GeneralCase{NewNoteEditorMode::Rich, true, false},
                                           GeneralCase{NewNoteEditorMode::Live, false, true},
                                           GeneralCase{NewNoteEditorMode::Source, false, true}));

TEST_F(SettingsOpsTest, GeneralSettingsStoreEveryValue) {
  // Texts such as "anything" and "x" and a height of 0 are there to show that values are stored
  // without a check.
  GeneralSettings g{.compact_notes = true,
                    .time_format = "anything",
                    .week_start = "sunday",
                    .daily_title_format = "iso",
                    .gpu_acceleration = false,
                    .autostart = true,
                    .pdf_preview = true,
                    .pdf_height = 0,
                    .title_mode = "x",
                    .hide_title_in_body = true,
                    .show_line_numbers = true,
                    .show_link_arrows = false,
                    .default_view_mode = true,
                    .new_notes_in_source_mode = true,
                    .show_tray_icon = true,
                    .close_to_tray = true,
                    .enable_wiki_links = false,
                    .show_note_dates = false,
                    .show_note_switcher = true,
                    .startup_view = StartupView::Tasks,
                    .restore_last_session = true,
                    .show_all_notes = false,
                    .show_quick_access = false,
                    .show_tasks = false,
                    .show_daily_notes = false,
                    .show_trash = false};
  // Autostart is switched on here, so the location matters: the fixture's entry lies under the
  // private configuration folder.
  ASSERT_TRUE(set_general_settings(settings_, location(), g, autostart()).ok());
  AppConfig c = on_disk();
  EXPECT_TRUE(c.compact_notes);
  EXPECT_EQ(c.time_format, "anything");
  EXPECT_EQ(c.week_start, "sunday");
  EXPECT_EQ(c.daily_title_format, "iso");
  EXPECT_FALSE(c.gpu_acceleration);
  EXPECT_TRUE(c.autostart);
  EXPECT_TRUE(c.pdf_preview);
  EXPECT_EQ(c.pdf_height, 0u);
  EXPECT_EQ(c.title_mode, "x");
  EXPECT_TRUE(c.hide_title_in_body);
  EXPECT_TRUE(c.show_line_numbers);
  EXPECT_FALSE(c.show_link_arrows);
  EXPECT_TRUE(c.default_view_mode);
  // Stays true because the new record has no editor mode, which would otherwise decide this flag.
  EXPECT_TRUE(c.new_notes_in_source_mode);
  EXPECT_TRUE(c.show_tray_icon);
  EXPECT_TRUE(c.close_to_tray);
  EXPECT_FALSE(c.enable_wiki_links);
  EXPECT_FALSE(c.show_note_dates);
  EXPECT_TRUE(c.show_note_switcher);
  EXPECT_EQ(c.startup_view, StartupView::Tasks);
  EXPECT_TRUE(c.restore_last_session);
  // All five flags were sent as false, so a single one left on makes the joined condition true and
  // fails the test.
  EXPECT_FALSE(c.show_all_notes || c.show_quick_access || c.show_tasks || c.show_daily_notes ||
               c.show_trash);
}

TEST_F(SettingsOpsTest, BackupSettingsStoreEveryValueUnchecked) {
  // The fields are given by position: enabled, frequency, highest count, location, attachments. An
  // unknown frequency and a count of 0 are both accepted.
  ASSERT_TRUE(set_backup_settings(settings_, location(),
                                  BackupSettings{true, "weird", 0, std::string(), true})
                  .ok());
  AppConfig c = on_disk();
  EXPECT_TRUE(c.backup_enabled);
  EXPECT_EQ(c.backup_frequency, "weird");
  EXPECT_EQ(c.backup_max_count, 0u);
  EXPECT_EQ(c.backup_location, "") << "an empty location is kept, not null";
  EXPECT_TRUE(c.backup_include_attachments);
  // A default struct has a null location, which replaces the empty text stored above. The two
  // calls together show that empty and null are kept apart.
  ASSERT_TRUE(set_backup_settings(settings_, location(), BackupSettings{}).ok());
  EXPECT_EQ(on_disk().backup_location, std::nullopt);
}

// Starts with two vaults, the first of them active, so a test can see both what a sync command
// changes and what it must leave alone.
class SyncOpsTest : public SettingsOpsTest {
 protected:
  // The base SetUp has to run too: it creates the private folder and redirects the environment
  // that location() depends on.
  void SetUp() override {
    SettingsOpsTest::SetUp();
    set([](AppConfig& c) {
      c.active_vault = "/work";
      // The grant id and the two times are not sync settings. They are filled with marker texts so
      // that replacing the whole entry, rather than its sync fields, would be noticed.
      c.vaults = {VaultConfig{.mcp_grant_id = "g",
                              .path = "/work",
                              .name = "Work",
                              .last_sync_time = "t1",
                              .last_backup_time = "t2"},
                  VaultConfig{.path = "/home", .name = "Home", .webdav_url = "https://keep"}};
    });
  }
  // Reads the file anew and takes the first vault, the one whose path is the active path. It fits
  // only tests that have saved.
  VaultConfig active_entry() { return on_disk().vaults.at(0); }
};

TEST_F(SyncOpsTest, WritesOnlyTheActiveEntrysSyncFields) {
  // The fields go by position: provider, address, user name, password, sync on open, sync on
  // change, interval, folder requests.
  ASSERT_TRUE(set_sync_settings(
                  settings_, location(),
                  SyncSettings{"webdav", " https://dav.example/ ", " ", "pw", true, true, 0, 4})
                  .ok());
  VaultConfig e = active_entry();
  EXPECT_EQ(e.sync_provider, "webdav");
  EXPECT_EQ(e.webdav_url, " https://dav.example/ ") << "stored untrimmed";
  EXPECT_EQ(e.webdav_username, " ") << "white space alone is kept";
  // Memory keeps the password readable for use, while the entry parsed from the file carries the
  // sealed form.
  EXPECT_EQ(memory().vaults.at(0).webdav_password, "pw");
  EXPECT_TRUE(SecretStore::is_sealed(e.webdav_password.value_or(""))) << "sealed in the file";
  EXPECT_TRUE(e.sync_on_open);
  EXPECT_TRUE(e.sync_on_change);
  // An interval of 0 is kept as it is, unlike 0 folder requests, which are replaced.
  EXPECT_EQ(e.sync_interval_minutes, 0u);
  EXPECT_EQ(e.sync_folder_requests, 4u);
  EXPECT_EQ(e.mcp_grant_id, "g");
  EXPECT_EQ(e.last_sync_time, "t1");
  EXPECT_EQ(e.last_backup_time, "t2");
  // The other vault keeps its address and gains no provider, so only the entry matching the active
  // path was written.
  EXPECT_EQ(on_disk().vaults.at(1).webdav_url, "https://keep");
  EXPECT_EQ(on_disk().vaults.at(1).sync_provider, std::nullopt);
}

TEST_F(SyncOpsTest, EmptyAndBlankTextsBecomeNull) {
  // An address of blanks alone becomes null, although an address with blanks around it is stored
  // untrimmed. A user name becomes null only when empty: a single blank is kept in the test above.
  ASSERT_TRUE(
      set_sync_settings(settings_, location(), SyncSettings{"", "   ", "", "", false, false, 5, 1})
          .ok());
  VaultConfig e = active_entry();
  EXPECT_EQ(e.sync_provider, std::nullopt);
  EXPECT_EQ(e.webdav_url, std::nullopt);
  EXPECT_EQ(e.webdav_username, std::nullopt);
  EXPECT_EQ(e.webdav_password, std::nullopt);
}

// The pair holds the number of requests sent and the number expected in the file.
class FolderRequestsTest : public SyncOpsTest,
                           public ::testing::WithParamInterface<std::pair<uint32_t, uint32_t>> {};

TEST_P(FolderRequestsTest, AreStoredWithinOneToSixteen) {
  SyncSettings s;
  s.sync_folder_requests = GetParam().first;
  ASSERT_TRUE(set_sync_settings(settings_, location(), s).ok());
  EXPECT_EQ(active_entry().sync_folder_requests, GetParam().second);
}

// Zero gives 6 rather than the lower bound of 1. Numbers from 1 to 16 pass unchanged and larger
// ones become 16, up to the largest 32-bit value, which must not wrap round to something small.
INSTANTIATE_TEST_SUITE_P(Bounds, FolderRequestsTest,
                         ::testing::Values(std::pair{0u, 6u}, std::pair{1u, 1u},
                                           std::pair{16u, 16u}, std::pair{17u, 16u},
                                           std::pair{1000u, 16u}, std::pair{4294967295u, 16u}));

TEST_F(SyncOpsTest, WithoutTheActiveEntryNothingIsWritten) {
  set([](AppConfig& c) { c.active_vault.reset(); });
  // No active path is set, so the command fails before it looks for a vault entry.
  Status none = set_sync_settings(settings_, location(), SyncSettings{});
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "No active vault");
  set([](AppConfig& c) { c.active_vault = "/elsewhere"; });
  // Now there is an active path, but neither vault has it. This gets its own message, so the two
  // causes can be told apart.
  Status missing = set_sync_settings(settings_, location(), SyncSettings{});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "Active vault not found in config");
  // The set() calls changed memory only, so a file here would have to come from one of the refused
  // commands.
  EXPECT_FALSE(file_written());
}

TEST_F(SyncOpsTest, ThePasswordIsSealedInTheFile) {
  ASSERT_TRUE(set_sync_settings(settings_, location(),
                                SyncSettings{.provider = "webdav", .password = "hunter2"})
                  .ok());
  // Searches the raw bytes of the file, so the password would be found in any field, not just in
  // the one meant for it.
  EXPECT_EQ(read_bytes(settings_file()).find("hunter2"), std::string::npos);
  // Sealing for the file must not replace the password in memory, which later syncs and saves
  // start from.
  EXPECT_EQ(memory().vaults.at(0).webdav_password, "hunter2");
}

}  // namespace
}  // namespace orvelle::config
