/*
 * Checks how a note's YAML header is cut from its body, screened, parsed and reported. Splitting
 * is tested alone; the other tests pass whole notes to analyze_frontmatter and look at its flags,
 * diagnostics, known values and JSON form. Two outcomes are kept apart throughout: an error makes
 * the header invalid and empties its fields, while a warning marks a known key as missing or
 * non-canonical and leaves the header valid. The helpers at the top build notes and pick messages
 * out of the diagnostics, so the tables can compare plain strings.
 */
#include "mcp/tools/frontmatter_analysis.h"

#include <gtest/gtest.h>

namespace orvelle::mcp {
namespace {

using nlohmann::json;

// Passes without a warning, and shows that both a full UTC timestamp and a bare date count as
// canonical.
constexpr std::string_view kCanonical =
    "---\nid: a1\ntitle: T\ntags: [x]\npinned: false\ncreated: 2024-01-01T00:00:00Z\n"
    "modified: 2024-01-02\n---\nBody\n";

// Must match the analyzer's message byte for byte, since the tests compare whole strings.
std::string warning(std::string_view key) {
  return std::string(key) +
         " is missing or non-canonical. Preserve the original YAML; do not invent metadata on "
         "read.";
}

// Keeps the order of the diagnostics, so comparing the result also checks the order in which keys
// are reported.
std::vector<std::string> warnings_of(const FrontmatterAnalysis& a) {
  std::vector<std::string> out;
  for (const FrontmatterDiagnostic& d : a.diagnostics) {
    if (d.severity == "warning") out.push_back(d.message);
  }
  return out;
}

// Looks at the first diagnostic alone, so an error placed after a warning would be missed and show
// up as a failed comparison. An empty result stands for no error, matching the empty error of the
// valid table rows.
std::string error_of(const FrontmatterAnalysis& a) {
  return !a.diagnostics.empty() && a.diagnostics.front().severity == "error"
             ? a.diagnostics.front().message
             : "";
}

// The yaml must be empty or end with a newline; otherwise the closing fence would be glued to its
// last line.
std::string block(std::string_view yaml) {
  return "---\n" + std::string(yaml) + "---\nbody\n";
}

TEST(SplitFrontmatter, FencesAndBodies) {
  struct Case {
    std::string text;
    std::optional<std::string> block;
    std::string body;
  };
  // A closing fence may be three dashes or three dots, and line endings inside the block are kept
  // as they are. A trailing space spoils the opening fence, and an indented fence does not close
  // the block. With no complete pair of fences the whole text is the body, though a leading byte
  // order mark is still dropped.
  const std::vector<Case> cases = {
      {"---\na: 1\n---\nbody", "a: 1\n", "body"},
      {"---\r\na: 1\r\n---\r\nbody", "a: 1\r\n", "body"},
      {"\xEF\xBB\xBF---\na: 1\n...\nbody", "a: 1\n", "body"},
      {"---\n---\n", "", ""},
      {"---\na: 1\n---", "a: 1\n", ""},
      {"---\na: 1\n", std::nullopt, "---\na: 1\n"},
      {"--- \na: 1\n---\n", std::nullopt, "--- \na: 1\n---\n"},
      {"---", std::nullopt, "---"},
      {"\xEF\xBB\xBFno fence", std::nullopt, "no fence"},
      {"---\na: 1\n --- \n---\nb", "a: 1\n --- \n", "b"},
  };
  for (const Case& c : cases) {
    FrontmatterSplit split = split_frontmatter(c.text);
    // Comparing optionals keeps an empty block, as in two adjacent fences, apart from no block at
    // all.
    EXPECT_EQ(split.block ? std::optional<std::string>(*split.block) : std::nullopt, c.block)
        << c.text;
    EXPECT_EQ(split.body, c.body) << c.text;
  }
}

TEST(AnalyzeFrontmatter, ACanonicalNoteHasNoDiagnostics) {
  FrontmatterAnalysis a = analyze_frontmatter(kCanonical, "n.md");
  EXPECT_TRUE(a.present);
  EXPECT_TRUE(a.valid);
  EXPECT_TRUE(a.canonical);
  EXPECT_TRUE(a.diagnostics.empty());
  EXPECT_EQ(a.known.id, "a1");
  EXPECT_EQ(a.known.tags, std::vector<std::string>{"x"});
  EXPECT_EQ(a.known.modified, "2024-01-02");
}

// Missing frontmatter is valid but not canonical. The title falls back to the file name with its
// extension removed and with dashes and underscores turned into spaces.
TEST(AnalyzeFrontmatter, NoFrontmatterGivesSixWarningsAndTheNameAsTitle) {
  FrontmatterAnalysis a = analyze_frontmatter("just text", "my-note_draft.md");
  EXPECT_FALSE(a.present);
  EXPECT_TRUE(a.valid);
  EXPECT_FALSE(a.canonical);
  EXPECT_EQ(a.yaml, "");
  EXPECT_EQ(a.fields, json::object());
  EXPECT_EQ(warnings_of(a),
            (std::vector<std::string>{warning("id"), warning("title"), warning("tags"),
                                      warning("pinned"), warning("created"), warning("modified")}));
  EXPECT_EQ(a.known.title, "my note draft");
  // An empty block counts as present, yet draws the same six warnings as no block.
  FrontmatterAnalysis empty = analyze_frontmatter("---\n---\nbody", "x.md");
  EXPECT_TRUE(empty.present);
  EXPECT_TRUE(empty.valid);
  EXPECT_EQ(warnings_of(empty).size(), 6u);
}

TEST(AnalyzeFrontmatter, GuardsAndTheirErrors) {
  struct Case {
    std::string name;
    std::string text;
    std::string_view error;  // empty: valid
  };
  // The loop writes 66 keys, each one space deeper, and the last line adds another, giving 67
  // nested mappings. The deepest indent is 66 spaces, under the 128 that the screen allows, so the
  // refusal comes from the depth check and not from the indent check.
  std::string nested_65;
  for (int depth = 0; depth <= 65; ++depth) nested_65 += std::string(depth, ' ') + "k:\n";
  nested_65 += std::string(66, ' ') + "k: v\n";
  // Here 64 keys and the final line make 65 nested mappings, which still pass.
  std::string nested_64;
  for (int depth = 0; depth <= 63; ++depth) nested_64 += std::string(depth, ' ') + "k:\n";
  nested_64 += std::string(64, ' ') + "k: v\n";
  std::string many = "list:\n";
  for (int i = 0; i < 10000; ++i) many += "- x\n";
  // The text around the filler takes 6 bytes, four before and two after, so the block is 6 + 65530
  // = 65536 bytes. The fences come on top and the note still passes, so the limit applies to the
  // block alone.
  const std::string exactly_64k = "a: '" + std::string(65536 - 6, 'x') + "'\n";
  // The rows near a limit come in pairs, the last accepted value and one just beyond it. Some
  // refusals come from a screen over the raw text: brackets inside quotes count as openers, with
  // square and curly ones added together (32 + 33 = 65), and a quoted asterisk that starts a word
  // is taken for an alias.
  const std::vector<Case> cases = {
      {"64 KiB", block(exactly_64k), ""},
      {"64 KiB + 1", block("a: '" + std::string(65536 - 5, 'x') + "'\n"), kFrontmatterTooLarge},
      {"128 spaces", block("a:\n" + std::string(128, ' ') + "b: 1\n"), ""},
      {"129 spaces", block("a:\n" + std::string(129, ' ') + "b: 1\n"), kFrontmatterComplex},
      {"64 openers", block("a: '" + std::string(64, '[') + "'\n"), ""},
      {"65 openers", block("a: '" + std::string(32, '[') + std::string(33, '{') + "'\n"),
       kFrontmatterComplex},
      {"33 compact levels", block([] {
         std::string l;
         // Each dash opens a list inside the one before, so a single line with no indent nests 33
         // lists.
         for (int i = 0; i < 33; ++i) l += "- ";
         return l + "x\n";
       }()),
       kFrontmatterComplex},
      {"alias", block("a: &x 1\nb: *x\n"), kFrontmatterComplex},
      {"alias only", block("b: *x\n"), kFrontmatterComplex},
      {"tag", block("a: !!str 1\n"), kFrontmatterComplex},
      {"quoted asterisk", block("a: 'x *bold'\n"), kFrontmatterComplex},
      {"asterisk inside a word", block("a: x*y\n"), ""},
      {"ampersand and space", block("a: b & c\n"), ""},
      // Passes the screen; the YAML reader then refuses the nameless anchor.
      {"bare ampersand", block("d: & e\n"), kFrontmatterMalformed},
      {"duplicate key", block("a: 1\na: 2\n"), kFrontmatterMalformed},
      {"two documents", block("a: 1\n--- \nb: 2\n"), kFrontmatterMalformed},
      {"syntax error", block("a: [1\n"), kFrontmatterMalformed},
      {"list", block("- a\n- b\n"), kFrontmatterNotMapping},
      {"scalar", block("just text\n"), kFrontmatterNotMapping},
      {"comments only", block("# nothing\n"), ""},
      {"numeric key", block("1: a\n"), kFrontmatterTooDeep},
      {"boolean key", block("true: a\n"), kFrontmatterTooDeep},
      {"quoted numeric key", block("'1': a\n"), ""},
      {"depth 64", block(nested_64), ""},
      {"depth 65", block(nested_65), kFrontmatterTooDeep},
      {"10,001 elements", block(many), kFrontmatterTooDeep},
      {"nan", block("a: .nan\n"), kFrontmatterNonFinite},
      {"inf", block("a: [-.inf]\n"), kFrontmatterNonFinite},
      {"overflowing float", block("a: 1e999\n"), kFrontmatterNonFinite},
      {"finite float", block("a: 1.5e3\n"), ""},
  };
  for (const Case& c : cases) {
    FrontmatterAnalysis a = analyze_frontmatter(c.text, "x.md");
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_of(a), c.error) << c.name;
    EXPECT_EQ(a.valid, c.error.empty()) << c.name;
    if (!c.error.empty()) {
      // A refused header must not leak partly read values: fields and unknown keys stay empty.
      EXPECT_EQ(a.fields, json::object()) << c.name;
      EXPECT_TRUE(a.unknown_keys.empty()) << c.name;
      EXPECT_FALSE(a.canonical) << c.name;
      // The error itself plus one warning for each of the six known keys, none of which could be
      // read.
      EXPECT_EQ(a.diagnostics.size(), 7u) << c.name;
    }
  }
  // 9,999 list items plus the key itself are 10,000 elements: still within the bound.
  std::string fits = "list:\n";
  for (int i = 0; i < 9999; ++i) fits += "- x\n";
  EXPECT_TRUE(analyze_frontmatter(block(fits), "x.md").valid);
}

TEST(AnalyzeFrontmatter, KnownKeysAreReadLenientlyButOnlyCanonicalFormsPass) {
  struct Case {
    std::string yaml;
    std::function<void(const KnownFrontmatter&)> check;
    std::vector<std::string> warned;  // keys warned, besides those absent
  };
  // Writes the six known keys in canonical form, with one line swapped for the given one. A row
  // therefore warns about the key it overrides and nothing else, and its modified line shows that
  // a space between date and time is canonical too.
  auto full = [](std::string_view override_key, std::string_view line) {
    std::string y;
    for (auto [key, value] : std::vector<std::pair<std::string, std::string>>{
             {"id", "id: a"},
             {"title", "title: T"},
             {"tags", "tags: []"},
             {"pinned", "pinned: true"},
             {"created", "created: 2024-01-01"},
             {"modified", "modified: 2024-01-01 10:00:00"}}) {
      y += (key == override_key ? std::string(line) : value) + "\n";
    }
    return y;
  };
  // Reading is lenient where the warning is not: 'YES ' is trimmed and matched without regard to
  // case, 2 counts as true, and 'a, b,,' splits into a and b with the empty parts dropped. In a
  // tag list numbers and booleans become text, while null and nested lists are left out. A quoted
  // date keeps its surrounding spaces and is still canonical, but the bare number 20240101 is no
  // date. Keys are case-sensitive, so Title does not stand in for title.
  const std::vector<Case> cases = {
      {full("pinned", "pinned: 'YES '"), [](auto& k) { EXPECT_TRUE(k.pinned); }, {"pinned"}},
      {full("pinned", "pinned: 0"), [](auto& k) { EXPECT_FALSE(k.pinned); }, {"pinned"}},
      {full("pinned", "pinned: 2"), [](auto& k) { EXPECT_TRUE(k.pinned); }, {"pinned"}},
      {full("pinned", "pinned: off"), [](auto& k) { EXPECT_FALSE(k.pinned); }, {"pinned"}},
      {full("tags", "tags: 'a, b,,'"),
       [](auto& k) {
         EXPECT_EQ(k.tags, (std::vector<std::string>{"a", "b"}));
       },
       {"tags"}},
      {full("tags", "tags: [a, 1, ~, [x], true]"),
       [](auto& k) {
         EXPECT_EQ(k.tags, (std::vector<std::string>{"a", "1", "true"}));
       },
       {"tags"}},
      {full("tags", "tags: []"), [](auto& k) { EXPECT_TRUE(k.tags.empty()); }, {}},
      {full("created", "created: not a date"),
       [](auto& k) { EXPECT_EQ(k.created, std::nullopt); },
       {"created"}},
      {full("created", "created: ' 2024-01-01 '"),
       [](auto& k) { EXPECT_EQ(k.created, " 2024-01-01 "); },
       {}},
      {full("created", "created: 20240101"),
       [](auto& k) { EXPECT_EQ(k.created, std::nullopt); },
       {"created"}},
      {full("id", "id: 42"), [](auto& k) { EXPECT_EQ(k.id, "42"); }, {"id"}},
      {full("id", "id: [a]"), [](auto& k) { EXPECT_EQ(k.id, ""); }, {"id"}},
      {full("title", "title:"), [](auto& k) { EXPECT_EQ(k.title, "sub/my note"); }, {"title"}},
      {full("title", "Title: Other"),
       [](auto& k) { EXPECT_EQ(k.title, "sub/my note"); },
       {"title"}},
  };
  for (const Case& c : cases) {
    // The folder in the name matters: the fallback title expected above is "sub/my note", so just
    // the extension goes and the folder stays.
    FrontmatterAnalysis a = analyze_frontmatter(block(c.yaml), "sub/my-note.md");
    SCOPED_TRACE(c.yaml);
    ASSERT_TRUE(a.valid) << error_of(a);
    c.check(a.known);
    std::vector<std::string> expected;
    for (const std::string& key : c.warned) expected.push_back(warning(key));
    EXPECT_EQ(warnings_of(a), expected);
    // A valid note is canonical exactly when no known key is warned about.
    EXPECT_EQ(a.canonical, c.warned.empty());
  }
}

TEST(AnalyzeFrontmatter, FieldsKeepEveryValueAsJsonAndCustomKeysInOrder) {
  FrontmatterAnalysis a = analyze_frontmatter(
      block("zeta: 12345678901234567890\ntitle: T\nalpha: 1.5\nneg: -0042\nhex: 0x1F\n"
            "nested: {a: [1, ~, yes, 'no']}\nTitle: custom\n"),
      "x.md");
  ASSERT_TRUE(a.valid);
  // Custom keys come in the order of the note. The known title is left out, but Title, differing
  // in case, is custom.
  EXPECT_EQ(a.unknown_keys,
            (std::vector<std::string>{"zeta", "alpha", "neg", "hex", "nested", "Title"}));
  // Integers are carried as decimal text, so this value, too large for a signed 64-bit number,
  // loses no digits. The same rule turns -0042 into "-42" and 0x1F into "31", while a float stays
  // a number.
  EXPECT_EQ(a.fields.at("zeta"), "12345678901234567890");
  EXPECT_EQ(a.fields.at("alpha"), 1.5);
  EXPECT_EQ(a.fields.at("neg"), "-42");
  EXPECT_EQ(a.fields.at("hex"), "31");
  // Unquoted yes stays text and does not become a boolean; null stays null.
  EXPECT_EQ(a.fields.at("nested"), (json{{"a", {"1", nullptr, "yes", "no"}}}));
  // Members are written in key order.
  EXPECT_TRUE(to_json(a).dump().starts_with("{\"canonical\":false,\"diagnostics\":"));
  // Capitals sort before lower case, so Title comes first although it is last in the note.
  EXPECT_EQ(to_json(a).at("fields").dump().substr(0, 10), "{\"Title\":\"");
}

TEST(AnalyzeFrontmatter, TheJsonFormCarriesEveryMember) {
  json j = to_json(analyze_frontmatter(kCanonical, "n.md"));
  EXPECT_EQ(j, (json{{"canonical", true},
                     {"diagnostics", json::array()},
                     {"fields",
                      {{"created", "2024-01-01T00:00:00Z"},
                       {"id", "a1"},
                       {"modified", "2024-01-02"},
                       {"pinned", false},
                       {"tags", {"x"}},
                       {"title", "T"}}},
                     {"known",
                      {{"created", "2024-01-01T00:00:00Z"},
                       {"id", "a1"},
                       {"modified", "2024-01-02"},
                       {"pinned", false},
                       {"tags", {"x"}},
                       {"title", "T"}}},
                     {"present", true},
                     {"unknownKeys", json::array()},
                     {"valid", true},
                     {"yaml",
                      "id: a1\ntitle: T\ntags: [x]\npinned: false\ncreated: "
                      "2024-01-01T00:00:00Z\nmodified: 2024-01-02\n"}}));
  json failed = to_json(analyze_frontmatter(block("a: 1\na: 2\n"), "n.md"));
  EXPECT_EQ(failed.at("diagnostics").at(0),
            (json{{"message", kFrontmatterMalformed}, {"severity", "error"}}));
  // A missing date is written as null rather than left out, so at() finds the member.
  EXPECT_EQ(failed.at("known").at("created"), nullptr);
}

}  // namespace
}  // namespace orvelle::mcp
