// The settings record: defaults, the golden settings file, strict keys and lenient keys, the
// array form and the credential hook.

#include "records/app_config.h"

#include <cmath>

#include "records_test_support.h"

namespace orvelle::records {
namespace {

using testing::error_of;
using testing::read_fixture;
using ::testing::StartsWith;

TEST(AppConfigDefaults, PrettyFormMatchesTheGoldenFile) {
  std::string golden = read_fixture("default_config.json");
  // Stops here when the fixture gives no text, so the comparison below has something to compare
  // with.
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(write_app_config_json(default_app_config()), golden);
  // The 71 keys take one line each and the two braces add two, which makes 73 lines and 72 breaks
  // between them.
  EXPECT_EQ(std::count(golden.begin(), golden.end(), '\n'), 72);  // 73 lines, no final break
}

TEST(AppConfigDefaults, CompactFormHoldsTheSameKeysWithoutWhitespace) {
  // The compact form is checked against the same fixture: ordered_json keeps the key order of the
  // text, and dump() without an indent drops the whitespace. One golden file therefore fixes both
  // layouts.
  std::string golden = read_fixture("default_config.json");
  EXPECT_EQ(write_app_config_compact(default_app_config()),
            nlohmann::ordered_json::parse(golden).dump());
}

// An empty array is the array form with no values given, so each field falls back to its default
// just as with an empty object.
TEST(AppConfigDefaults, EmptyObjectAndEmptyArrayGiveTheBuiltInRecord) {
  EXPECT_EQ(*parse_app_config("{}"), default_app_config());
  EXPECT_EQ(*parse_app_config(" [ ] "), default_app_config());
  EXPECT_EQ(parse_app_config("{}")->gpu_acceleration, true);
  EXPECT_EQ(parse_app_config("{}")->time_format, "relative");
}

// One settings text: the error it gives (a prefix, "" when it reads), and when it reads, the
// JSON value that one key then holds.
struct ConfigCase {
  // Used as the generated test name, so it must be unique and hold no spaces or punctuation.
  std::string name;
  std::string text;
  // Compared as a prefix, which lets a row leave out the position or the end of a long message.
  std::string error;
  // Read only when error is empty; failing rows leave key and value at their defaults.
  std::string key = {};
  std::string value = {};
};

void PrintTo(const ConfigCase& c, std::ostream* os) {
  *os << c.name;
}

class AppConfigReading : public ::testing::TestWithParam<ConfigCase> {};

// A row takes one of two paths. With an error it checks the start of the message and returns;
// without one it parses, turns the record back into JSON and looks at a single key.
TEST_P(AppConfigReading, FollowsTheKeyRules) {
  const ConfigCase& c = GetParam();
  Result<AppConfig> config = parse_app_config(c.text);
  if (!c.error.empty()) {
    ASSERT_FALSE(config.ok());
    EXPECT_THAT(config.error(), StartsWith(c.error));
    // Each failing row must report a position, even when its expected prefix does not mention one.
    EXPECT_THAT(config.error(), ::testing::HasSubstr(" at line "));
    return;
  }
  ASSERT_TRUE(config.ok()) << config.error();
  // Values are compared as dumped text, so number types count: IntegerLineHeight reads 2 and must
  // give "2.0", while WholeFontSize must give "16".
  EXPECT_EQ(to_json(*config)[c.key].dump(), c.value);
}

// The colors use the array form, where position decides the field: "1" lands in bg_primary and "9"
// in border_color. The ThemesWithABadElement row spells out that mapping.
const char* kTheme =
    R"({"id":"custom-1","name":"N","is_dark":false,"colors":["1","2","3","4","5","6","7","8","9"]})";

// Strict keys fail on a wrong type. Lenient ones such as vaults or toolbar_layout fall back to an
// empty list or null, and a bad list element is dropped while its neighbours stay. Leniency covers
// neither broken syntax nor repeated keys. startup_view sits between: unknown text becomes "all",
// but null or a number fails. Column 13 in NullTheme is the last letter of null, and 4294967296 is
// one above the largest u32.
INSTANTIATE_TEST_SUITE_P(
    Cases, AppConfigReading,
    ::testing::Values(
        ConfigCase{"KeysAreCaseSensitive", R"({"Theme":"dark"})", "", "theme", R"("system")"},
        ConfigCase{"EscapedKeyMatches", R"({"th\u0065me":"dark"})", "", "theme", R"("dark")"},
        ConfigCase{"RepeatedKey", R"({"theme":"a","theme":"b"})", "duplicate field `theme`"},
        ConfigCase{"RepeatedLenientKey", R"({"vaults":5,"vaults":[]})", "duplicate field `vaults`"},
        ConfigCase{"NullTheme", R"({"theme":null})",
                   "invalid type: null, expected a string at line 1 column 13"},
        ConfigCase{"NullAccent", R"({"accent_color":null})", "", "accent_color", "null"},
        ConfigCase{"WholeFontSize", R"({"font_size":16})", "", "font_size", "16"},
        ConfigCase{"NullFontSize", R"({"font_size":null})", "", "font_size", "null"},
        ConfigCase{"FloatFontSize", R"({"font_size":16.0})", "invalid type: floating point `16.0`"},
        ConfigCase{"ExponentFontSize", R"({"font_size":1.6e1})", "invalid type: floating point"},
        ConfigCase{"NegativeFontSize", R"({"font_size":-1})", "invalid value: integer `-1`"},
        ConfigCase{"TextFontSize", R"({"font_size":"16"})", "invalid type: string, expected u32"},
        ConfigCase{"NegativePdfHeight", R"({"pdf_height":-1})", "invalid value: integer `-1`"},
        ConfigCase{"HugePdfHeight", R"({"pdf_height":4294967296})",
                   "invalid value: integer `4294967296`, expected u32"},
        ConfigCase{"NullPdfHeight", R"({"pdf_height":null})", "invalid type: null, expected u32"},
        ConfigCase{"IntegerLineHeight", R"({"line_height":2})", "", "line_height", "2.0"},
        ConfigCase{"IntegerUiScale", R"({"ui_scale":1})", "", "ui_scale", "1.0"},
        ConfigCase{"FractionUiScale", R"({"ui_scale":1.15})", "", "ui_scale", "1.15"},
        ConfigCase{"NullFlag", R"({"compact_notes":null})",
                   "invalid type: null, expected a boolean"},
        ConfigCase{"VaultsNull", R"({"vaults":null,"theme":"dark"})", "", "vaults", "[]"},
        ConfigCase{"VaultsText", R"({"vaults":"x"})", "", "vaults", "[]"},
        ConfigCase{"VaultsObject", R"({"vaults":{"path":"/v","name":"V"}})", "", "vaults", "[]"},
        ConfigCase{"VaultsBrokenSyntax",
                   R"({"vaults":[{"path":"/a","name":"A"} {"path":"/b","name":"B"}]})",
                   "expected `,` or `]`"},
        ConfigCase{
            "VaultWithoutPathDropped",
            R"({"vaults":[{"path":"/a","name":"A"},{"name":"B"},{"path":"/c","name":"C"}]})", "",
            "vaults",
            R"([{"mcp_grant_id":null,"path":"/a","name":"A","bookmark_id":null,"sync_provider":null,"webdav_url":null,"webdav_username":null,"webdav_password":null,"sync_on_open":false,"sync_on_change":false,"sync_interval_minutes":0,"sync_folder_requests":0,"last_sync_time":null,"last_backup_time":null},{"mcp_grant_id":null,"path":"/c","name":"C","bookmark_id":null,"sync_provider":null,"webdav_url":null,"webdav_username":null,"webdav_password":null,"sync_on_open":false,"sync_on_change":false,"sync_interval_minutes":0,"sync_folder_requests":0,"last_sync_time":null,"last_backup_time":null}])"},
        ConfigCase{
            "VaultElementKeepsLastOfRepeatedKey",
            R"({"vaults":[{"path":"/a","name":"A","name":"B"}]})", "", "vaults",
            R"([{"mcp_grant_id":null,"path":"/a","name":"B","bookmark_id":null,"sync_provider":null,"webdav_url":null,"webdav_username":null,"webdav_password":null,"sync_on_open":false,"sync_on_change":false,"sync_interval_minutes":0,"sync_folder_requests":0,"last_sync_time":null,"last_backup_time":null}])"},
        ConfigCase{
            "ThemesWithABadElement",
            std::string(R"({"custom_themes":[)") + kTheme + ",5," + kTheme + "]}", "",
            "custom_themes",
            std::string("[") +
                R"({"id":"custom-1","name":"N","is_dark":false,"colors":{"bg_primary":"1","bg_secondary":"2","bg_tertiary":"3","bg_hover":"4","bg_active":"5","bg_editor":"6","text_primary":"7","text_secondary":"8","border_color":"9"}})" +
                "," +
                R"({"id":"custom-1","name":"N","is_dark":false,"colors":{"bg_primary":"1","bg_secondary":"2","bg_tertiary":"3","bg_hover":"4","bg_active":"5","bg_editor":"6","text_primary":"7","text_secondary":"8","border_color":"9"}})" +
                "]"},
        ConfigCase{"ThemesObject", R"({"custom_themes":{}})", "", "custom_themes", "[]"},
        ConfigCase{"LayoutNumber", R"({"toolbar_layout":5})", "", "toolbar_layout", "null"},
        ConfigCase{"LayoutWithoutMore", R"({"toolbar_layout":{"main":["bold"]}})", "",
                   "toolbar_layout", "null"},
        ConfigCase{"LayoutWithExtraKey", R"({"toolbar_layout":{"main":[],"more":[],"x":1}})", "",
                   "toolbar_layout", R"({"main":[],"more":[]})"},
        ConfigCase{"ModeInOtherCase", R"({"new_note_editor_mode":"Rich"})", "",
                   "new_note_editor_mode", "null"},
        ConfigCase{"ModeAsOneKeyObject", R"({"new_note_editor_mode":{"live":null}})", "",
                   "new_note_editor_mode", R"("live")"},
        ConfigCase{"StartupViewUnknown", R"({"startup_view":"Daily"})", "", "startup_view",
                   R"("all")"},
        ConfigCase{"StartupViewEmpty", R"({"startup_view":""})", "", "startup_view", R"("all")"},
        ConfigCase{"StartupViewNull", R"({"startup_view":null})",
                   "invalid type: null, expected enum StartupView"},
        ConfigCase{"StartupViewNumber", R"({"startup_view":2})", "invalid type: integer `2`"},
        ConfigCase{"ForeignKeyWithObject", R"({"future":{"a":[1,{"b":null}]},"theme":"dark"})", "",
                   "theme", R"("dark")"},
        ConfigCase{"ForeignKeyBroken", R"({"future":[1,}, "theme":"dark"})", "expected value"},
        ConfigCase{"ArrayOfThree", R"([[],"/v",null])", "", "active_vault", R"("/v")"},
        ConfigCase{"TrailingText", "{} x", "trailing characters"},
        ConfigCase{"TwoObjects", "{}{}", "trailing characters"},
        ConfigCase{"OnlyNull", "null", "invalid type: null, expected struct AppConfig"},
        ConfigCase{"Empty", "", "EOF while parsing a value"},
        ConfigCase{"ByteOrderMark", "\xEF\xBB\xBF{}", "expected value"}),
    [](const auto& info) { return info.param.name; });

// Builds the array form of the settings from the default values. A count above the number of keys
// is padded with null, so 72 gives the 71 defaults followed by ",null". With trailing_comma the
// text ends in ",]".
std::string array_form_of(size_t values, bool trailing_comma) {
  nlohmann::ordered_json defaults = to_json(default_app_config());
  std::string text = "[";
  size_t i = 0;
  // ordered_json yields the values in key order, which is also the order in which the array form
  // assigns them to fields. A sorted JSON type would put values into the wrong fields.
  for (const auto& [key, value] : defaults.items()) {
    if (i == values) break;
    if (i > 0) text += ",";
    text += value.dump();
    ++i;
  }
  // Continues from the i the loop above left, so it runs only when more values are wanted than
  // there are keys. Each null brings its own comma, which relies on a value standing before it.
  for (; i < values; ++i) text += ",null";
  if (trailing_comma) text += ",";
  return text + "]";
}

// The reader takes 71 values and then expects the closing bracket. A 72nd value therefore counts
// as trailing text, while a comma with nothing after it has its own message.
TEST(AppConfigArrayForm, SeventyOneValuesReadAndMoreFail) {
  EXPECT_EQ(*parse_app_config(array_form_of(71, false)), default_app_config());
  EXPECT_THAT(error_of(parse_app_config(array_form_of(72, false))),
              StartsWith("trailing characters"));
  EXPECT_THAT(error_of(parse_app_config(array_form_of(71, true))), StartsWith("trailing comma"));
}

TEST(AppConfigNesting, SkippedValuesHaveNoDepthLimitButReadValuesDo) {
  // 10000 nested arrays under an unknown key must be passed over, and the theme after them must
  // still be read.
  std::string deep = std::string(10000, '[') + std::string(10000, ']');
  Result<AppConfig> skipped = parse_app_config(R"({"future":)" + deep + R"(,"theme":"dark"})");
  ASSERT_TRUE(skipped.ok()) << skipped.error();
  EXPECT_EQ(skipped->theme, "dark");
  // toolbar_layout is a key whose value is read, so 200 levels exceed the limit. The error comes
  // through although the same key turns a value of the wrong type into null.
  std::string layout = std::string(200, '[') + std::string(200, ']');
  EXPECT_THAT(error_of(parse_app_config(R"({"toolbar_layout":)" + layout + "}")),
              StartsWith("recursion limit exceeded"));
}

// A record with values that are hard to carry through JSON: quotes, a line break, non-ASCII
// letters, an empty list and the largest u32. The credential tests below depend on its exact
// secrets and on its two vaults, so a change here must be repeated there.
AppConfig full_config() {
  AppConfig c;
  VaultConfig vault;
  vault.path = "/home/me/Notes";
  vault.name = "Notes";
  vault.webdav_password = "dav-secret";
  vault.sync_interval_minutes = 30;
  // Two copies of one vault share the password "dav-secret"; only the index tells them apart when
  // credentials are visited.
  c.vaults = {vault, vault};
  c.vaults[1].path = "/home/me/Work \"quoted\"";
  c.active_vault = "/home/me/Notes";
  c.theme = "custom-1700000000000";
  c.language = "pt-BR";
  c.accent_color = "#ff8800";
  c.font_size = 17;
  c.preferred_font_size = 16;
  c.scroll_to_change_font_size = false;
  // The second list is present but empty, which must not come back as an absent layout.
  c.toolbar_layout = ToolbarLayout{{"bold", "italic"}, {}};
  c.font_family = "serif";
  c.line_height = 1.65;
  c.ui_scale = 1.15;
  c.content_width = 760;
  c.time_format = "24h";
  c.gpu_acceleration = false;
  // The largest value a u32 holds; one more is refused, as the HugePdfHeight row shows.
  c.pdf_height = 4294967295u;
  c.backup_location = "/backups";
  c.ai_provider = "anthropic";
  c.ai_api_key = "sk-ant";
  c.openai_api_key = "sk-openai";
  c.ollama_api_key = "oll-key";
  c.openai_compatible_api_key = "cmp-key";
  c.ai_writing_style = "Short.\nPlain.";
  c.new_note_editor_mode = NewNoteEditorMode::Source;
  c.startup_view = StartupView::Tasks;
  // Differs from the vaults' password, because the top-level field and the vault field use the
  // same key name.
  c.webdav_password = "old-dav";
  CustomTheme theme;
  theme.id = "custom-1700000000000";
  theme.name = "Ünïcode";
  c.custom_themes = {theme};
  return c;
}

// Compares whole records, so a field that either writer drops or changes fails here as long as
// full_config gives it a value other than the default.
TEST(AppConfigRoundTrip, BothLayoutsReadBackToTheSameRecord) {
  AppConfig config = full_config();
  EXPECT_EQ(*parse_app_config(write_app_config_compact(config)), config);
  EXPECT_EQ(*parse_app_config(write_app_config_json(config)), config);
}

// JSON has no number for NaN or infinity, so such a value cannot survive the file. It has to read
// back as an empty optional and must not make the settings unreadable. Whole-record equality would
// not work here, since NaN is unequal to itself.
TEST(AppConfigRoundTrip, ANonFiniteFloatComesBackAbsent) {
  AppConfig config;
  config.line_height = std::nan("");
  config.ui_scale = INFINITY;
  Result<AppConfig> read = parse_app_config(write_app_config_json(config));
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read->line_height, std::nullopt);
  EXPECT_EQ(read->ui_scale, std::nullopt);
}

TEST(AppConfigWriting, BothLayoutsHoldTheKeysInDeclaredOrder) {
  AppConfig config = full_config();
  // ordered_json keeps the order of the text; the plain json type would sort the keys and hide a
  // wrong order.
  nlohmann::ordered_json compact = nlohmann::ordered_json::parse(write_app_config_compact(config));
  nlohmann::ordered_json pretty = nlohmann::ordered_json::parse(write_app_config_json(config));
  std::vector<std::string> compact_keys, pretty_keys;
  for (const auto& [key, value] : compact.items()) compact_keys.push_back(key);
  for (const auto& [key, value] : pretty.items()) pretty_keys.push_back(key);
  std::vector<std::string> declared(app_config_keys().begin(), app_config_keys().end());
  EXPECT_EQ(compact_keys, declared);
  EXPECT_EQ(pretty_keys, declared);
  // The array-form test above uses the same 71; a new key changes both, as well as the golden
  // file.
  EXPECT_EQ(declared.size(), 71u);
}

// The result is the zero-based position in the declared order, so 70 is the last of 71 keys.
// Inserting a key moves those after it. No match is an empty optional, since 0 is a valid
// position.
TEST(AppConfigKeys, MatchingIsExact) {
  EXPECT_EQ(match_app_config_key("vaults"), 0u);
  EXPECT_EQ(match_app_config_key("theme"), 3u);
  EXPECT_EQ(match_app_config_key("custom_themes"), 70u);
  EXPECT_EQ(match_app_config_key("Theme"), std::nullopt);
  EXPECT_EQ(match_app_config_key("theme "), std::nullopt);
  EXPECT_EQ(match_app_config_key(""), std::nullopt);
}

TEST(AppConfigCredentials, EveryCredentialSlotIsVisited) {
  AppConfig config = full_config();
  std::vector<std::string> visited;
  // The callback gets a reference to the optional inside the record, so it can replace the value
  // in place. Here it only notes key, vault index and value, as in "webdav_password#1=dav-secret".
  for_each_credential(config, [&](const CredentialField& field, std::optional<std::string>& value) {
    visited.push_back(std::string(field.key) +
                      (field.vault_index ? "#" + std::to_string(*field.vault_index) : "") + "=" +
                      value.value_or("-"));
  });
  // The order is fixed too: top-level fields first, then the vaults by index. Without "#" the
  // webdav_password entry is the top-level one.
  EXPECT_EQ(visited, (std::vector<std::string>{
                         "ai_api_key=sk-ant", "openai_api_key=sk-openai", "ollama_api_key=oll-key",
                         "openai_compatible_api_key=cmp-key", "webdav_password=old-dav",
                         "webdav_password#0=dav-secret", "webdav_password#1=dav-secret"}));
  std::vector<std::string_view> keys(app_config_credential_keys().begin(),
                                     app_config_credential_keys().end());
  // Seven visits but five names, because webdav_password covers the top-level field and both
  // vaults.
  EXPECT_EQ(keys.size(), 5u);
}

TEST(AppConfigCredentials, SealingACopyLeavesNoClearTextInThePrettyForm) {
  AppConfig live = full_config();
  // A full copy: sealing works in place, and the live record must keep its usable secrets.
  AppConfig file_copy = live;
  for_each_credential(file_copy, [](const CredentialField&, std::optional<std::string>& value) {
    // Absent credentials stay absent. The replacement carries only the length, so "sk-ant" becomes
    // "sealed:6" and the search below cannot find the old text.
    if (value) value = "sealed:" + std::to_string(value->size());
  });
  std::string file = write_app_config_json(file_copy);
  // Each distinct secret of full_config; one added there belongs in this list as well.
  for (const char* secret :
       {"sk-ant", "sk-openai", "dav-secret", "old-dav", "cmp-key", "oll-key"}) {
    EXPECT_EQ(file.find(secret), std::string::npos) << secret;
  }
  // The counter-check: the unsealed record does write the key, so its absence above comes from
  // sealing and not from a writer that leaves the field out.
  EXPECT_NE(write_app_config_compact(live).find("sk-ant"), std::string::npos);
  EXPECT_EQ(live.ai_api_key, "sk-ant");
}

}  // namespace
}  // namespace orvelle::records
