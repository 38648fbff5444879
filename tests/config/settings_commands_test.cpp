/*
 * Calls the settings commands by name with JSON payloads and checks the reply, the settings file
 * on disk and the events sent to the windows. The fixture registers the handlers afresh for each
 * test and gives them one app state and a fake host, so calls within a test build on each other.
 * Bad arguments have to be refused before a file is written or an event sent. The tray and the
 * check for picked paths are hooks installed outside the fixture, so they are cleared after each
 * test.
 */
#include "commands/settings_commands.h"

#include <gtest/gtest.h>

#include "app/app_state.h"
#include "commands/host.h"
#include "commands/register_all.h"
#include "config/settings_fixture.h"

namespace orvelle::commands {
namespace {

namespace fs = std::filesystem;
using config::testing::Emitted;
using config::testing::read_bytes;
using config::testing::RecordingTray;
using config::testing::write_bytes;
using nlohmann::json;

class FakeHost : public Host {
 public:
  // The event name is copied because a string_view may point to text that is gone after the call.
  void emit(std::string_view event, std::string payload_json) override {
    events.push_back({std::string(event), std::move(payload_json)});
  }
  // Runs the work at once on the calling thread, so the events are complete when the command
  // returns and the tests need not wait.
  void run_on_main(std::function<void()> work) override { work(); }
  std::vector<WindowInfo> windows() override { return {{"main", "orvelle://app/"}}; }
  std::vector<Emitted> events;
};

class SettingsCommandsTest : public config::testing::TempConfigHome {
 protected:
  void SetUp() override {
    TempConfigHome::SetUp();
    register_settings_commands(registry_);
  }
  void TearDown() override {
    // The hooks may still refer to a tray or path that was local to the test body and no longer
    // exists, so they must not stay installed for the next test.
    install_settings_shell_hooks(nullptr, nullptr);
    TempConfigHome::TearDown();
  }
  Result<Json> call(std::string_view name, json payload = json::object()) {
    const CommandRegistry::Entry* entry = registry_.find(name);
    // A failed EXPECT is only recorded, and ASSERT cannot be used in a function that returns a
    // value, so the null check below is what prevents the null entry from being used.
    EXPECT_NE(entry, nullptr) << name;
    if (entry == nullptr) return make_error("no handler");
    CommandEnv env{state_, host_, "main"};
    return entry->handler(env, payload);
  }
  // Parses the file itself, so it shows what was really saved and not what the app state holds.
  records::AppConfig on_disk() {
    return records::parse_app_config(read_bytes(settings_file())).value();
  }

