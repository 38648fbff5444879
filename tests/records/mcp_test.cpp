// MCP grants, connection files, access modes and focused-edit arguments.

#include "records/mcp.h"

#include "records_test_support.h"

namespace orvelle::records {
namespace {

using testing::error_of;
using ::testing::StartsWith;
using testing::value_of;

constexpr const char* kId = "0123456789abcdef0123456789abcdef";
constexpr const char* kSecret = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// The mode is inserted as raw JSON, so the caller supplies its quotes or braces, as in "read" with
// quotes or {"write":null}. The extra text lands after the secret and before the closing brace, so
// it must begin with a comma.
std::string grant_json(std::string_view mode, std::string_view extra = "") {
  return std::string(R"({"id":")") + kId + R"(","vault":{"path":"/v","bookmarkId":null},)" +
         R"("root":"/v","marker":"ab","mode":)" + std::string(mode) + R"(,"secret":")" + kSecret +
         "\"" + std::string(extra) + "}";
}

// An access mode may be a bare name or an object with one key whose value is null. Another value,
// such as 1, or a second key is refused. Names are case-sensitive, and writing uses the bare name.
TEST(AccessReading, NamesOrOneKeyObjects) {
  EXPECT_EQ(*value_of<Access>(R"("read")"), Access::Read);
  EXPECT_EQ(*value_of<Access>(R"({"write":null})"), Access::Write);
  EXPECT_EQ(error_of(value_of<Access>(R"("Read")")),
            "unknown variant `Read`, expected one of `off`, `read`, `write`");
  EXPECT_FALSE(value_of<Access>(R"({"write":1})").ok());
  EXPECT_FALSE(value_of<Access>(R"({"write":null,"read":null})").ok());
  EXPECT_EQ(error_of(value_of<Access>("1")), "invalid type: integer `1`, expected enum Access");
  EXPECT_EQ(to_compact(Access::Off), "\"off\"");
}

struct GrantCase {
  std::string name;
  std::string text;
  std::string error;  // prefix; "" when the grants file reads
};

void PrintTo(const GrantCase& c, std::ostream* os) {
  *os << c.name;
}

class GrantsFileReading : public ::testing::TestWithParam<GrantCase> {};

// The list reads as a whole or not at all: an error in one grant is the result for the file, so
// valid grants beside it are not returned.
TEST_P(GrantsFileReading, OneBadGrantFailsTheFile) {
  Result<std::vector<Grant>> grants = from_text<std::vector<Grant>>(GetParam().text);
  if (GetParam().error.empty()) {
    EXPECT_TRUE(grants.ok()) << grants.error();
  } else {
    EXPECT_THAT(error_of(grants), StartsWith(GetParam().error));
  }
}

// Grants are strict: an unknown or repeated key is an error at both levels, the grant and its
// vault. A record may also be an array in field order (id, vault, root, marker, mode, secret), and
// then its length must match exactly. In VaultWithFurtherKey the vault also lacks bookmarkId, yet
// the unknown key is what gets reported.
INSTANTIATE_TEST_SUITE_P(
    Cases, GrantsFileReading,
    ::testing::Values(
        GrantCase{"Valid", "[" + grant_json(R"("read")") + "]", ""}, GrantCase{"Empty", "[]", ""},
        GrantCase{"OneKeyMode", "[" + grant_json(R"({"write":null})") + "]", ""},
        GrantCase{"CapitalMode", "[" + grant_json(R"("Read")") + "]", "unknown variant `Read`"},
        GrantCase{"SeventhKey", "[" + grant_json(R"("read")", R"(,"note":"x")") + "]",
                  "unknown field `note`, expected one of `id`, `vault`, `root`, `marker`, `mode`, "
                  "`secret`"},
        GrantCase{"NoSecret",
                  std::string(
                      R"([{"id":"x","vault":["/v",null],"root":"/v","marker":"m","mode":"off"}])"),
                  "missing field `secret`"},
        GrantCase{"RepeatedKey", "[" + grant_json(R"("read")", R"(,"root":"/w")") + "]",
                  "duplicate field `root`"},
        GrantCase{
            "VaultWithFurtherKey",
            R"([{"id":"x","vault":{"path":"/v","name":"n"},"root":"/v","marker":"m","mode":"off","secret":""}])",
            "unknown field `name`"},
        GrantCase{
            "RepeatedVaultKey",
            R"([{"id":"x","vault":{"path":"/v","path":"/w"},"root":"/v","marker":"m","mode":"off","secret":""}])",
            "duplicate field `path`"},
        GrantCase{"ArrayOfSix", R"([["x",["/v",null],"/v","m","off",""]])", ""},
        GrantCase{"ArrayOfFive", R"([["x",["/v",null],"/v","m","off"]])",
                  "invalid length 5, expected struct Grant with 6 elements"},
        GrantCase{"SecondValue", "[" + grant_json(R"("read")") + "] []", "trailing characters"}),
    [](const auto& info) { return info.param.name; });

// The grant is read with the one-key form of its mode and written with the bare name, so a file
// may change its spelling while the grant stays equal. The expected text also fixes the key order,
// the two-space indent and the absence of a final line break.
TEST(GrantWriting, ModeIsWrittenAsItsNameAndTheFileIsPretty) {
  Result<std::vector<Grant>> grants =
      from_text<std::vector<Grant>>("[" + grant_json(R"({"write":null})") + "]");
  ASSERT_TRUE(grants.ok());
  Result<std::string> file = grants_file_text(*grants);
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(*file,
            std::string("[\n  {\n    \"id\": \"") + kId +
                "\",\n    \"vault\": {\n      \"path\": \"/v\",\n      \"bookmarkId\": null\n"
                "    },\n    \"root\": \"/v\",\n    \"marker\": \"ab\",\n    \"mode\": \"write\",\n"
                "    \"secret\": \"" +
                kSecret + "\"\n  }\n]");
  EXPECT_EQ(*from_text<std::vector<Grant>>(*file), *grants);
}

// A Linux path can hold bytes that are not UTF-8, and 0xFF occurs in no valid UTF-8 text. The
// general string writer would put U+FFFD in its place, and the stored grant would then name a
// different folder. grants_file_text therefore fails instead.
TEST(GrantWriting, ARootThatIsNotUnicodeIsNeverWrittenAltered) {
  Grant grant;
  grant.root = "/home/\xFF";
  EXPECT_FALSE(grants_file_text({grant}).ok());
  // The root is made valid again so that the next failure can come from the vault path alone.
  grant.root = "/home/v";
  grant.vault.path = "/home/\xFF";
  EXPECT_FALSE(grants_file_text({grant}).ok());
  grant.vault.path = "/home/v";
  EXPECT_TRUE(grants_file_text({grant}).ok());
}

struct ConnectionCase {
  // Inserted into the text as raw JSON, which lets a row try a negative number, a float or null.
  std::string version;
  bool reads;
};

void PrintTo(const ConnectionCase& c, std::ostream* os) {
  *os << c.version;
}

class ConnectionVersion : public ::testing::TestWithParam<ConnectionCase> {};

TEST_P(ConnectionVersion, IsAnEightBitInteger) {
  std::string text =
      R"({"version":)" + GetParam().version +
      R"(,"mode":"read","id":"x","endpoint":"http://127.0.0.1:49152/v1/mcp","secret":"s"})";
  EXPECT_EQ(from_text<Connection>(text).ok(), GetParam().reads);
}

// The range is the u8 range, 0 to 255, and the reader accepts each tested number inside it; it
// does not insist on version 1. A caller that supports certain versions has to compare the value
// itself.
INSTANTIATE_TEST_SUITE_P(Cases, ConnectionVersion,
                         ::testing::Values(ConnectionCase{"1", true}, ConnectionCase{"0", true},
                                           ConnectionCase{"255", true},
                                           ConnectionCase{"256", false},
                                           ConnectionCase{"-1", false},
                                           ConnectionCase{"1.0", false},
                                           ConnectionCase{"null", false}));

TEST(ConnectionFile, RoundTripsAndRefusesASecondValue) {
  // The order here is also the key order of the written file: version, mode, id, endpoint, secret.
  Connection connection{1, Access::Write, kId, "http://127.0.0.1:49152/v1/mcp", kSecret};
  std::string file = to_pretty(connection);
  EXPECT_THAT(file, StartsWith("{\n  \"version\": 1,\n  \"mode\": \"write\",\n  \"id\": "));
  EXPECT_EQ(*from_text<Connection>(file), connection);
  // The first value is complete and valid, but anything except whitespace after it makes the read
  // fail.
  EXPECT_THAT(error_of(from_text<Connection>(file + "\n{}")), StartsWith("trailing characters"));
  // An array is read by position, and the first element is the version. Its wrong type is reported
  // before the array is found to be four elements short.
  EXPECT_THAT(error_of(from_text<Connection>(R"(["1"])")),
              StartsWith("invalid type: string, expected u8"));
}

struct EditCase {
  std::string name;
  std::string json;
  bool reads;
};

void PrintTo(const EditCase& c, std::ostream* os) {
  *os << c.name;
}

class EditReading : public ::testing::TestWithParam<EditCase> {};

// No rule between the fields is applied here. In AllNull no change is requested and the edit still
// reads, so code that carries out edits must handle that case.
TEST_P(EditReading, ChecksOnlyTheShape) {
  EXPECT_EQ(value_of<Edit>(GetParam().json).ok(), GetParam().reads) << GetParam().json;
}

// The five optional changes may be null or left out of an object, but path and expectedRevision
// must be there. In the array form nothing may be left out: seven elements read and six do not.
INSTANTIATE_TEST_SUITE_P(
    Cases, EditReading,
    ::testing::Values(
        EditCase{"PathAndRevision", R"({"path":"a.md","expectedRevision":"r"})", true},
        EditCase{
            "AllNull",
            R"({"path":"a.md","expectedRevision":"r","find":null,"replace":null,"title":null,"tags":null,"pinned":null})",
            true},
        EditCase{
            "Everything",
            R"({"path":"a.md","expectedRevision":"r","find":"x","replace":"y","title":"T","tags":["a"],"pinned":false})",
            true},
        EditCase{"NumberTag", R"({"path":"a.md","expectedRevision":"r","tags":[1]})", false},
        EditCase{"FurtherKey", R"({"path":"a.md","expectedRevision":"r","body":"x"})", false},
        EditCase{"NoRevision", R"({"path":"a.md"})", false},
        EditCase{"ArrayOfSeven", R"(["a.md","r",null,null,null,null,null])", true},
        EditCase{"ArrayOfSix", R"(["a.md","r",null,null,null,null])", false},
        EditCase{"Text", R"("a.md")", false}),
    [](const auto& info) { return info.param.name; });

// Null becomes nullopt, not an empty value, so "leave the tags alone" stays distinct from an empty
// tag list that would clear them.
TEST(EditReading, OptionalChangesStayAbsent) {
  Result<Edit> edit = value_of<Edit>(R"(["a.md","r",null,null,null,null,null])");
  ASSERT_TRUE(edit.ok());
  EXPECT_EQ(*edit, (Edit{"a.md", "r", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                         std::nullopt}));
}

}  // namespace
}  // namespace orvelle::records
