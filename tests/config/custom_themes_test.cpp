/*
 * Exercises saving, deleting, exporting and importing custom themes against settings held both in
 * memory and on disk. Most tests seed the in-memory config with set(), which writes no file, run
 * one operation, then compare on_disk() or memory() with the expected list. That is why
 * file_written() can tell whether the operation itself saved. Export and import also take a
 * predicate that decides which paths the user picked, and theme files are exchanged through the
 * picked_ folder.
 */
#include <gtest/gtest.h>

#include "config/settings_fixture.h"

namespace orvelle::config {
namespace {

namespace fs = std::filesystem;
using records::AppConfig;
using records::CustomTheme;
using testing::read_bytes;
using testing::SettingsOpsTest;
using testing::write_bytes;

// Builds a valid theme whose nine colours all differ, so a mix-up between slots shows in a
// comparison. They are positional: the export test maps the first to bg_primary, the sixth to
// bg_editor and the ninth to border_color.
CustomTheme theme(std::string id, std::string name = "Name", bool dark = false) {
  CustomTheme t;
  t.id = std::move(id);
  t.name = std::move(name);
  t.is_dark = dark;
  t.colors = {"#101010", "#202020", "#303030", "#404040", "#505050",
              "#606060", "#707070", "#808080", "#909090"};
  return t;
}

// Joins id and name, as in "a:new", so one comparison covers the order, the duplicates and which
// copy of a theme survived.
std::vector<std::string> ids(const AppConfig& c) {
  std::vector<std::string> out;
  for (const auto& t : c.custom_themes) out.push_back(t.id + ":" + t.name);
  return out;
}

class CustomThemesTest : public SettingsOpsTest {
 protected:
  void SetUp() override {
    // Called explicitly because this override replaces the base version, and googletest would not
    // run that one by itself.
    SettingsOpsTest::SetUp();
    picked_ = root_ / "picked";
    fs::create_directories(picked_);
  }
  // Only paths inside the folder the "dialog" returned count as picked by the user.
  UserSelectedPath selected() const {
    // The folder is captured by value, so the predicate does not depend on the fixture. Only the
    // direct parent is compared: picked/b.json passes, while picked/sub/b.json has the parent
    // picked/sub and is refused.
    return [folder = picked_](const fs::path& p) { return p.parent_path() == folder; };
  }
  fs::path picked_;
};

TEST_F(CustomThemesTest, SavingReplacesInPlaceOrAppends) {
  set([](AppConfig& c) { c.custom_themes = {theme("a"), theme("b"), theme("a", "dup")}; });
  ASSERT_TRUE(save_custom_theme(settings_, location(), theme("a", "new")).ok());
  ASSERT_TRUE(save_custom_theme(settings_, location(), theme("c")).ok());
  // Saving "a" replaces the first match where it stands and leaves the later "a:dup" alone. The id
  // "c" matches nothing, so it goes to the end.
  EXPECT_EQ(ids(on_disk()), (std::vector<std::string>{"a:new", "b:Name", "a:dup", "c:Name"}));
}

TEST_F(CustomThemesTest, DeletingRemovesEveryCopyAndResetsTheThemesThatNamedIt) {
  set([](AppConfig& c) {
    c.custom_themes = {theme("x"), theme("keep"), theme("x")};
    c.theme = "x";
    c.system_light_theme = "x";
    c.system_dark_theme = "x";
  });
  ASSERT_TRUE(delete_custom_theme(settings_, location(), "x").ok());
  AppConfig c = on_disk();
  EXPECT_EQ(ids(c), std::vector<std::string>{"keep:Name"});
  // Each setting has its own fallback: theme returns to "system", while the light and dark choices
  // return to "light" and "dark".
  EXPECT_EQ(c.theme, "system");
  EXPECT_EQ(c.system_light_theme, "light");
  EXPECT_EQ(c.system_dark_theme, "dark");
}

TEST_F(CustomThemesTest, DeletingAnUnknownIdStillSaves) {
  set([](AppConfig& c) { c.theme = "X"; });
  ASSERT_TRUE(delete_custom_theme(settings_, location(), "x").ok());
  EXPECT_TRUE(file_written());
  EXPECT_EQ(on_disk().theme, "X") << "ids compare with their letter case";
}

TEST_F(CustomThemesTest, ExportWritesTheSortedThemeFile) {
  set([](AppConfig& c) { c.custom_themes = {theme("mine", "Mine", true)}; });
  fs::path out = picked_ / "mine.json";
  ASSERT_TRUE(export_custom_theme(settings_, selected(), "mine", out).ok());
  EXPECT_EQ(read_bytes(out), R"({
  "themes": [
    {
      "colors": {
        "bg_active": "#505050",
        "bg_editor": "#606060",
        "bg_hover": "#404040",
        "bg_primary": "#101010",
        "bg_secondary": "#202020",
        "bg_tertiary": "#303030",
        "border_color": "#909090",
        "text_primary": "#707070",
        "text_secondary": "#808080"
      },
      "id": "mine",
      "is_dark": true,
      "name": "Mine"
    }
  ],
  "version": 1
})");
  EXPECT_FALSE(file_written()) << "exporting changes no setting";
}

TEST_F(CustomThemesTest, ExportLooksUpTheThemeBeforeThePath) {
  set([](AppConfig& c) { c.custom_themes = {theme("t")}; });
  // This path is unpicked as well, so the message reveals which check runs first. The second call
  // uses a theme that exists, and only then does the path error appear.
  Status missing = export_custom_theme(settings_, selected(), "nope", root_ / "elsewhere.json");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "Theme not found");
  Status unpicked = export_custom_theme(settings_, selected(), "t", root_ / "elsewhere.json");
  ASSERT_FALSE(unpicked.ok());
  EXPECT_EQ(unpicked.error(), "Path was not selected by the user");
  EXPECT_FALSE(fs::exists(root_ / "elsewhere.json"));
}