  CommandRegistry registry_;
  // Starts from default settings with no vault, which the last test depends on.
  app::AppState state_{records::AppConfig{}};
  FakeHost host_;
};

// Handlers are found by text at run time, so a missing or misspelled registration would not show
// up when compiling.
TEST_F(SettingsCommandsTest, EverySettingsCommandHasAHandler) {
  for (std::string_view name : {"get_app_config",       "set_theme",
                                "set_system_themes",    "set_accent_color",
                                "set_font_family",      "set_line_height",
                                "set_content_width",    "set_ui_scale",
                                "set_font_size",        "set_scroll_to_change_font_size",
                                "set_toolbar_layout",   "set_new_note_editor_mode",
                                "set_language",         "save_custom_theme",
                                "delete_custom_theme",  "export_custom_theme",
                                "import_custom_themes", "set_general_settings",
                                "set_backup_settings",  "set_ai_settings",
                                "set_sync_settings"}) {
    EXPECT_NE(registry_.find(name), nullptr) << name;
  }
}

TEST_F(SettingsCommandsTest, SetThemeThenGetAppConfigAndTheFileAgree) {
  Result<Json> set = call("set_theme", {{"theme", "nord"}});
  ASSERT_TRUE(set.ok()) << set.error();
  EXPECT_TRUE(set->is_null());
  Result<Json> got = call("get_app_config");
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ((*got)["theme"], "nord");
  // Pins the number of top-level keys in the reply, so adding or removing a setting there means
  // changing this number too.
  EXPECT_EQ(got->size(), 71u);
  // The reply keeps the declared key order; sorted by name, openai_api_key and theme would both
  // come before vaults.
  EXPECT_EQ(got->begin().key(), "vaults");
  EXPECT_EQ(on_disk().theme, "nord");
}

TEST_F(SettingsCommandsTest, GetAppConfigHandsTheInterfacePlainCredentials) {
  ASSERT_TRUE(
      call("set_ai_settings", {{"provider", "openai"}, {"apiKey", " sk-1 "}, {"model", "m"}}).ok());
  // The key was sent with a space on each side and is stored without them.
  EXPECT_EQ(call("get_app_config").value()["openai_api_key"], "sk-1");
  EXPECT_EQ(read_bytes(settings_file()).find("sk-1"), std::string::npos);
}

TEST_F(SettingsCommandsTest, UiScaleReachesTheWindows) {
  ASSERT_TRUE(call("set_ui_scale", {{"scale", 1.25}}).ok());
  // A whole number is accepted as a scale and still goes out with a decimal, as 2.0.
  ASSERT_TRUE(call("set_ui_scale", {{"scale", 2}}).ok());
  EXPECT_EQ(host_.events,
            (std::vector<Emitted>{{"ui-scale-changed", "1.25"}, {"ui-scale-changed", "2.0"}}));
}

TEST_F(SettingsCommandsTest, FontSizeWithoutPreferredLeavesThePreferredSize) {
  // A null is allowed here and counts as not asking for a preferred size: 18 is applied without
  // being recorded, while 16 with true is recorded below.
  ASSERT_TRUE(call("set_font_size", {{"size", 18}, {"preferred", nullptr}}).ok());
  EXPECT_EQ(on_disk().preferred_font_size, std::nullopt);
  ASSERT_TRUE(call("set_font_size", {{"size", 16}, {"preferred", true}}).ok());
  EXPECT_EQ(on_disk().preferred_font_size, 16u);
}

TEST_F(SettingsCommandsTest, LanguageGoesThroughTheInstalledTray) {
  RecordingTray tray;
  install_settings_shell_hooks(&tray, nullptr);
  ASSERT_TRUE(call("set_language", {{"language", "pt-BR"}}).ok());
  EXPECT_EQ(tray.languages, std::vector<std::string>{"pt-BR"});
  // The payload is JSON text, so the language arrives with its quotes.
  EXPECT_EQ(host_.events, (std::vector<Emitted>{{"language-changed", "\"pt-BR\""}}));
}

struct BadArgsCase {
  const char* name;
  const char* command;
  json payload;
  // The argument the error has to name, so a case cannot pass by being refused for some other
  // reason.
  const char* names_key;
};

class BadArgsTest : public SettingsCommandsTest,
                    public ::testing::WithParamInterface<BadArgsCase> {};

TEST_P(BadArgsTest, AreRefusedBeforeAnythingChanges) {
  Result<Json> result = call(GetParam().command, GetParam().payload);
  ASSERT_FALSE(result.ok());
  EXPECT_NE(result.error().find(std::string("`") + GetParam().names_key + "`"), std::string::npos)
      << result.error();
  // The fixture writes no settings file, so finding none shows that the refused command saved
  // nothing.
  EXPECT_FALSE(fs::exists(settings_file()));
  EXPECT_TRUE(host_.events.empty());
}

// A complete payload that the command accepts. Each case built on it breaks one key, so a new
// required argument has to be added here or those cases would fail for the wrong key.
json general_settings() {
  return {{"compactNotes", false},       {"timeFormat", "24h"},
          {"weekStart", "monday"},       {"dailyTitleFormat", "iso"},
          {"gpuAcceleration", true},     {"autostart", false},
          {"pdfPreview", false},         {"pdfHeight", 600},
          {"titleMode", "input"},        {"hideTitleInBody", false},
          {"showLineNumbers", false},    {"showLinkArrows", true},
          {"defaultViewMode", false},    {"newNotesInSourceMode", false},
          {"showTrayIcon", false},       {"closeToTray", false},
          {"enableWikiLinks", true},     {"showNoteDates", true},
          {"showNoteSwitcher", false},   {"startupView", "all"},
          {"restoreLastSession", false}, {"showAllNotes", true},
          {"showQuickAccess", true},     {"showTasks", true},
          {"showDailyNotes", true},      {"showTrash", true}};
}

// The object is taken by value, so the caller's copy stays whole.
json without(json object, const char* key) {
  object.erase(key);
  return object;
}

json with(json object, const char* key, json value) {
  object[key] = std::move(value);
  return object;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadArgsTest,
    ::testing::Values(
        BadArgsCase{"ModeInOtherCase", "set_new_note_editor_mode", {{"mode", "Rich"}}, "mode"},
        BadArgsCase{"ModeUnknown", "set_new_note_editor_mode", {{"mode", "preview"}}, "mode"},
        BadArgsCase{"FractionalSize", "set_font_size", {{"size", 16.5}}, "size"},
        BadArgsCase{"NegativeSize", "set_font_size", {{"size", -1}}, "size"},
        BadArgsCase{"MissingTheme", "set_theme", json::object(), "theme"},
        BadArgsCase{"NullTheme", "set_theme", {{"theme", nullptr}}, "theme"},
        BadArgsCase{"ModelMissing", "set_ai_settings", {{"provider", "openai"}}, "model"},
        BadArgsCase{"NegativePdfHeight", "set_general_settings",
                    [] {
                      json g = general_settings();
                      // Only the height changes, from 600 to -1; the other arguments stay valid,
                      // so the error has to name pdfHeight.
                      g["pdfHeight"] = -1;
                      return g;
                    }(),
                    "pdfHeight"},
        BadArgsCase{"MissingShowTrash", "set_general_settings",
                    without(general_settings(), "showTrash"), "showTrash"},
        BadArgsCase{"StartupViewInOtherCase", "set_general_settings",
                    with(general_settings(), "startupView", "Daily"), "startupView"},
        BadArgsCase{"StartupViewUnknown", "set_general_settings",
                    with(general_settings(), "startupView", "trash"), "startupView"},
        BadArgsCase{"StartupViewEmpty", "set_general_settings",
                    with(general_settings(), "startupView", ""), "startupView"},
        BadArgsCase{"ModeEmpty", "set_new_note_editor_mode", {{"mode", ""}}, "mode"},
        BadArgsCase{"ThemeWithoutColors",
                    "save_custom_theme",
                    {{"theme", {{"id", "x"}, {"name", "X"}, {"is_dark", false}}}},
                    "theme"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsCommandsTest, StartupViewRefusalListsTheFourViews) {
  // The payload has a showTrash switch, but trash is not a view the app can start in.
  Result<Json> refused =
      call("set_general_settings", with(general_settings(), "startupView", "trash"));
  ASSERT_FALSE(refused.ok());
  // The whole message is compared, so its wording and the order of the views are fixed here too.
  EXPECT_EQ(refused.error(),
            "invalid args `startupView` for command `set_general_settings`: unknown variant "
            "`trash`, expected one of `daily`, `quickaccess`, `tasks`, `all`");
  ASSERT_TRUE(
      call("set_general_settings", with(general_settings(), "startupView", "quickaccess")).ok());
  // The argument is written as one lower-case word, and the saved file reads back as the matching
  // enum value.
  EXPECT_EQ(on_disk().startup_view, records::StartupView::QuickAccess);
}

TEST_F(SettingsCommandsTest, StartAtSystemStartupKeepsTheUsersAutostartEntry) {
  const fs::path entry = root_ / "autostart" / "com.orvelle.app.desktop";
  ASSERT_TRUE(call("set_general_settings", with(general_settings(), "autostart", true)).ok());
  const std::string text = read_bytes(entry);
  // The entry starts the running program, which in this test is the test binary itself. The line
  // breaks in the search make it match a whole line, and the quotes keep a path with spaces in one
  // piece.
  EXPECT_NE(text.find("\nExec=\"" + fs::read_symlink("/proc/self/exe").string() + "\"\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\nName=Orvelle\n"), std::string::npos) << text;
  ASSERT_TRUE(call("set_general_settings", with(general_settings(), "autostart", false)).ok());
  // Switching the setting off removes the entry file instead of leaving a disabled one behind.
  EXPECT_FALSE(fs::exists(entry));
}

TEST_F(SettingsCommandsTest, ThemeFilesNeedAPathTheUserPicked) {
  ASSERT_TRUE(call("save_custom_theme",
                   {{"theme",
                     {{"id", "t"},
                      {"name", "T"},
                      {"is_dark", true},
                      {"colors", json::array({"1", "2", "3", "4", "5", "6", "7", "8", "9"})}}}})
                  .ok());
  const fs::path file = root_ / "t.json";
  // No path check is installed yet, and that means refusal: without a hook, no path counts as
  // picked.
  Result<Json> refused = call("export_custom_theme", {{"id", "t"}, {"path", file.string()}});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Path was not selected by the user");

  // The check accepts just this one path, and the export and the import below both use it.
  install_settings_shell_hooks(nullptr, [&](const fs::path& p) { return p == file; });
  ASSERT_TRUE(call("export_custom_theme", {{"id", "t"}, {"path", file.string()}}).ok());
  Result<Json> imported = call("import_custom_themes", {{"path", file.string()}});
  ASSERT_TRUE(imported.ok()) << imported.error();
  ASSERT_TRUE(imported->is_array());
  ASSERT_EQ(imported->size(), 1u);
  EXPECT_EQ((*imported)[0]["id"], "t");
  // Sorted by name, colors would come before id.
  EXPECT_EQ((*imported)[0].begin().key(), "id") << "records keep their declared key order";
}

TEST_F(SettingsCommandsTest, SyncSettingsNeedAnActiveVault) {
  // The arguments are complete, so the refusal comes from the missing vault and not from reading
  // the payload.
  Result<Json> result = call("set_sync_settings", {{"syncOnOpen", false},
                                                   {"syncOnChange", false},
                                                   {"syncIntervalMinutes", 0},
                                                   {"syncFolderRequests", 0}});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "No active vault");
}

}  // namespace
}  // namespace orvelle::commands
