// Custom themes and the toolbar layout: object and array forms, the lenient settings readers and
// the theme file.

#include "records/theme.h"

#include "records_test_support.h"

namespace orvelle::records {
namespace {

using testing::error_of;
using ::testing::StartsWith;
using testing::value_of;

// Tests custom themes and toolbar layouts through their strict readers, lenient readers and
// writers, and the theme file through export and import. The colours here, the JSON built by
// theme_json and the record built by night describe one theme, so a change to one has to be made
// in the others. Strict reads give an exact error, while lenient ones drop a bad theme or return
// no layout. The export has sorted keys, unlike the compact form, which keeps field order.
constexpr const char* kColors =
    R"({"bg_primary":"#111111","bg_secondary":"#222222","bg_tertiary":"#333333",)"
    R"("bg_hover":"#444444","bg_active":"#555555","bg_editor":"#666666",)"
    R"("text_primary":"#777777","text_secondary":"#888888","border_color":"#999999"})";

// The extra text is pasted between is_dark and colors, so it must be a complete key and value
// ending in a comma, such as "name":"Again", to keep the object valid. The id is inserted without
// escaping.
std::string theme_json(std::string_view id, std::string_view extra = "") {
  return std::string(R"({"id":")") + std::string(id) + R"(","name":"Night","is_dark":true,)" +
         std::string(extra) + R"("colors":)" + kColors + "}";
}

// Gives the record expected from theme_json with the same id; everything else is fixed.
CustomTheme night(std::string id) {
  CustomTheme t;
  t.id = std::move(id);
  t.name = "Night";
  t.is_dark = true;
  // Values are assigned by position, in the key order of kColors: bg_primary gets #111111 and
  // border_color, the ninth, gets #999999.
  t.colors = {"#111111", "#222222", "#333333", "#444444", "#555555",
              "#666666", "#777777", "#888888", "#999999"};
  return t;
}

struct ThemeCase {
  std::string name;
  std::string json;
  std::string error;  // "" when it reads as night("custom-1")
};

void PrintTo(const ThemeCase& c, std::ostream* os) {
  *os << c.name;
}

class CustomThemeReading : public ::testing::TestWithParam<ThemeCase> {};

// The error is compared in full, so for a bad input the table fixes which problem is reported as
// well as the failure.
TEST_P(CustomThemeReading, FollowsTheRecordRules) {
  Result<CustomTheme> theme = value_of<CustomTheme>(GetParam().json);
  if (GetParam().error.empty()) {
    ASSERT_TRUE(theme.ok()) << theme.error();
    EXPECT_EQ(*theme, night("custom-1"));
  } else {
    EXPECT_EQ(error_of(theme), GetParam().error);
  }
}

// Unlike tag styles, these records have no optional parts: an array needs exactly 4 values for the
// theme and 9 for the colours, and null is no substitute for text. Missing keys are reported in
// field order, so colours holding bg_primary alone name bg_secondary. Unknown keys are skipped.
// Object and array forms can be mixed, as the nested colour object in FiveValues shows.
INSTANTIATE_TEST_SUITE_P(
    Cases, CustomThemeReading,
    ::testing::Values(
        ThemeCase{"ObjectForm", theme_json("custom-1"), ""},
        ThemeCase{"UnknownKeyIgnored", theme_json("custom-1", R"("author":{"x":[1]},)"), ""},
        ThemeCase{"ArrayFormWithColourArray",
                  R"(["custom-1","Night",true,["#111111","#222222","#333333","#444444","#555555",)"
                  R"("#666666","#777777","#888888","#999999"]])",
                  ""},
        ThemeCase{"ThreeValues", R"(["custom-1","Night",true])",
                  "invalid length 3, expected struct CustomTheme with 4 elements"},
        ThemeCase{"FiveValues", std::string(R"(["custom-1","Night",true,)") + kColors + ",1]",
                  "invalid length 5, expected fewer elements in array"},
        ThemeCase{"DarkFlagAsText",
                  std::string(R"({"id":"custom-1","name":"Night","is_dark":"true","colors":)") +
                      kColors + "}",
                  "invalid type: string, expected a boolean"},
        ThemeCase{"NoColours", R"({"id":"custom-1","name":"Night","is_dark":true})",
                  "missing field `colors`"},
        ThemeCase{
            "NullId",
            std::string(R"({"id":null,"name":"Night","is_dark":true,"colors":)") + kColors + "}",
            "invalid type: null, expected a string"},
        ThemeCase{"ColourMissing",
                  R"({"id":"custom-1","name":"Night","is_dark":true,"colors":{"bg_primary":"#1"}})",
                  "missing field `bg_secondary`"},
        ThemeCase{"ShortColourArray",
                  R"({"id":"custom-1","name":"Night","is_dark":true,"colors":["#1"]})",
                  "invalid length 1, expected struct CustomThemeColors with 9 elements"},
        ThemeCase{"NotARecord", "null", "invalid type: null, expected struct CustomTheme"},
        ThemeCase{"ColoursNotARecord",
                  R"({"id":"custom-1","name":"Night","is_dark":true,"colors":5})",
                  "invalid type: integer `5`, expected struct CustomThemeColors"}),
    [](const auto& info) { return info.param.name; });

// No colour syntax is checked: "red" and "#GGG", second and third in the array, arrive unchanged,
// and empty texts are accepted too.
TEST(CustomThemeReading, ColourTextsAreKeptAsGiven) {
  std::string json =
      R"({"id":"x","name":"","is_dark":false,"colors":["","red","#GGG","","","","","",""]})";
  Result<CustomTheme> theme = value_of<CustomTheme>(json);
  ASSERT_TRUE(theme.ok());
  EXPECT_EQ(theme->colors.bg_secondary, "red");
  EXPECT_EQ(theme->colors.bg_tertiary, "#GGG");
}

// The extra text adds a second name after "Night". Only the text reader can see the repetition,
// because a parsed object holds one value per key.
TEST(CustomThemeReading, FromTextARepeatedKeyFails) {
  std::string json = theme_json("custom-1", R"("name":"Again",)");
  EXPECT_THAT(error_of(from_text<CustomTheme>(json)),
              StartsWith("duplicate field `name` at line 1"));
  // A parsed value has already kept the later name.
  EXPECT_EQ(value_of<CustomTheme>(json)->name, "Again");
}

TEST(CustomThemeWriting, KeysComeInFieldOrder) {
  EXPECT_EQ(
      to_compact(night("custom-1")),
      std::string(R"({"id":"custom-1","name":"Night","is_dark":true,"colors":)") + kColors + "}");
}

// Five elements go in: a, the number 5, b without colors, c, and a again. The two bad ones vanish
// without an error and three remain.
TEST(CustomThemesLenient, BadElementsAreDroppedAndOrderKept) {
  nlohmann::json list =
      nlohmann::json::parse("[" + theme_json("a") + R"(,5,{"id":"b","name":"n","is_dark":true},)" +
                            theme_json("c") + "," + theme_json("a") + "]");
  // The reader takes separate parsed values, so one bad theme cannot spoil its neighbours.
  std::vector<CustomTheme> themes =
      read_custom_themes_lenient(list.get<std::vector<nlohmann::json>>());
  // ASSERT keeps the indexing below within bounds if the count is wrong.
  ASSERT_EQ(themes.size(), 3u);
  EXPECT_EQ(themes[0].id, "a");
  EXPECT_EQ(themes[1].id, "c");
  EXPECT_EQ(themes[2].id, "a");  // repeated ids are both kept
}

struct LayoutCase {
  std::string json;
  bool reads;
};

void PrintTo(const LayoutCase& c, std::ostream* os) {
  *os << c.json;
}

class ToolbarLayoutLenient : public ::testing::TestWithParam<LayoutCase> {};

// The reader returns an optional without an error text, so presence is all that is compared here.
TEST_P(ToolbarLayoutLenient, ABadLayoutIsNoLayout) {
  std::optional<ToolbarLayout> layout =
      read_toolbar_layout_json(nlohmann::json::parse(GetParam().json));
  EXPECT_EQ(layout.has_value(), GetParam().reads);
}

// Both main and more are required and must be lists of text; one number among the ids loses the
// whole layout. The array form needs both lists, so [["bold"]] fails. Empty lists are valid and an
// extra key is ignored.
INSTANTIATE_TEST_SUITE_P(Cases, ToolbarLayoutLenient,
                         ::testing::Values(LayoutCase{"null", false}, LayoutCase{"\"bold\"", false},
                                           LayoutCase{"7", false},
                                           LayoutCase{R"({"main":["bold"]})", false},
                                           LayoutCase{R"({"main":["bold"],"more":"x"})", false},
                                           LayoutCase{R"({"main":["bold",1],"more":[]})", false},
                                           LayoutCase{R"([["bold"]])", false},
                                           LayoutCase{R"({"main":[],"more":[],"extra":1})", true},
                                           LayoutCase{R"([["bold"],["heading"]])", true}));

// Ids are not checked against known toolbar items and repeats are kept, so the layout is written
// back as it was read.
TEST(ToolbarLayoutReading, IdsAreKeptUnchanged) {
  Result<ToolbarLayout> layout =
      value_of<ToolbarLayout>(R"({"main":["bold","bold","no-such-item"],"more":["ai-actions"]})");
  ASSERT_TRUE(layout.ok());
  EXPECT_EQ(layout->main, (StringList{"bold", "bold", "no-such-item"}));
  EXPECT_EQ(to_compact(*layout),
            R"({"main":["bold","bold","no-such-item"],"more":["ai-actions"]})");
  EXPECT_EQ(error_of(value_of<ToolbarLayout>("[[]]")),
            "invalid length 1, expected struct ToolbarLayout with 2 elements");
}

// Sorting applies at each level, so colors comes before id and bg_active before bg_primary, unlike
// field order. The text has two-space indents and no final newline.
TEST(ThemeFile, ExportPrintsSortedKeysThemesBeforeVersion) {
  EXPECT_EQ(theme_file_text(night("custom-1")),
            "{\n"
            "  \"themes\": [\n"
            "    {\n"
            "      \"colors\": {\n"
            "        \"bg_active\": \"#555555\",\n"
            "        \"bg_editor\": \"#666666\",\n"
            "        \"bg_hover\": \"#444444\",\n"
            "        \"bg_primary\": \"#111111\",\n"
            "        \"bg_secondary\": \"#222222\",\n"
            "        \"bg_tertiary\": \"#333333\",\n"
            "        \"border_color\": \"#999999\",\n"
            "        \"text_primary\": \"#777777\",\n"
            "        \"text_secondary\": \"#888888\"\n"
            "      },\n"
            "      \"id\": \"custom-1\",\n"
            "      \"is_dark\": true,\n"
            "      \"name\": \"Night\"\n"
            "    }\n"
            "  ],\n"
            "  \"version\": 1\n"
            "}");
}

// Takes the full path: export text, parse, pick out the themes value, read it strictly. Sorted
// keys do no harm because object fields are found by name.
TEST(ThemeFile, ExportReadsBackAsTheSameTheme) {
  Result<nlohmann::json> file = parse_json_text(theme_file_text(night("custom-7")));
  ASSERT_TRUE(file.ok());
  Result<std::vector<CustomTheme>> themes = read_custom_theme_list(theme_file_themes(*file));
  ASSERT_TRUE(themes.ok());
  EXPECT_EQ(*themes, std::vector<CustomTheme>{night("custom-7")});
}

// A top-level array and a file without themes both give the list reader a null, hence the same
// error. Version 2 is accepted, so these calls do not check the version. Unlike the settings
// reader, one bad theme fails the whole import: {"id":"b"} stops at the missing name. Themes with
// equal ids are both kept.
TEST(ThemeFile, ImportReadsThemesStrictly) {
  auto import = [](const std::string& text) {
    return read_custom_theme_list(theme_file_themes(nlohmann::json::parse(text)));
  };
  EXPECT_EQ(error_of(import("[" + theme_json("a") + "]")),
            "invalid type: null, expected a sequence");
  EXPECT_EQ(error_of(import(R"({"version":1})")), "invalid type: null, expected a sequence");
  EXPECT_EQ(error_of(import(R"({"themes":{}})")), "invalid type: map, expected a sequence");
  EXPECT_EQ(import(R"({"themes":[],"version":2})")->size(), 0u);
  EXPECT_EQ(error_of(import(R"({"themes":[)" + theme_json("a") + R"(,{"id":"b"}]})")),
            "missing field `name`");
  Result<std::vector<CustomTheme>> two =
      import(R"({"themes":[)" + theme_json("same") + "," + theme_json("same") + "]}");
  ASSERT_TRUE(two.ok());
  EXPECT_EQ(two->size(), 2u);
}

}  // namespace
}  // namespace orvelle::records
