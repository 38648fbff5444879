// The primitive readers (the argument types of the command bridge) and the JSON text reader.

#include "records/json_read.h"

#include <string>

#include "records_test_support.h"

namespace orvelle::records {
namespace {

using testing::error_of;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::value_of;

// One row: the argument's JSON and the reader's error ("" when it reads).
struct PrimitiveCase {
  std::string json;
  std::string error;
};

// GoogleTest finds PrintTo by argument-dependent lookup and uses it to label the row in failure
// output; without it the struct would be shown as raw bytes.
void PrintTo(const PrimitiveCase& c, std::ostream* os) {
  *os << c.json;
}

class U32Reading : public ::testing::TestWithParam<PrimitiveCase> {};

// A row is read twice, through value_of and through from_text, so both routes must agree on what a
// u32 accepts. error_of gives an empty string for a successful read, which is why "" marks the
// valid rows.
TEST_P(U32Reading, FollowsTheIntegerRules) {
  const PrimitiveCase& c = GetParam();
  EXPECT_EQ(error_of(value_of<uint32_t>(c.json)), c.error);
  // From text the same fault carries a position.
  std::string from_text_error = error_of(from_text<uint32_t>(c.json));
  if (c.error.empty()) {
    EXPECT_EQ(from_text_error, "");
  } else {
    // The column is left open because it differs from row to row. The line is fixed at 1, so a row
    // added here must not contain a line break.
    EXPECT_THAT(from_text_error, StartsWith(c.error + " at line 1 column "));
  }
}

// 4294967295 is 2^32 - 1, the last value that fits. An integer outside the range is an "invalid
// value", while another kind of JSON value is an "invalid type". 5.0 and 1e3 are refused although
// they are whole numbers, because a point or an exponent makes them floats; the message prints the
// parsed number, so 1e3 appears as 1000.0.
INSTANTIATE_TEST_SUITE_P(
    Cases, U32Reading,
    ::testing::Values(PrimitiveCase{"0", ""}, PrimitiveCase{"4294967295", ""},
                      PrimitiveCase{"4294967296",
                                    "invalid value: integer `4294967296`, expected u32"},
                      PrimitiveCase{"-1", "invalid value: integer `-1`, expected u32"},
                      PrimitiveCase{"1.5", "invalid type: floating point `1.5`, expected u32"},
                      PrimitiveCase{"5.0", "invalid type: floating point `5.0`, expected u32"},
                      PrimitiveCase{"1e3", "invalid type: floating point `1000.0`, expected u32"},
                      PrimitiveCase{"\"5\"", "invalid type: string, expected u32"},
                      PrimitiveCase{"null", "invalid type: null, expected u32"},
                      PrimitiveCase{"[5]", "invalid type: sequence, expected u32"}));

// 18446744073709551615 is 2^64 - 1, which neither a signed 64-bit integer nor a double can hold
// exactly, so the reader must keep it unsigned all the way.
TEST(PrimitiveReading, UnsignedSixtyFourBitKeepsItsWholeRange) {
  EXPECT_EQ(*value_of<uint64_t>("18446744073709551615"), UINT64_MAX);
  EXPECT_EQ(*from_text<uint64_t>("18446744073709551615"), UINT64_MAX);
  // One past the range is no longer an integer.
  EXPECT_THAT(error_of(from_text<uint64_t>("18446744073709551616")),
              StartsWith("invalid type: floating point"));
  // -1 is still an integer and fails on its range, while 2.5 below fails on its kind.
  EXPECT_EQ(error_of(value_of<uint64_t>("-1")), "invalid value: integer `-1`, expected u64");
  EXPECT_EQ(error_of(value_of<uint64_t>("2.5")),
            "invalid type: floating point `2.5`, expected u64");
}

TEST(PrimitiveReading, NumbersAcceptIntegersAsFloats) {
  EXPECT_EQ(*value_of<double>("1"), 1.0);
  EXPECT_EQ(*value_of<double>("-2"), -2.0);
  EXPECT_EQ(*from_text<double>("1.5e2"), 150.0);
  // This is -2^63, a power of two, so the conversion from integer to double is exact and can be
  // compared with ==.
  EXPECT_EQ(*from_text<double>("-9223372036854775808"), -9223372036854775808.0);
  EXPECT_EQ(error_of(value_of<double>("true")), "invalid type: boolean `true`, expected f64");
  // The writers turn infinity and NaN into null, so a non-finite double that was written out does
  // not read back as a number.
  EXPECT_EQ(error_of(value_of<double>("null")), "invalid type: null, expected f64");
}

// There is no conversion between kinds in either direction: 0 is not false, and the text "true" is
// not a boolean. An empty string is a valid string and differs from null.
TEST(PrimitiveReading, StringsAndBooleansTakeOnlyTheirOwnType) {
  EXPECT_EQ(*value_of<std::string>("\"\""), "");
  EXPECT_EQ(error_of(value_of<std::string>("5")), "invalid type: integer `5`, expected a string");
  EXPECT_EQ(error_of(value_of<std::string>("null")), "invalid type: null, expected a string");
  EXPECT_EQ(*value_of<bool>("false"), false);
  EXPECT_EQ(error_of(value_of<bool>("0")), "invalid type: integer `0`, expected a boolean");
  EXPECT_EQ(error_of(value_of<bool>("\"true\"")), "invalid type: string, expected a boolean");
}

TEST(PrimitiveReading, ErrorsNeverQuoteTheTextOfAString) {
  // Settings and arguments can hold credentials; a type error must not repeat them.
  EXPECT_THAT(error_of(from_text<uint32_t>("\"sk-secret-key\"")),
              ::testing::Not(HasSubstr("sk-secret")));
}

TEST(PrimitiveReading, BytesAreIntegersFromZeroTo255) {
  EXPECT_EQ(*value_of<Bytes>("[0,1,255]"), (Bytes{0, 1, 255}));
  EXPECT_EQ(*value_of<Bytes>("[]"), Bytes{});
  EXPECT_EQ(*from_text<Bytes>("[7, 8]"), (Bytes{7, 8}));
  // The element's own error comes back unchanged, without its index in the array. 256 is the first
  // value past a u8, and 1.0 is refused on its kind although its value would fit.
  EXPECT_EQ(error_of(value_of<Bytes>("[1,256]")), "invalid value: integer `256`, expected u8");
  EXPECT_EQ(error_of(value_of<Bytes>("[-1]")), "invalid value: integer `-1`, expected u8");
  EXPECT_EQ(error_of(value_of<Bytes>("[1.0]")), "invalid type: floating point `1.0`, expected u8");
  // A base64 text is not a byte array.
  EXPECT_EQ(error_of(value_of<Bytes>("\"AAEC\"")), "invalid type: string, expected a sequence");
}

TEST(PrimitiveReading, BytesOfALargeImageReadWhole) {
  nlohmann::json data = nlohmann::json::array();
  // The values repeat after 256 entries, so the element at index 257 must be 257 % 256 = 1. The
  // tree is built directly and given to from_value, with no JSON text involved.
  for (int i = 0; i < 100000; ++i) data.push_back(i % 256);
  Result<Bytes> bytes = from_value<Bytes>(data);
  ASSERT_TRUE(bytes.ok());
  ASSERT_EQ(bytes->size(), 100000u);
  EXPECT_EQ((*bytes)[257], 1);
}

TEST(PrimitiveReading, StringListsRefuseOtherElements) {
  EXPECT_EQ(*value_of<StringList>("[\"a\",\"\"]"), (StringList{"a", ""}));
  // One wrong element fails the whole list; the valid "a" before it is not returned.
  EXPECT_EQ(error_of(value_of<StringList>("[\"a\",1]")),
            "invalid type: integer `1`, expected a string");
  EXPECT_EQ(error_of(value_of<StringList>("{}")), "invalid type: map, expected a sequence");
}

// One row of the text reader's syntax table.
struct SyntaxCase {
  std::string text;
  std::string error;  // expected prefix of the message; "" when the text is valid JSON
};

void PrintTo(const SyntaxCase& c, std::ostream* os) {
  *os << c.text;
}

class TextSyntax : public ::testing::TestWithParam<SyntaxCase> {};

// The expected text must run right up to " at line ", so a row checks the complete message, not
// just its beginning. The numbers that follow are checked in PositionsCountLinesAndColumns.
TEST_P(TextSyntax, ReportsTheFaultWithItsPosition) {
  const SyntaxCase& c = GetParam();
  Result<nlohmann::json> parsed = parse_json_text(c.text);
  if (c.error.empty()) {
    EXPECT_TRUE(parsed.ok()) << parsed.error();
    // A valid row ends here, since the checks below need a failed result.
    return;
  }
  ASSERT_FALSE(parsed.ok());
  EXPECT_THAT(parsed.error(), StartsWith(c.error + " at line "));
}

// Close pairs show which fault wins. "tru" ends too early and is an EOF, while "nul1" has a wrong
// character. "-" is an EOF but "-x" an invalid number. In "01" the 0 is already a complete number,
// so the 1 is trailing. 1e400 is beyond the largest double (about 1.8e308) and fails, while 1e-400
// is too small for one and still reads. 0xC3 needs a following byte from 0x80 to 0xBF, which 0x28
// is not.
INSTANTIATE_TEST_SUITE_P(
    Cases, TextSyntax,
    ::testing::Values(
        SyntaxCase{"", "EOF while parsing a value"},
        SyntaxCase{"  \n ", "EOF while parsing a value"},
        SyntaxCase{"\xEF\xBB\xBF{}", "expected value"},  // a byte-order mark is not whitespace
        SyntaxCase{"{\"a\":1,}", "trailing comma"}, SyntaxCase{"[1,]", "trailing comma"},
        SyntaxCase{"[1 2]", "expected `,` or `]`"},
        SyntaxCase{"{\"a\":1 \"b\":2}", "expected `,` or `}`"},
        SyntaxCase{"{\"a\" 1}", "expected `:`"}, SyntaxCase{"{1:2}", "key must be a string"},
        SyntaxCase{"[1", "EOF while parsing a list"},
        SyntaxCase{"{\"a\":", "EOF while parsing a value"},
        SyntaxCase{"\"abc", "EOF while parsing a string"}, SyntaxCase{"\"\\x\"", "invalid escape"},
        SyntaxCase{"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string"},
        SyntaxCase{"\"\xC3\x28\"", "invalid unicode code point"},
        SyntaxCase{"\"\xED\xA0\x80\"", "invalid unicode code point"},  // an encoded surrogate
        SyntaxCase{"\"\\ud800\"", "lone leading surrogate in hex escape"},
        SyntaxCase{"1e400", "number out of range"}, SyntaxCase{"-", "EOF while parsing a value"},
        SyntaxCase{"-x", "invalid number"}, SyntaxCase{"1.", "invalid number"},
        SyntaxCase{"01", "trailing characters"}, SyntaxCase{"tru", "EOF while parsing a value"},
        SyntaxCase{"nul1", "expected ident"}, SyntaxCase{"{} {}", "trailing characters"},
        SyntaxCase{"{\"a\":[1,{\"b\":null}],\"c\":\"\\u00e9\\ud83d\\ude00\"}", ""},
        SyntaxCase{"1e-400", ""}, SyntaxCase{" [ ] \r\n\t", ""}));

// Lines and columns count from 1. In the second line of the first text two spaces, "a", the colon
// and a space take columns 1 to 7, so x is at 8. Column 0 appears for the empty text, where no
// character was read.
TEST(TextReading, PositionsCountLinesAndColumns) {
  EXPECT_EQ(error_of(parse_json_text("{\n  \"a\": x\n}")), "expected value at line 2 column 8");
  EXPECT_EQ(error_of(parse_json_text("")), "EOF while parsing a value at line 1 column 0");
  EXPECT_EQ(error_of(parse_json_text("{}\n  x")), "trailing characters at line 2 column 3");
}

TEST(TextReading, EscapesAndUnicodeDecode) {
  Result<nlohmann::json> parsed = parse_json_text("\"\\u00e9\\n\\ud83d\\ude00\\/\"");
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(parsed->get<std::string>(), "\xC3\xA9\n\xF0\x9F\x98\x80/");
}

// The later value replaces the earlier one whole, even when its kind differs. The record readers
// are stricter: a grant with a repeated key is refused when read from text.
TEST(TextReading, ParsedTreesKeepTheLastOfARepeatedKey) {
  Result<nlohmann::json> parsed = parse_json_text("{\"a\":1,\"a\":{\"b\":2}}");
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(parsed->at("a").at("b"), 2);
}

// Both texts are balanced, so depth is the one thing that can fail. 127 open arrays read and the
// 128th is refused.
TEST(TextReading, NestingIsLimitedToOneHundredTwentySevenLevels) {
  std::string ok = std::string(127, '[') + std::string(127, ']');
  std::string deep = std::string(128, '[') + std::string(128, ']');
  EXPECT_TRUE(parse_json_text(ok).ok());
  EXPECT_THAT(error_of(parse_json_text(deep)), StartsWith("recursion limit exceeded"));
}

TEST(TextReading, IntegersKeepTheirKind) {
  Result<nlohmann::json> parsed = parse_json_text("[5, -5, 5.0, 18446744073709551616]");
  ASSERT_TRUE(parsed.ok());
  EXPECT_TRUE((*parsed)[0].is_number_unsigned());
  // nlohmann's is_number_integer is true for signed and unsigned numbers alike, so this line tells
  // -5 from a float, while the line before it pins 5 as unsigned.
  EXPECT_TRUE((*parsed)[1].is_number_integer());
  EXPECT_TRUE((*parsed)[2].is_number_float());
  EXPECT_TRUE((*parsed)[3].is_number_float());
}

TEST(TextReading, DecimalPointIsIndependentOfTheLocale) {
  // GTK sets the process locale from the environment; numbers must not follow it.
  const char* previous = std::setlocale(LC_NUMERIC, nullptr);
  // The pointer from setlocale may be overwritten by the next setlocale call, so the name is
  // copied before the locale changes.
  std::string saved = previous ? previous : "C";
  // German writes the decimal point as a comma, so a conversion that follows the locale would stop
  // at the point and read 1.
  std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
  Result<double> value = from_text<double>("1.25");
  // The locale is restored before the assertions, because a failing ASSERT_TRUE leaves the test at
  // once and later tests would run with the changed locale.
  std::setlocale(LC_NUMERIC, saved.c_str());
  ASSERT_TRUE(value.ok());
  EXPECT_EQ(*value, 1.25);
}

}  // namespace
}  // namespace orvelle::records
