// The editor mode of new notes (strict as an argument, lenient in the settings) and the start-up
// view (every text reads).

#include "records/setting_enums.h"

#include "records_test_support.h"

namespace orvelle::records {
namespace {

using testing::error_of;
using testing::value_of;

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
    ASSERT_TRUE(strict.ok()) << strict.error();
    EXPECT_EQ(*strict, *c.mode);
  } else {
    EXPECT_EQ(error_of(strict), c.error);
  }
  EXPECT_EQ(read_new_note_editor_mode_json(nlohmann::json::parse(c.json)), c.mode);
}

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
  std::optional<StartupView> view;  // none when the read fails
};

void PrintTo(const ViewCase& c, std::ostream* os) {
  *os << c.json;
}

class StartupViewReading : public ::testing::TestWithParam<ViewCase> {};

TEST_P(StartupViewReading, UnknownTextsReadAsAll) {
  Result<StartupView> view = value_of<StartupView>(GetParam().json);
  if (GetParam().view) {
    ASSERT_TRUE(view.ok()) << view.error();
    EXPECT_EQ(*view, *GetParam().view);
  } else {
    EXPECT_FALSE(view.ok());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StartupViewReading,
    ::testing::Values(ViewCase{R"("daily")", StartupView::Daily},
                      ViewCase{R"("quickaccess")", StartupView::QuickAccess},
                      ViewCase{R"("tasks")", StartupView::Tasks},
                      ViewCase{R"("all")", StartupView::All}, ViewCase{R"("")", StartupView::All},
                      ViewCase{R"("Daily")", StartupView::All},
                      ViewCase{R"("quick-access")", StartupView::All},
                      ViewCase{R"({"tasks":null})", StartupView::Tasks},
                      ViewCase{R"({"elsewhere":null})", StartupView::All},
                      ViewCase{"null", std::nullopt}, ViewCase{"3", std::nullopt},
                      ViewCase{"true", std::nullopt}, ViewCase{"[]", std::nullopt},
                      ViewCase{"{}", std::nullopt}, ViewCase{R"({"tasks":1})", std::nullopt},
                      ViewCase{R"({"tasks":null,"daily":null})", std::nullopt}));

TEST(SettingEnumWriting, EachValueIsWrittenAsItsText) {
  EXPECT_EQ(to_compact(NewNoteEditorMode::Live), "\"live\"");
  EXPECT_EQ(to_compact(StartupView::QuickAccess), "\"quickaccess\"");
  EXPECT_EQ(error_of(value_of<StartupView>("null")),
            "invalid type: null, expected enum StartupView");
}

}  // namespace
}  // namespace orvelle::records
