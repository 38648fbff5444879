// The editor mode of new notes and the start-up view: strict as command arguments, lenient in
// the settings file.

#include "records/setting_enums.h"

#include "records/json_value_source.h"
#include "records_test_support.h"

namespace orvelle::records {
namespace {

using testing::error_of;
using testing::value_of;

// Checks how two settings enums are read from JSON and written back. Each table row goes through
// two readers: value_of, which gives a Result with an exact error text, and the settings reader
// for that enum. For the editor mode both accept the same inputs and the settings reader just
// loses the error. For the start-up view they differ, since the settings reader turns unknown text
// into StartupView::All while the strict one refuses it.
struct ModeCase {
  std::string json;
  std::optional<NewNoteEditorMode> mode;  // none when the strict reader refuses
  std::string error;
};

void PrintTo(const ModeCase& c, std::ostream* os) {
  *os << c.json;
}

class NewNoteEditorModeReading : public ::testing::TestWithParam<ModeCase> {};

TEST_P(NewNoteEditorModeReading, StrictAsArgumentAndLenientInSettings) {
  const ModeCase& c = GetParam();
  Result<NewNoteEditorMode> strict = value_of<NewNoteEditorMode>(c.json);
  if (c.mode) {
    // ASSERT leaves the test here on failure, so the dereference below runs only on a successful
    // result.
    ASSERT_TRUE(strict.ok()) << strict.error();
    EXPECT_EQ(*strict, *c.mode);
  } else {
    EXPECT_EQ(error_of(strict), c.error);
  }
  // Comparing whole optionals covers both outcomes: for "Rich" the mode is none, so the settings
  // reader must return nothing and may not fall back to a default mode.
  EXPECT_EQ(read_new_note_editor_mode_json(nlohmann::json::parse(c.json)), c.mode);
}

// A variant may be given as text or as an object with one key whose value is null, so
// {"live":null} equals "live". The key's value must be null ({"live":1} fails), a second key is
// refused, and letter case counts.
INSTANTIATE_TEST_SUITE_P(
    Cases, NewNoteEditorModeReading,
    ::testing::Values(
        ModeCase{R"("rich")", NewNoteEditorMode::Rich, ""},
        ModeCase{R"("live")", NewNoteEditorMode::Live, ""},
        ModeCase{R"("source")", NewNoteEditorMode::Source, ""},
        ModeCase{R"({"live":null})", NewNoteEditorMode::Live, ""},
        ModeCase{R"("Rich")", std::nullopt,
                 "unknown variant `Rich`, expected one of `rich`, `live`, `source`"},
        ModeCase{R"("RICH")", std::nullopt,
                 "unknown variant `RICH`, expected one of `rich`, `live`, `source`"},
        ModeCase{R"({"live":1})", std::nullopt, "invalid type: integer `1`, expected unit variant"},
        ModeCase{R"({"live":null,"rich":null})", std::nullopt,
                 "invalid value: map, expected map with a single key"},
        ModeCase{"null", std::nullopt, "invalid type: null, expected enum NewNoteEditorMode"},
        ModeCase{"2", std::nullopt, "invalid type: integer `2`, expected enum NewNoteEditorMode"},
        ModeCase{R"(["rich"])", std::nullopt,
                 "invalid type: sequence, expected enum NewNoteEditorMode"}));

struct ViewCase {
  std::string json;
  std::optional<StartupView> view;  // as the settings file reads it; none when that fails
  bool argument = false;            // also accepted as a command argument
};

void PrintTo(const ViewCase& c, std::ostream* os) {
  *os << c.json;
}

class StartupViewReading : public ::testing::TestWithParam<ViewCase> {};

// The settings reader takes a ValueSource and returns a Result, so unlike the editor mode a
// failure here is distinct from a fallback to All.
TEST_P(StartupViewReading, AnyTextInTheFileButOnlyTheFourAsArgument) {
  const ViewCase& c = GetParam();
  const nlohmann::json value = nlohmann::json::parse(c.json);
  ValueSource src(value);
  Result<StartupView> lenient = read_startup_view_json(src);
  if (c.view) {
    ASSERT_TRUE(lenient.ok()) << lenient.error();
    EXPECT_EQ(*lenient, *c.view);
  } else {
    EXPECT_FALSE(lenient.ok());
  }
  Result<StartupView> strict = value_of<StartupView>(c.json);
  // Comparing ok() with the flag also proves the refusals: a row with argument false fails if the
  // strict reader accepts it. The error text is printed to explain a mismatch.
  EXPECT_EQ(strict.ok(), c.argument) << error_of(strict);
  // EXPECT_EQ does not stop the test, so ok() is asked again before dereferencing. A row with
  // argument true must also have a view.
  if (c.argument && strict.ok()) {
    EXPECT_EQ(*strict, *c.view);
  }
}

// Rows with two values leave argument false. Unknown names become All, both as text ("Daily", "")
// and as a one-key object ({"elsewhere":null}). The fallback covers names only: a wrong JSON type,
// an empty or two-key object, or a non-null value under the key still fails.
INSTANTIATE_TEST_SUITE_P(
    Cases, StartupViewReading,
    ::testing::Values(ViewCase{R"("daily")", StartupView::Daily, true},
                      ViewCase{R"("quickaccess")", StartupView::QuickAccess, true},
                      ViewCase{R"("tasks")", StartupView::Tasks, true},
                      ViewCase{R"("all")", StartupView::All, true},
                      ViewCase{R"("")", StartupView::All}, ViewCase{R"("Daily")", StartupView::All},
                      ViewCase{R"("quick-access")", StartupView::All},
                      ViewCase{R"("trash")", StartupView::All},
                      ViewCase{R"({"tasks":null})", StartupView::Tasks, true},
                      ViewCase{R"({"elsewhere":null})", StartupView::All},
                      ViewCase{"null", std::nullopt}, ViewCase{"3", std::nullopt},
                      ViewCase{"true", std::nullopt}, ViewCase{"[]", std::nullopt},
                      ViewCase{"{}", std::nullopt}, ViewCase{R"({"tasks":1})", std::nullopt},
                      ViewCase{R"({"tasks":null,"daily":null})", std::nullopt}));

TEST(StartupViewArgument, ARefusalListsTheFourViews) {
  EXPECT_EQ(error_of(value_of<StartupView>(R"("Daily")")),
            "unknown variant `Daily`, expected one of `daily`, `quickaccess`, `tasks`, `all`");
}

// The expected texts include the quotes because to_compact yields a complete JSON string value.
TEST(SettingEnumWriting, EachValueIsWrittenAsItsText) {
  EXPECT_EQ(to_compact(NewNoteEditorMode::Live), "\"live\"");
  EXPECT_EQ(to_compact(StartupView::QuickAccess), "\"quickaccess\"");
  EXPECT_EQ(error_of(value_of<StartupView>("null")),
            "invalid type: null, expected enum StartupView");
}

}  // namespace
}  // namespace orvelle::records
