// Tag styles (absent keys left out, unknown keys refused) and the adjacently tagged style change.

#include "records/tag_style.h"

#include "records_test_support.h"

namespace orvelle::records {
namespace {

using testing::error_of;
using ::testing::StartsWith;
using testing::value_of;

// Covers two records that follow different reading rules. TagStyle and TagStyleMap are read with
// from_text, whose errors carry a position, and are written back in compact or pretty form to show
// that absent fields leave no key. TagStyleChange is read with value_of from an already parsed
// value and is not written. Both tables work alike: a row with an error text checks just that
// error, and a row without one compares the record read.
struct StyleCase {
  std::string name;
  std::string text;   // a value of tag_styles.json
  std::string error;  // prefix of the error; "" when it reads
  TagStyle style;
  std::string written;  // compact form of the style read
};

void PrintTo(const StyleCase& c, std::ostream* os) {
  *os << c.name;
}

class TagStyleReading : public ::testing::TestWithParam<StyleCase> {};

TEST_P(TagStyleReading, ReadsFromFileText) {
  const StyleCase& c = GetParam();
  Result<TagStyle> style = from_text<TagStyle>(c.text);
  if (!c.error.empty()) {
    EXPECT_THAT(error_of(style), StartsWith(c.error));
    return;
  }
  ASSERT_TRUE(style.ok()) << style.error();
  EXPECT_EQ(*style, c.style);
  // Writing is not a copy of the input: {"icon":null,"color":"#abc"} comes back as
  // {"color":"#abc"}, and keys follow field order, icon before color, however they were read.
  EXPECT_EQ(to_compact(*style), c.written);
}

// The array form is positional, icon then color, and may be short: ["star"] sets the icon alone
// and [] equals {}. A third element is refused even when it is null. Null and a missing key both
// give an empty field, but an unknown or repeated key is an error.
INSTANTIATE_TEST_SUITE_P(
    Cases, TagStyleReading,
    ::testing::Values(
        StyleCase{"Empty", "{}", "", {}, "{}"},
        StyleCase{"Both",
                  R"({"color":"#abc","icon":"star"})",
                  "",
                  {"star", "#abc"},
                  R"({"icon":"star","color":"#abc"})"},
        StyleCase{"NullIcon",
                  R"({"icon":null,"color":"#abc"})",
                  "",
                  {std::nullopt, "#abc"},
                  R"({"color":"#abc"})"},
        StyleCase{"EmptyArray", "[]", "", {}, "{}"},
        StyleCase{"ArrayOfOne", R"(["star"])", "", {"star", std::nullopt}, R"({"icon":"star"})"},
        StyleCase{
            "ArrayOfTwo", R"([null,"#fff"])", "", {std::nullopt, "#fff"}, R"({"color":"#fff"})"},
        StyleCase{"ArrayOfThree", R"(["a","b",null])", "trailing characters at line 1", {}, ""},
        StyleCase{"UnknownKey",
                  R"({"icon":"star","size":2})",
                  "unknown field `size`, expected `icon` or `color` at line 1",
                  {},
                  ""},
        StyleCase{"RepeatedKey",
                  R"({"icon":"a","icon":"b"})",
                  "duplicate field `icon` at line 1",
                  {},
                  ""},
        StyleCase{
            "NumberIcon", R"({"icon":5})", "invalid type: integer `5`, expected a string", {}, ""},
        StyleCase{
            "NotARecord", R"("star")", "invalid type: string, expected struct TagStyle", {}, ""}),
    [](const auto& info) { return info.param.name; });

// The map is all or nothing: the unknown key in "home" also loses the valid "work". The second
// text shows that the array form works inside the map too, so [] counts as an entry and the size
// is 2.
TEST(TagStyleMapReading, OneBadStyleFailsTheWholeFile) {
  Result<TagStyleMap> styles =
      from_text<TagStyleMap>(R"({"work":{"color":"#f00"},"home":{"icon":"h","x":1}})");
  EXPECT_THAT(error_of(styles), StartsWith("unknown field `x`"));
  Result<TagStyleMap> good = from_text<TagStyleMap>(R"({"work":{"color":"#f00"},"home":[]})");
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(good->size(), 2u);
}

// Pretty form indents by two spaces, keeps an empty style as {} on the key's line and ends without
// a newline.
TEST(TagStyleMapWriting, PrettyFormPutsEachKeyOnItsOwnLine) {
  TagStyleMap styles = {{"empty", {}}, {"work", {"briefcase", "#f00"}}};
  EXPECT_EQ(to_pretty(styles),
            "{\n  \"empty\": {},\n  \"work\": {\n    \"icon\": \"briefcase\",\n"
            "    \"color\": \"#f00\"\n  }\n}");
}

// The error is compared in full here, unlike in StyleCase, because messages about a parsed value
// hold no line number. When it is set, the change field is ignored.
struct ChangeCase {
  std::string name;
  std::string json;   // the `change` argument
  std::string error;  // "" when it reads as `change`
  TagStyleChange change;
};

void PrintTo(const ChangeCase& c, std::ostream* os) {
  *os << c.name;
}

class TagStyleChangeReading : public ::testing::TestWithParam<ChangeCase> {};

// ASSERT guards the dereference; the comparison covers kind and value together, so a reset that
// kept a value would fail.
TEST_P(TagStyleChangeReading, FollowsTheArgumentRules) {
  const ChangeCase& c = GetParam();
  Result<TagStyleChange> change = value_of<TagStyleChange>(c.json);
  if (!c.error.empty()) {
    EXPECT_EQ(error_of(change), c.error);
    return;
  }
  ASSERT_TRUE(change.ok()) << change.error();
  EXPECT_EQ(*change, c.change);
}

using K = TagStyleChange::Kind;
// Common ending of the errors for a wrong overall shape. The table wraps the first part in
// std::string because two C strings cannot be joined with +.
constexpr const char* kTypeError = "expected adjacently tagged enum TagStyleChange";

// In object form the order of kind and value is free, other keys are ignored, and a missing value
// equals null: {"kind":"icon"} reads as Icon without text. Reset takes no value except null. The
// array form needs exactly two elements, so ["reset"] fails although {"kind":"reset"} reads. The
// kind itself may be a one-key object with a null value, as in {"icon":null}; empty and two-key
// objects are refused with different messages.
INSTANTIATE_TEST_SUITE_P(
    Cases, TagStyleChangeReading,
    ::testing::Values(
        ChangeCase{"ResetWithoutValue", R"({"kind":"reset"})", "", {K::Reset, std::nullopt}},
        ChangeCase{
            "ResetWithNull", R"({"kind":"reset","value":null})", "", {K::Reset, std::nullopt}},
        ChangeCase{"IconWithoutValue", R"({"kind":"icon"})", "", {K::Icon, std::nullopt}},
        ChangeCase{"IconWithNull", R"({"kind":"icon","value":null})", "", {K::Icon, std::nullopt}},
        ChangeCase{"ColorWithExtraKey",
                   R"({"kind":"color","value":"#fff","why":1})",
                   "",
                   {K::Color, "#fff"}},
        ChangeCase{"ValueBeforeKind", R"({"value":"star","kind":"icon"})", "", {K::Icon, "star"}},
        ChangeCase{"OneKeyKind", R"({"kind":{"icon":null},"value":"star"})", "", {K::Icon, "star"}},
        ChangeCase{"ArrayForm", R"(["icon","star"])", "", {K::Icon, "star"}},
        ChangeCase{"ArrayReset", R"(["reset",null])", "", {K::Reset, std::nullopt}},
        ChangeCase{"NoKind", R"({"value":"star"})", "missing field `kind`", {}},
        ChangeCase{"CapitalKind",
                   R"({"kind":"Icon"})",
                   "unknown variant `Icon`, expected one of `icon`, `color`, `reset`",
                   {}},
        ChangeCase{"ResetWithText",
                   R"({"kind":"reset","value":"x"})",
                   "invalid type: string, expected unit variant",
                   {}},
        ChangeCase{"IconWithNumber",
                   R"({"kind":"icon","value":1})",
                   "invalid type: integer `1`, expected a string",
                   {}},
        ChangeCase{"OneKeyKindNotNull",
                   R"({"kind":{"icon":1},"value":"star"})",
                   "invalid type: integer `1`, expected unit variant",
                   {}},
        ChangeCase{"EmptyKindObject",
                   R"({"kind":{}})",
                   "invalid value: empty map, expected map with a single key",
                   {}},
        ChangeCase{"TwoKeyKindObject",
                   R"({"kind":{"color":null,"icon":null}})",
                   "invalid value: map, expected map with a single key",
                   {}},
        ChangeCase{"KindNumber",
                   R"({"kind":3})",
                   "invalid type: integer `3`, expected variant identifier",
                   {}},
        ChangeCase{
            "ArrayResetAlone", R"(["reset"])", std::string("invalid length 1, ") + kTypeError, {}},
        ChangeCase{"EmptyArray", "[]", std::string("invalid length 0, ") + kTypeError, {}},
        ChangeCase{"ArrayOfThree",
                   R"(["icon","star",1])",
                   "invalid length 3, expected fewer elements in array",
                   {}},
        ChangeCase{"Null", "null", std::string("invalid type: null, ") + kTypeError, {}},
        ChangeCase{"Text", R"("reset")", std::string("invalid type: string, ") + kTypeError, {}}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace orvelle::records
