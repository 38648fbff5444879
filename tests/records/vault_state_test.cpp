// The per-vault interface state: required keys, defaults, the order maps, the array form and the
// file layout.

#include "records/vault_state.h"

#include "records_test_support.h"

namespace orvelle::records {
namespace {

using testing::error_of;
using ::testing::StartsWith;
using testing::value_of;

// The object is left open on purpose: `with` appends further members and then the closing brace.
// The three keys are the required ones, so a case built on this text can fail only through what it
// adds.
constexpr const char* kMinimal =
    R"({"sidebar_width":250,"notelist_width":300,"sidebar_collapsed":false)";

// Pastes `extra` in unchecked, which lets a case add a repeated key or broken JSON. `with("")`
// just closes the object, while `with(R"("sort_mode":null)")` ends in `false,"sort_mode":null}`;
// the comma is left out for empty input because a trailing one would be malformed.
std::string with(std::string_view extra) {
  return std::string(kMinimal) + (extra.empty() ? "" : ",") + std::string(extra) + "}";
}

struct StateCase {
  std::string name;
  std::string text;   // state.json
  std::string error;  // prefix; "" when it reads
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// `StateCase`. A failure then shows the case name instead of a dump of the struct.
void PrintTo(const StateCase& c, std::ostream* os) {
  *os << c.name;
}

class VaultStateReading : public ::testing::TestWithParam<StateCase> {};

// An empty `error` needs its own branch: every string starts with "", so the prefix check alone
// would accept any failure.
TEST_P(VaultStateReading, FollowsTheRecordRules) {
  Result<VaultState> state = from_text<VaultState>(GetParam().text);
  if (GetParam().error.empty()) {
    EXPECT_TRUE(state.ok()) << state.error();
  } else {
    EXPECT_THAT(error_of(state), StartsWith(GetParam().error));
  }
}

// The generator at the end turns `name` into the test name, so names must be unique and
// alphanumeric. The array form fills slots in file order: five values reach `sidebar_collapsed`,
// the last required one, while four stop at `outline_width` and fail. It has 18 slots, without
// `group_notes_by_date`, so a nineteenth value is trailing text. The order limits are those of a
// signed 32-bit integer: 2147483647 reads and 2147483648 does not. Null is accepted for the three
// optional texts but refused for plain strings, booleans and lists.
INSTANTIATE_TEST_SUITE_P(
    Cases, VaultStateReading,
    ::testing::Values(
        StateCase{"Empty", "{}", "missing field `sidebar_width` at line 1 column 2"},
        StateCase{"OnlySidebar", R"({"sidebar_width":1})", "missing field `notelist_width`"},
        StateCase{"NoCollapsedFlag", R"({"sidebar_width":1,"notelist_width":2})",
                  "missing field `sidebar_collapsed`"},
        StateCase{"Minimal", with(""), ""},
        StateCase{"FractionWidths",
                  R"({"sidebar_width":250.5,"notelist_width":3e2,"sidebar_collapsed":true})", ""},
        StateCase{"NullSortMode", with(R"("sort_mode":null)"),
                  "invalid type: null, expected a string"},
        StateCase{"NullHideCompleted", with(R"("tasks_hide_completed":null)"),
                  "invalid type: null, expected a boolean"},
        StateCase{"NullCollapsedList", with(R"("collapsed_notebooks":null)"),
                  "invalid type: null, expected a sequence"},
        StateCase{"NumberInCollapsedList", with(R"("collapsed_notebooks":["a",1])"),
                  "invalid type: integer `1`, expected a string"},
        StateCase{"NullOptionalTexts",
                  with(R"("last_open_note":null,"last_notebook":null,"last_tag":null)"), ""},
        StateCase{"OrderFraction", with(R"("note_order":{"a":1.5})"),
                  "invalid type: floating point `1.5`, expected i32"},
        StateCase{"OrderTooLarge", with(R"("note_order":{"a":2147483648})"),
                  "invalid value: integer `2147483648`, expected i32"},
        StateCase{"OrderTooSmall", with(R"("notebook_order":{"a":-2147483649})"),
                  "invalid value: integer `-2147483649`, expected i32"},
        StateCase{"OrderNull", with(R"("note_order":{"a":null})"),
                  "invalid type: null, expected i32"},
        StateCase{"OrderNotAMap", with(R"("note_order":[])"),
                  "invalid type: sequence, expected a map"},
        StateCase{"OrderBounds",
                  with(R"("note_order":{"a":-1,"b":0,"c":2147483647,"d":-2147483648})"), ""},
        StateCase{"ForeignNested", with(R"("group":{"x":[1,{"y":null}]})"), ""},
        StateCase{"ForeignMalformed", with(R"("group":{"x":})"), "expected value"},
        StateCase{"RepeatedKey", with(R"("sidebar_width":260)"), "duplicate field `sidebar_width`"},
        StateCase{"TrailingText", with("") + " ]", "trailing characters"},
        StateCase{"AString", R"("state")", "invalid type: string, expected struct VaultState"},
        StateCase{"ANumber", "42", "invalid type: integer `42`, expected struct VaultState"},
        StateCase{"Null", "null", "invalid type: null, expected struct VaultState"},
        StateCase{"EmptyArray", "[]",
                  "invalid length 0, expected struct VaultState with 18 elements"},
        StateCase{"FourValues", R"([null,1,2,3])",
                  "invalid length 4, expected struct VaultState with 18 elements"},
        StateCase{"FiveValues", R"([null,1,2,3,false])", ""},
        StateCase{"ArrayNeedsTheNoteSlot", R"([1,2,3,4,false])",
                  "invalid type: integer `1`, expected a string"},
        StateCase{"NineteenValues",
                  R"([null,1,2,3,false,false,[],"",{},{},"","",null,null,"",true,false,"",true])",
                  "trailing characters"}),
    [](const auto& info) { return info.param.name; });

TEST(VaultStateReading, MinimalRecordTakesTheDefaults) {
  Result<VaultState> state = from_text<VaultState>(with(""));
  ASSERT_TRUE(state.ok());
  // Starts from the defaults and overrides just the widths; `sidebar_collapsed` is given as false,
  // which is the default too. The 300 differs from the default 280, so a reader that ignored the
  // input would be noticed.
  VaultState expected = default_vault_state();
  expected.sidebar_width = 250;
  expected.notelist_width = 300;
  EXPECT_EQ(*state, expected);
  // Pins the key order and the number format as well: whole widths are written with ".0", unset
  // optional texts as null, and `tasks_hide_completed` as true although the input never named it.
  EXPECT_EQ(to_compact(*state),
            R"({"last_open_note":null,"sidebar_width":250.0,"notelist_width":300.0,)"
            R"("outline_width":220.0,"sidebar_collapsed":false,"notelist_collapsed":false,)"
            R"("collapsed_notebooks":[],"notebook_sort_mode":"","notebook_order":{},)"
            R"("note_order":{},"sort_mode":"","last_view_mode":"","last_notebook":null,)"
            R"("last_tag":null,"tasks_layout":"","tasks_hide_completed":true,)"
            R"("tasks_only_flagged":false,"tasks_sort":""})");
}

// Covers the second way in, through an already parsed JSON value, where some outcomes differ from
// reading text directly.
TEST(VaultStateReading, ParsedValuesKeepTheLastRepeatAndCarryNoPosition) {
  // The command argument was parsed first, so a repeated key has kept its last value.
  Result<VaultState> state = value_of<VaultState>(with(R"("sidebar_width":260)"));
  ASSERT_TRUE(state.ok());
  // 250 comes first and 260 second, so 260 stays. The same input read by `from_text` is the
  // `RepeatedKey` case and fails as a duplicate field.
  EXPECT_EQ(state->sidebar_width, 260);
  // Whole-string equality, not a prefix: a parsed value no longer knows its line and column, so
  // nothing may follow the message.
  EXPECT_EQ(error_of(value_of<VaultState>("{}")), "missing field `sidebar_width`");
  // The same nineteen values give "trailing characters" when read from text; here the array length
  // is already known and is reported instead.
  EXPECT_EQ(error_of(value_of<VaultState>(
                R"([null,1,2,3,false,false,[],"",{},{},"","",null,null,"",true,false,"",true])")),
            "invalid length 19, expected fewer elements in array");
}

// Keys inside an order map are data, not record fields, so even the text reader lets a later entry
// replace an earlier one: 1 is overwritten by 4.
TEST(VaultStateReading, ARepeatedKeyInsideAnOrderMapKeepsTheLast) {
  Result<VaultState> state = from_text<VaultState>(with(R"("note_order":{"/a.md":1,"/a.md":4})"));
  ASSERT_TRUE(state.ok());
  EXPECT_EQ(state->note_order, (PositionMap{{"/a.md", 4}}));
}

TEST(VaultStateReading, ArrayOfFiveTakesDefaultsForTheRest) {
  Result<VaultState> state = value_of<VaultState>(R"(["/n.md",100,200,150,true])");
  ASSERT_TRUE(state.ok());
  EXPECT_EQ(state->last_open_note, "/n.md");
  // The fourth slot is `outline_width`, which is optional in the object form, but an array has to
  // fill it to get to the required fifth slot.
  EXPECT_EQ(state->outline_width, 150);
  EXPECT_TRUE(state->sidebar_collapsed);
  // The sixteenth slot is absent here, so this true comes from the default and not from the input.
  EXPECT_TRUE(state->tasks_hide_completed);
}

// Fixes the file text exactly: two-space indent, empty lists and maps on one line, no newline at
// the end, and no `group_notes_by_date` key while that choice is unset.
TEST(VaultStateWriting, DefaultFileLayout) {
  EXPECT_EQ(to_pretty(default_vault_state()),
            "{\n"
            "  \"last_open_note\": null,\n"
            "  \"sidebar_width\": 220.0,\n"
            "  \"notelist_width\": 280.0,\n"
            "  \"outline_width\": 220.0,\n"
            "  \"sidebar_collapsed\": false,\n"
            "  \"notelist_collapsed\": false,\n"
            "  \"collapsed_notebooks\": [],\n"
            "  \"notebook_sort_mode\": \"\",\n"
            "  \"notebook_order\": {},\n"
            "  \"note_order\": {},\n"
            "  \"sort_mode\": \"\",\n"
            "  \"last_view_mode\": \"\",\n"
            "  \"last_notebook\": null,\n"
            "  \"last_tag\": null,\n"
            "  \"tasks_layout\": \"\",\n"
            "  \"tasks_hide_completed\": true,\n"
            "  \"tasks_only_flagged\": false,\n"
            "  \"tasks_sort\": \"\"\n"
            "}");
}

// The values are picked to expose loss: a fractional width, a list with the same notebook twice, a
// negative position and the largest 32-bit one. The indented form goes back through the text
// reader and the compact form through the parsed value, so both readers are exercised.
TEST(VaultStateWriting, FullRecordRoundTripsThroughBothForms) {
  VaultState s = default_vault_state();
  s.last_open_note = "/v/a.md";
  s.sidebar_width = 161.5;
  s.collapsed_notebooks = {"/v/b", "/v/b"};
  s.notebook_sort_mode = "manual";
  s.notebook_order = {{"/v/b", 0}, {"/v/c", -3}};
  s.note_order = {{"/v/a.md", 2147483647}};
  s.last_tag = "work";
  s.tasks_only_flagged = true;
  EXPECT_EQ(*from_text<VaultState>(to_pretty(s)), s);
  EXPECT_EQ(*value_of<VaultState>(to_compact(s)), s);
  // Entries of a filled map go one level deeper, at four spaces, with "/v/b" ahead of "/v/c".
  EXPECT_THAT(to_pretty(s), ::testing::HasSubstr("\"notebook_order\": {\n    \"/v/b\": 0,\n"));
}

TEST(VaultStateWriting, TheDateGroupingChoiceIsKeptWhenGiven) {
  Result<VaultState> state = value_of<VaultState>(with(R"("group_notes_by_date":true)"));
  ASSERT_TRUE(state.ok());
  EXPECT_EQ(state->group_notes_by_date, true);
  // The key is written after `tasks_sort`, outside the eighteen that are always present.
  EXPECT_THAT(to_compact(*state),
              ::testing::EndsWith(R"("tasks_sort":"","group_notes_by_date":true})"));
  EXPECT_EQ(*value_of<VaultState>(to_compact(*state)), *state);
  // Without it the file keeps its eighteen keys.
  EXPECT_EQ(to_compact(*value_of<VaultState>(with(""))).find("group_notes_by_date"),
            std::string::npos);
}

// An empty `group_notes` stands for "no choice stored", which is distinct from a stored false.
struct GroupingCase {
  std::string value;                // JSON of `group_notes_by_date`
  std::optional<bool> group_notes;  // what the record keeps
};

void PrintTo(const GroupingCase& c, std::ostream* os) {
  *os << c.value;
}

class DateGroupingReading : public ::testing::TestWithParam<GroupingCase> {};

// The interface's own flag: a value it would not apply is passed over, never a reason to lose
// the whole file.
TEST_P(DateGroupingReading, AValueOfAnotherKindIsSkipped) {
  // The flag sits between two valid keys. A skip that consumed too little or too much of, say,
  // `{"on":true}` would break the reading of `tasks_sort`.
  const std::string text = with(R"("sort_mode":"title","group_notes_by_date":)" + GetParam().value +
                                R"(,"tasks_sort":"due")");
  for (const Result<VaultState>& state :
       {from_text<VaultState>(text), value_of<VaultState>(text)}) {
    ASSERT_TRUE(state.ok()) << state.error();
    EXPECT_EQ(state->group_notes_by_date, GetParam().group_notes);
    EXPECT_EQ(state->sort_mode, "title");
    EXPECT_EQ(state->tasks_sort, "due") << "keys after it are still read";
  }
}

// No name generator is given, so the tests are numbered; values such as `"yes"` would not be valid
// test names. 1 is not converted to true, and null means unset here, unlike for
// `tasks_hide_completed`, where null is an error.
INSTANTIATE_TEST_SUITE_P(Cases, DateGroupingReading,
                         ::testing::Values(GroupingCase{"true", true}, GroupingCase{"false", false},
                                           GroupingCase{"null", std::nullopt},
                                           GroupingCase{R"("yes")", std::nullopt},
                                           GroupingCase{"1", std::nullopt},
                                           GroupingCase{R"([true])", std::nullopt},
                                           GroupingCase{R"({"on":true})", std::nullopt}));

// The leniency covers the kind of value alone. `tru` is not JSON, and a second occurrence of the
// key is still a duplicate field even when both values are booleans.
TEST(DateGroupingReading, BrokenJsonInItStillFails) {
  EXPECT_FALSE(from_text<VaultState>(with(R"("group_notes_by_date":tru)")).ok());
  EXPECT_THAT(error_of(from_text<VaultState>(
                  with(R"("group_notes_by_date":true,"group_notes_by_date":false)"))),
              StartsWith("duplicate field `group_notes_by_date`"));
}

}  // namespace
}  // namespace orvelle::records