TEST_F(CustomThemesTest, AFailedExportLeavesTheChosenFileWhole) {
  set([](AppConfig& c) { c.custom_themes = {theme("t")}; });
  fs::path out = picked_ / "existing.json";
  write_bytes(out, "precious");
  {
    // The exported JSON is far longer than 64 bytes, so the write fails partway. The inner scope
    // ends the limit's lifetime before the results are inspected.
    testing::FileSizeLimit tiny(64);  // the disk fills up halfway through the theme file
    ASSERT_FALSE(export_custom_theme(settings_, selected(), "t", out).ok());
  }
  EXPECT_EQ(read_bytes(out), "precious");
  // Listing the folder also catches a partial or temporary file left beside the target.
  EXPECT_EQ(testing::names_in(picked_), std::vector<std::string>{"existing.json"});
}

TEST_F(CustomThemesTest, ExportThenImportReplacesTheThemeWithItself) {
  set([](AppConfig& c) { c.custom_themes = {theme("a"), theme("b", "B", true), theme("c")}; });
  fs::path file = picked_ / "b.json";
  ASSERT_TRUE(export_custom_theme(settings_, selected(), "b", file).ok());
  Result<std::vector<CustomTheme>> imported =
      import_custom_themes(settings_, location(), selected(), file);
  ASSERT_TRUE(imported.ok()) << imported.error();
  // Whole themes are compared here, so the colours and the dark flag must survive the round trip
  // too, not just the id and name.
  EXPECT_EQ(*imported, std::vector<CustomTheme>{theme("b", "B", true)});
  EXPECT_EQ(ids(on_disk()), (std::vector<std::string>{"a:Name", "b:B", "c:Name"}));
}

TEST_F(CustomThemesTest, ImportMergesInFileOrderAndTheLaterTwinWins) {
  set([](AppConfig& c) {
    c.custom_themes = {theme("old")};
    c.theme = "system";
  });
  fs::path file = picked_ / "many.json";
  // Colours may be an object keyed by name or an array in slot order, and unknown keys are
  // ignored. Merging goes entry by entry: "n" is appended as "first", "old" is replaced in place,
  // then the second "n" overwrites the first, which leaves old:replaced and n:second.
  write_bytes(file, R"({"version": 2, "extra": {}, "themes": [
    {"id": "n", "name": "first", "is_dark": false, "unknown": 1, "colors": {"bg_primary": "1",
     "bg_secondary": "2", "bg_tertiary": "3", "bg_hover": "4", "bg_active": "5", "bg_editor": "6",
     "text_primary": "7", "text_secondary": "8", "border_color": "9"}},
    {"id": "old", "name": "replaced", "is_dark": true, "colors": ["1","2","3","4","5","6","7","8","9"]},
    {"id": "n", "name": "second", "is_dark": false, "colors": ["1","2","3","4","5","6","7","8","9"]}
  ]})");
  Result<std::vector<CustomTheme>> imported =
      import_custom_themes(settings_, location(), selected(), file);
  ASSERT_TRUE(imported.ok()) << imported.error();
  ASSERT_EQ(imported->size(), 3u) << "the reply lists the file's themes, twins included";
  EXPECT_EQ(ids(on_disk()), (std::vector<std::string>{"old:replaced", "n:second"}));
  EXPECT_EQ(on_disk().theme, "system");
}

TEST_F(CustomThemesTest, AnEmptyThemesListSavesAndAnswersAnEmptyList) {
  fs::path file = picked_ / "empty.json";
  write_bytes(file, R"({"themes": []})");
  Result<std::vector<CustomTheme>> imported =
      import_custom_themes(settings_, location(), selected(), file);
  ASSERT_TRUE(imported.ok()) << imported.error();
  EXPECT_TRUE(imported->empty());
  // The save happens even though there was nothing to merge.
  EXPECT_TRUE(file_written());
}

