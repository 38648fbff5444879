// The records commands take as arguments: vault references, the AI destination and images, and
// external-note references.

#include "records/args.h"

#include "records_test_support.h"

namespace orvelle::records {
namespace {

using testing::error_of;
using ::testing::StartsWith;
using testing::value_of;

// One argument value and the reader's error ("" when it reads).
struct ArgCase {
  std::string name;
  std::string json;
  // The whole message, compared for equality and not as a prefix, so a change of wording in a
  // reader shows up here.
  std::string error;
};

void PrintTo(const ArgCase& c, std::ostream* os) {
  *os << c.name;
}

// Shared by the parameterized suites below. GoogleTest accepts only letters, digits and
// underscores in these names, and they must be unique within a suite.
std::string case_name(const ::testing::TestParamInfo<ArgCase>& info) {
  return info.param.name;
}

class VaultRefReading : public ::testing::TestWithParam<ArgCase> {};

// value_of reads the JSON text into the record and error_of reduces the result to its message, ""
// on success. Rows that read and rows that fail thus go through the same comparison.
TEST_P(VaultRefReading, RefusesUnknownKeys) {
  EXPECT_EQ(error_of(value_of<VaultRef>(GetParam().json)), GetParam().error);
}

// The object form may leave out bookmarkId, the array form may not: ["/v",null] reads while ["/v"]
// fails with length 1. Keys match in camel case only, and an unknown key is an error even when
// path is present, so a caller cannot send a display name along.
INSTANTIATE_TEST_SUITE_P(
    Cases, VaultRefReading,
    ::testing::Values(ArgCase{"PathAlone", R"({"path":"/v"})", ""},
                      ArgCase{"NullBookmark", R"({"path":"/v","bookmarkId":null})", ""},
                      ArgCase{"WithBookmark", R"({"bookmarkId":"bm","path":"/v"})", ""},
                      ArgCase{"DisplayName", R"({"path":"/v","name":"Notes"})",
                              "unknown field `name`, expected `path` or `bookmarkId`"},
                      ArgCase{"SnakeCaseBookmark", R"({"path":"/v","bookmark_id":"bm"})",
                              "unknown field `bookmark_id`, expected `path` or `bookmarkId`"},
                      ArgCase{"NoPath", R"({"bookmarkId":"bm"})", "missing field `path`"},
                      ArgCase{"NumberBookmark", R"({"path":"/v","bookmarkId":3})",
                              "invalid type: integer `3`, expected a string"},
                      ArgCase{"ArrayOfTwo", R"(["/v",null])", ""},
                      ArgCase{"ArrayOfOne", R"(["/v"])",
                              "invalid length 1, expected struct VaultRef with 2 elements"},
                      ArgCase{"ArrayOfThree", R"(["/v",null,1])",
                              "invalid length 3, expected fewer elements in array"},
                      ArgCase{"Text", R"("/v")", "invalid type: string, expected struct VaultRef"}),
    case_name);

// Takes the same two fields as VaultRef, but type and length errors must name VaultIdentity so
// that a caller can tell which argument was wrong. The unknown-key message names no record and is
// the same for both.
TEST(VaultIdentityReading, NamesItsOwnRecordInMessages) {
  EXPECT_EQ(error_of(value_of<VaultIdentity>("7")),
            "invalid type: integer `7`, expected struct VaultIdentity");
  EXPECT_EQ(error_of(value_of<VaultIdentity>(R"(["/v"])")),
            "invalid length 1, expected struct VaultIdentity with 2 elements");
  EXPECT_EQ(error_of(value_of<VaultIdentity>(R"({"path":"/v","label":"x"})")),
            "unknown field `label`, expected `path` or `bookmarkId`");
  Result<VaultIdentity> identity = value_of<VaultIdentity>(R"(["/v","bm"])");
  ASSERT_TRUE(identity.ok());
  EXPECT_EQ(*identity, (VaultIdentity{"/v", "bm"}));
}

// The two ways of reading differ on a repeated key. from_text refuses it and reports the position,
// while value_of lets the last one win, so path is "/b".
TEST(VaultRefReading, FromTextARepeatedKeyFails) {
  EXPECT_THAT(error_of(from_text<VaultRef>(R"({"path":"/a","path":"/b"})")),
              StartsWith("duplicate field `path` at line 1"));
  EXPECT_EQ(value_of<VaultRef>(R"({"path":"/a","path":"/b"})")->path, "/b");
}

// An absent bookmark is written as null and not left out, so the output has the same two keys
// either way. The pretty form indents by two spaces and ends without a line break.
TEST(VaultRefWriting, AnAbsentBookmarkIsNull) {
  EXPECT_EQ(to_compact(VaultRef{"/v", std::nullopt}), R"({"path":"/v","bookmarkId":null})");
  EXPECT_EQ(to_pretty(VaultRef{"/v", "bm"}), "{\n  \"path\": \"/v\",\n  \"bookmarkId\": \"bm\"\n}");
}

class AiRequestConfigReading : public ::testing::TestWithParam<ArgCase> {};

TEST_P(AiRequestConfigReading, NeedsTheModel) {
  EXPECT_EQ(error_of(value_of<AiRequestConfig>(GetParam().json)), GetParam().error);
}

// model is the one required field, and null does not count as a value for it. In the array form
// position decides: [null,"m",null] puts "m" into model, while ["m"] is too short, because
// optional fields at the end still need their null.
INSTANTIATE_TEST_SUITE_P(
    Cases, AiRequestConfigReading,
    ::testing::Values(
        ArgCase{"ModelAlone", R"({"model":"m"})", ""},
        ArgCase{"Everything",
                R"({"provider":"ollama","model":"m","baseUrl":"http://127.0.0.1:11434"})", ""},
        ArgCase{"NoModel", R"({"provider":"openai"})", "missing field `model`"},
        ArgCase{"NullModel", R"({"model":null})", "invalid type: null, expected a string"},
        ArgCase{"FurtherKey", R"({"model":"m","apiKey":"k"})",
                "unknown field `apiKey`, expected one of `provider`, `model`, `baseUrl`"},
        ArgCase{"ArrayOfThree", R"([null,"m",null])", ""},
        ArgCase{"ArrayOfOne", R"(["m"])",
                "invalid length 1, expected struct AiRequestConfig with 3 elements"}),
    case_name);

// A missing provider or base URL must stay an empty optional; the reader fills in no default and
// leaves that choice to its caller.
TEST(AiRequestConfigReading, OptionalFieldsStayAbsent) {
  Result<AiRequestConfig> config = value_of<AiRequestConfig>(R"({"model":"gpt"})");
  ASSERT_TRUE(config.ok());
  EXPECT_EQ(*config, (AiRequestConfig{std::nullopt, "gpt", std::nullopt}));
}

class AiImageContextReading : public ::testing::TestWithParam<ArgCase> {};

TEST_P(AiImageContextReading, NeedsAllThreeFields) {
  EXPECT_EQ(error_of(value_of<AiImageContext>(GetParam().json)), GetParam().error);
}

// An empty list of paths is valid, a missing one is not. One element that is not text fails the
// whole argument; nothing is dropped to save the rest.
INSTANTIATE_TEST_SUITE_P(
    Cases, AiImageContextReading,
    ::testing::Values(
        ArgCase{"EmptyPaths", R"({"vaultPath":"/v","notePath":"/v/n.md","paths":[]})", ""},
        ArgCase{"NoPaths", R"({"vaultPath":"/v","notePath":"/v/n.md"})", "missing field `paths`"},
        ArgCase{"NumberPath", R"({"vaultPath":"/v","notePath":"/v/n.md","paths":["/a.png",1]})",
                "invalid type: integer `1`, expected a string"},
        ArgCase{"FurtherKey", R"({"vaultPath":"/v","notePath":"/n","paths":[],"x":1})",
                "unknown field `x`, expected one of `vaultPath`, `notePath`, `paths`"},
        ArgCase{"ArrayForm", R"(["/v","/v/n.md",["/v/a.png"]])", ""}),
    case_name);

class TaskScreenReading : public ::testing::TestWithParam<ArgCase> {};

TEST_P(TaskScreenReading, NeedsAllFourFields) {
  EXPECT_EQ(error_of(value_of<TaskScreen>(GetParam().json)), GetParam().error);
}

// All four fields are required, including the two flags: a missing flag is an error and does not
// count as false. rows is a u32, so -1 is refused as a bad value and not as a wrong type.
INSTANTIATE_TEST_SUITE_P(
    Cases, TaskScreenReading,
    ::testing::Values(
        ArgCase{"Whole", R"({"rows":300,"sort":"due","hideDone":true,"flagged":false})", ""},
        ArgCase{"NoFlagged", R"({"rows":300,"sort":"due","hideDone":true})",
                "missing field `flagged`"},
        ArgCase{"NegativeRows", R"({"rows":-1,"sort":"due","hideDone":true,"flagged":false})",
                "invalid value: integer `-1`, expected u32"},
        ArgCase{"FurtherKey",
                R"({"rows":1,"sort":"due","hideDone":true,"flagged":false,"text":"a"})",
                "unknown field `text`, expected one of `rows`, `sort`, `hideDone`, `flagged`"}),
    case_name);

// The two flags have opposite values, so a reader that swapped them would fail.
TEST(TaskScreenReading, KeepsEveryField) {
  auto screen =
      value_of<TaskScreen>(R"({"rows":25,"sort":"priority","hideDone":false,"flagged":true})");
  ASSERT_TRUE(screen.ok());
  EXPECT_EQ(*screen, (TaskScreen{25, "priority", false, true}));
}

class ExternalNoteReferenceReading : public ::testing::TestWithParam<ArgCase> {};

// Unlike the other argument records here, this one skips keys it does not know, so a caller may
// pass a richer object.
TEST_P(ExternalNoteReferenceReading, IgnoresUnknownKeys) {
  EXPECT_EQ(error_of(value_of<ExternalNoteReference>(GetParam().json)), GetParam().error);
}

// pdf may be missing in both forms, so four array values are enough for five fields. Three are too
// few, because html is required, yet the message still speaks of 5 elements. Six are too many.
// Offsets are u64: -1 is a bad value, 1.5 a wrong type.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExternalNoteReferenceReading,
    ::testing::Values(
        ArgCase{"WithoutPdf", R"({"from":3,"to":9,"href":"a.png","html":false})", ""},
        ArgCase{"FurtherKey", R"({"from":3,"to":9,"href":"a.png","html":true,"kind":"img"})", ""},
        ArgCase{"NegativeFrom", R"({"from":-1,"to":9,"href":"a","html":false})",
                "invalid value: integer `-1`, expected u64"},
        ArgCase{"FractionFrom", R"({"from":1.5,"to":9,"href":"a","html":false})",
                "invalid type: floating point `1.5`, expected u64"},
        ArgCase{"NoHtml", R"({"from":1,"to":9,"href":"a"})", "missing field `html`"},
        ArgCase{"ArrayOfFour", R"([1,9,"a",false])", ""},
        ArgCase{"ArrayOfThree", R"([1,9,"a"])",
                "invalid length 3, expected struct ExternalNoteReference with 5 elements"},
        ArgCase{"ArrayOfSix", R"([1,9,"a",false,true,1])",
                "invalid length 6, expected fewer elements in array"}),
    case_name);

TEST(ExternalNoteReferenceReading, ListsReadWholeOrNotAtAll) {
  using References = std::vector<ExternalNoteReference>;
  // One list may mix both forms. The second element has no fifth value, so its pdf becomes false.
  Result<References> refs = value_of<References>(
      R"([{"from":0,"to":4,"href":"a b.pdf","html":false,"pdf":true},[5,9,"c",true]])");
  ASSERT_TRUE(refs.ok()) << refs.error();
  EXPECT_EQ(*refs, (References{{0, 4, "a b.pdf", false, true}, {5, 9, "c", true, false}}));
  // An empty list is a valid result, while null is not taken as one.
  EXPECT_EQ(value_of<References>("[]")->size(), 0u);
  EXPECT_EQ(error_of(value_of<References>("null")), "invalid type: null, expected a sequence");
  // The first element is fine, but the second has no "to", and that fails the whole list. A caller
  // thus gets either each reference it sent or an error, not a shortened list.
  EXPECT_EQ(error_of(value_of<References>(R"([[1,9,"a",false],{"from":1}])")),
            "missing field `to`");
}

}  // namespace
}  // namespace orvelle::records