struct BadFileCase {
  const char* name;
  std::string text;
  std::string error_prefix;
};

// Inherits the settings fixture and adds the parameter, so each bad file runs against a fresh
// config.
class BadThemeFileTest : public CustomThemesTest,
                         public ::testing::WithParamInterface<BadFileCase> {};

TEST_P(BadThemeFileTest, ImportsNothing) {
  set([](AppConfig& c) { c.custom_themes = {theme("a")}; });
  fs::path file = picked_ / "bad.json";
  write_bytes(file, GetParam().text);
  Result<std::vector<CustomTheme>> imported =
      import_custom_themes(settings_, location(), selected(), file);
  ASSERT_FALSE(imported.ok());
  // With a start position of 0, rfind can match only at the beginning, which makes this a prefix
  // test. The rest of the message is left free to vary.
  EXPECT_EQ(imported.error().rfind(GetParam().error_prefix, 0), 0u) << imported.error();
  // Import is all or nothing. In SecondLacksColors the first entry is valid, yet it must not reach
  // memory or disk when the second one fails.
  EXPECT_EQ(ids(memory()), std::vector<std::string>{"a:Name"});
  EXPECT_FALSE(file_written());
}

// The names become part of the test names, so they must be unique and free of spaces. The byte
// 0xFF cannot occur in valid UTF-8, so NotUtf8 fails on its encoding rather than on its structure.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadThemeFileTest,
    ::testing::Values(BadFileCase{"BareArray", R"([{"id": "x"}])", "Invalid theme file: "},
                      BadFileCase{"NoThemes", R"({"version": 1})", "Invalid theme file: "},
                      BadFileCase{"ThemesNotAList", R"({"themes": {}})", "Invalid theme file: "},
                      BadFileCase{"SecondLacksColors",
                                  R"({"themes": [{"id": "1", "name": "n", "is_dark": false,
                     "colors": ["1","2","3","4","5","6","7","8","9"]},
                     {"id": "2", "name": "n", "is_dark": false}]})",
                                  "Invalid theme file: "},
                      BadFileCase{"NotJson", "{themes", ""},
                      BadFileCase{"NotUtf8", "{\"themes\": [\"\xFF\"]}",
                                  "stream did not contain valid UTF-8"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CustomThemesTest, NotJsonAnswersTheReadersMessageAlone) {
  fs::path file = picked_ / "bad.json";
  write_bytes(file, "{themes");
  Result<std::vector<CustomTheme>> imported =
      import_custom_themes(settings_, location(), selected(), file);
  ASSERT_FALSE(imported.ok());
  // The "Invalid theme file" prefix belongs to well-formed JSON of the wrong shape. A syntax error
  // is passed on without it and carries the line where parsing stopped.
  EXPECT_EQ(imported.error().find("Invalid theme file"), std::string::npos);
  EXPECT_NE(imported.error().find("line 1"), std::string::npos) << imported.error();
}

TEST_F(CustomThemesTest, ImportRefusesPathsTheUserDidNotPickAndMissingFiles) {
  // The content is a valid theme file, so the refusal can only come from where it lies.
  write_bytes(root_ / "outside.json", R"({"themes": []})");
  Result<std::vector<CustomTheme>> outside =
      import_custom_themes(settings_, location(), selected(), root_ / "outside.json");
  ASSERT_FALSE(outside.ok());
  EXPECT_EQ(outside.error(), "Path was not selected by the user");
  // This path passes the picked check, so the system's error for the absent file comes through
  // unchanged.
  Result<std::vector<CustomTheme>> missing =
      import_custom_themes(settings_, location(), selected(), picked_ / "gone.json");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory");
  EXPECT_FALSE(file_written());
}

TEST_F(CustomThemesTest, AFailedSaveKeepsTheMergedThemesInMemory) {
  fs::path file = picked_ / "one.json";
  // A whole theme may also be written as an array, in the order id, name, is_dark, colours.
  write_bytes(file, R"({"themes": [["t", "T", false, ["1","2","3","4","5","6","7","8","9"]]]})");
  break_saves();
  Result<std::vector<CustomTheme>> imported =
      import_custom_themes(settings_, location(), selected(), file);
  ASSERT_FALSE(imported.ok());
  // Memory is updated before the save and is not rolled back when it fails. The caller gets an
  // error although the theme is already in the running settings, unlike a file that fails to
  // parse, which changes nothing.
  EXPECT_EQ(ids(memory()), std::vector<std::string>{"t:T"});
}

}  // namespace
}  // namespace orvelle::config
