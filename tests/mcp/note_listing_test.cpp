/*
 * Runs listing and searching of a vault's notes against real files on disk and compares the JSON
 * answers. Both go through one function with a flag, so they share the cursor, the limit and the
 * snapshot check. A cursor is an index into the sorted list of paths, and the snapshot is a digest
 * of that list, so a caller who sends it back learns when the indexes may have shifted. The vault
 * has to be filled before the helpers are called, since each call reads the disk anew.
 */
#include "mcp/tools/note_listing.h"

#include <fmt/format.h>

#include <functional>

#include "base/hash.h"
#include "mcp/note_tools_fixture.h"
#include "mcp/tools/note_paths.h"

namespace orvelle::mcp::testing {
namespace {

using nlohmann::json;

class NoteListingTest : public NoteVault {
 protected:
  // Arguments are parsed from text, as they arrive from an agent.
  Result<json> list(std::string_view args = "{}") {
    return list_or_search_notes(grant_, json::parse(args), false);
  }
  // Takes a built value, so a query with raw bytes or a line break needs no escaping by hand.
  Result<json> search_value(const json& args) { return list_or_search_notes(grant_, args, true); }
  Result<json> search(std::string_view args) { return search_value(json::parse(args)); }

  // The default arguments are enough, because the digest covers the whole listing and not just the
  // page returned.
  std::string snapshot() { return list().value()["snapshot"].get<std::string>(); }

  // Three padded digits keep byte order equal to numeric order for counts up to 1000. In a vault
  // of just these notes n120.md therefore sits at index 120, and a cursor can be read off the
  // name.
  void put_numbered(int count, std::string_view text = "plain") {
    for (int i = 0; i < count; ++i) put(fmt::format("n{:03}.md", i), text);
  }
};

TEST_F(NoteListingTest, AnEmptyVaultListsNothingUnderTheDigestOfNoBytes) {
  Result<json> got = list();
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(*got, json::parse(R"({"nextCursor":null,"notes":[],"skipped":0,"truncated":false,
      "snapshot":"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"})"));
}

// nextCursor is the index after the last note returned, or null when nothing is left. With 250
// notes, cursor 10 and limit 200 return indexes 10 to 209 and give 210, while cursor 200 returns
// the last 50 and gives null. A cursor past the end gives an empty page and no error.
TEST_F(NoteListingTest, PagesOfAListing) {
  put_numbered(250);
  struct Case {
    std::string args;
    std::string first;  // empty: no notes
    size_t count;
    json next;
  };
  const std::vector<Case> cases = {
      {"{}", "n000.md", 100, 100},
      {R"({"cursor":100})", "n100.md", 100, 200},
      {R"({"cursor":200})", "n200.md", 50, nullptr},
      {R"({"cursor":300})", "", 0, nullptr},
      {R"({"cursor":10000})", "", 0, nullptr},
      {R"({"cursor":249,"limit":1})", "n249.md", 1, nullptr},
      {R"({"cursor":10,"limit":200})", "n010.md", 200, 210},
      {R"({"limit":1})", "n000.md", 1, 1},
  };
  const std::string snap = snapshot();
  for (const Case& c : cases) {
    Result<json> got = list(c.args);
    ASSERT_TRUE(got.ok()) << c.args << ": " << got.error();
    const json& notes = (*got)["notes"];
    EXPECT_EQ(notes.size(), c.count) << c.args;
    // Guards the read below, since at(0) throws on an empty array.
    if (!c.first.empty()) {
      EXPECT_EQ(notes.at(0), c.first) << c.args;
    }
    EXPECT_EQ((*got)["nextCursor"], c.next) << c.args;
    EXPECT_EQ((*got)["snapshot"], snap) << c.args;
  }
}

// Numbers are judged by the type the JSON parser gives them and not by value alone: 5.0 and 1e3
// arrive as floating point and -0 as a signed integer, so they are refused although their values
// are in range. The largest unsigned 64-bit value must not wrap into range either. A limit of 0
// has a message of its own. A listing refuses 201, a search already refuses 51.
TEST_F(NoteListingTest, ArgumentErrors) {
  put("a.md", "alpha");
  const std::vector<std::pair<std::string, std::string_view>> list_cases = {
      {R"({"limit":0})", kLimitNotPositive},
      {R"({"limit":201})", "Invalid limit."},
      {R"({"limit":-1})", "Invalid limit."},
      {R"({"limit":5.0})", "Invalid limit."},
      {R"({"limit":null})", "Invalid limit."},
      {R"({"limit":"5"})", "Invalid limit."},
      {R"({"cursor":10001})", "Invalid cursor."},
      {R"({"cursor":1e3})", "Invalid cursor."},
      {R"({"cursor":-0})", "Invalid cursor."},
      {R"({"cursor":18446744073709551615})", "Invalid cursor."},
      {R"({"snapshot":"0000"})", kListingChanged},
      {R"({"folder":"gone"})", kPathUnavailable},
      {R"({"folder":"a.md"})", kPathKind},
      {R"({"folder":".orvelle"})", kPathHidden},
  };
  for (const auto& [args, message] : list_cases) {
    Result<json> got = list(args);
    ASSERT_FALSE(got.ok()) << args;
    EXPECT_EQ(got.error(), message) << args;
  }
  const std::vector<std::pair<std::string, std::string_view>> search_cases = {
      {R"({"query":"a","limit":51})", "Invalid limit."},
      {R"({"query":"a","limit":0})", kLimitNotPositive},
      {R"({})", "query must be a string."},
      {R"({"query":7})", "query must be a string."},
      {R"({"query":""})", kQueryLength},
      {R"({"query":")" + std::string(201, 'q') + R"("})", kQueryLength},
  };
  for (const auto& [args, message] : search_cases) {
    Result<json> got = search(args);
    ASSERT_FALSE(got.ok()) << args.substr(0, 40);
    EXPECT_EQ(got.error(), message) << args.substr(0, 40);
  }
}

// The bound counts code points. Two hundred emoji are 800 bytes and 400 UTF-16 units, yet pass as
// 200 characters, and one more letter makes 201 and fails. A single space is a valid query, so
// blanks are not trimmed away before the check.
TEST_F(NoteListingTest, TheQueryBoundCountsCharactersAsItsMessageAndSchemaSay) {
  put("a.md", "alpha");
  std::string emoji;
  for (int i = 0; i < 200; ++i) emoji += "\xF0\x9F\x98\x80";  // 800 bytes
  for (const std::string& query :
       {std::string(200, 'q'), emoji, std::string(" "), std::string("\xC3\xA9")}) {
    EXPECT_TRUE(search_value(json{{"query", query}}).ok()) << query.size();
  }
  EXPECT_EQ(search_value(json{{"query", emoji + "x"}}).error(), kQueryLength);
}

TEST_F(NoteListingTest, TheSnapshotFollowsTheSetOfPathsNotTheirText) {
  put("a.md", "alpha");
  put("b.md", "beta");
  const std::string before = snapshot();
  // The paths are joined by a zero byte with none at the end. The length 9 (4 + 1 + 4) is needed
  // because a plain conversion of the literal would stop at that byte.
  EXPECT_EQ(before, base::sha256_hex(std::string("a.md\0b.md", 9)));
  put("a.md", "alpha, edited");
  EXPECT_EQ(snapshot(), before);
  EXPECT_TRUE(list(R"({"snapshot":")" + before + R"("})").ok());

  // The steps build on each other: the vault goes from a and b to a, b and c, then to a alone,
  // then to z alone. The second step removes what the first one made, so they cannot be reordered.
  const std::vector<std::pair<std::string, std::function<void()>>> changes = {
      {"create", [&] { put("c.md", "gamma"); }},
      {"delete",
       [&] {
         fs::remove(root() / "c.md");
         fs::remove(root() / "b.md");
       }},
      {"rename", [&] { fs::rename(root() / "a.md", root() / "z.md"); }},
  };
  std::string current = before;
  // Each step changes the disk and then offers the digest from before the change, which listing
  // and search must both refuse. The new digest is taken afterwards, for the next step.
  for (const auto& [name, change] : changes) {
    change();
    const std::string args = R"({"snapshot":")" + current + R"("})";
    EXPECT_EQ(list(args).error(), kListingChanged) << name;
    EXPECT_EQ(search(R"({"query":"a","snapshot":")" + current + R"("})").error(), kListingChanged)
        << name;
    EXPECT_NE(snapshot(), current) << name;
    current = snapshot();
  }
  // A snapshot that is not a string is no check at all.
  EXPECT_TRUE(list(R"({"snapshot":5})").ok());
}

// Order follows the bytes of the whole path, not folder by folder: capitals come before small
// letters, and a.b.md comes before a/x.md because the dot is 0x2E and the slash 0x2F. Names that
// differ only in case, such as b.md and B.md, need a case-sensitive file system.
TEST_F(NoteListingTest, OnlyVisibleNotesAreListedInByteOrder) {
  put("b.md", "b");
  put("B.md", "B");
  put("a.b.md", "dot before slash");
  put("a/x.md", "x");
  put("a/deeper/y.md", "y");
  put("Assets/shown.md", "capital resource names are ordinary");
  put("assets/hidden.md", "h");
  put("_resources/hidden.md", "h");
  put("node_modules/hidden.md", "h");
  put(".orvelle/hidden.md", "h");
  put(".hidden.md", "h");
  put("upper.MD", "not a note");
  put("notes.txt", "not a note");
  // A POSIX file name may hold bytes that are not UTF-8, but a JSON string may not, so such a note
  // is left out.
  put(std::string("bad\xFFname.md"), "not UTF-8");
  // This folder, and the link and pipe below, carry a note's name to show that the kind of entry
  // counts as well as the ending.
  fs::create_directories(root() / "folder.md");
  link("a", "linked-folder");
  link("b.md", "linked.md");
  ASSERT_EQ(::mkfifo((root() / "pipe.md").c_str(), 0600), 0);

  Result<json> got = list();
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ((*got)["notes"],
            json::parse(R"(["Assets/shown.md","B.md","a.b.md","a/deeper/y.md","a/x.md","b.md"])"));
  // Entries left out by the rules do not make a listing truncated.
  EXPECT_EQ((*got)["truncated"], false);

  Result<json> folder = list(R"({"folder":"a"})");
  ASSERT_TRUE(folder.ok()) << folder.error();
  EXPECT_EQ((*folder)["notes"], json::parse(R"(["a/deeper/y.md","a/x.md"])"));
  // The walk passes over a link in silence, but naming one as the start folder is an error.
  EXPECT_EQ(list(R"({"folder":"linked-folder"})").error(), kPathLink);
  // A folder argument of another type is the root.
  EXPECT_EQ(list(R"({"folder":3})").value()["notes"].size(), 6u);
}

// Each level from d1 to d33 holds one note. From the root the walk takes d1 to d32, and the d33 it
// does not enter sets truncated.
TEST_F(NoteListingTest, FoldersBelowThirtyTwoLevelsAreNotEntered) {
  std::string folder;
  for (int level = 1; level <= 33; ++level) {
    folder += fmt::format("{}d{}", folder.empty() ? "" : "/", level);
    put(folder + "/note.md", "deep");
  }
  Result<json> got = list();
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ((*got)["notes"].size(), 32u);
  EXPECT_EQ((*got)["truncated"], true);
  // Depth counts from the start folder.
  Result<json> from_one = list(R"({"folder":"d1"})");
  ASSERT_TRUE(from_one.ok()) << from_one.error();
  // The note directly in d1 is at depth 0, and d2 to d33 are the 32 levels below it: 1 + 32 = 33
  // notes with nothing cut off.
  EXPECT_EQ((*from_one)["notes"].size(), 33u);
  EXPECT_EQ((*from_one)["truncated"], false);
}

TEST_F(NoteListingTest, MoreThanTenThousandEntriesGiveASortedPartialListing) {
  for (int i = 0; i < 10005; ++i) put(fmt::format("f{}/n{:05}.md", i % 2, i), "");
  // Calls the walk itself, because a page holds at most 200 notes and could not show how many
  // paths were gathered.
  Result<NoteListing> walked = walk_notes(grant_, "");
  ASSERT_TRUE(walked.ok()) << walked.error();
  EXPECT_TRUE(walked->truncated);
  // The two folders count as entries too.
  EXPECT_EQ(walked->paths.size(), kMaxWalkEntries - 2);
  // Which files fall within the limit depends on the order in which the directories are read, so
  // number and order are checked but no names.
  EXPECT_TRUE(std::is_sorted(walked->paths.begin(), walked->paths.end()));
}

// The query is matched as plain text over the whole note, line breaks included, and case is
// ignored beyond ASCII too.
TEST_F(NoteListingTest, SearchFindsLiteralTextIgnoringCase) {
  put("de.md", "---\ntitle: Obst\n---\nIch esse einen \xC3\x84PFEL.\n");  // ÄPFEL
  put("en.md", "An apple a day\n");
  put("fm.md", "---\ntitle: Fruit\ntags: [orchard]\n---\nBody first line\nsecond line\n");
  put("crlf.md", "first\r\n   indented Orchard line\r\nlast\r\n");
  put("span.md", "orch\nard\n");
  put("sub-dir/my_note.md", "in an orchard\n");
  // One byte over the limit: the search counts this note as skipped and goes on instead of
  // failing.
  put("large.md", std::string(kMaxNoteBytes + 1, 'o'));

  struct Case {
    std::string query;
    std::vector<std::string> paths;
  };
  // The word orchard does not find span.md, where a line break divides it, while a query that
  // contains the break does.
  const std::vector<Case> cases = {
      {"\xC3\xA4pfel", {"de.md"}},  // äpfel finds ÄPFEL
      {"\xC3\x84PFEL", {"de.md"}},
      {"APPLE", {"en.md"}},
      {"orchard", {"crlf.md", "fm.md", "sub-dir/my_note.md"}},
      {"title: obst", {"de.md"}},  // frontmatter counts
      {"rch\nar", {"span.md"}},
      {"nothing like it", {}},
  };
  for (const Case& c : cases) {
    Result<json> got = search_value(json{{"query", c.query}});
    ASSERT_TRUE(got.ok()) << c.query << ": " << got.error();
    std::vector<std::string> paths;
    for (const json& r : (*got)["results"]) paths.push_back(r["path"]);
    EXPECT_EQ(paths, c.paths) << c.query;
    EXPECT_EQ((*got)["skipped"], 1) << "the note over 2 MiB";
    EXPECT_EQ((*got)["nextCursor"], nullptr);
  }

  Result<json> got = search(R"({"query":"ORCHARD"})");
  ASSERT_TRUE(got.ok());
  const json& results = (*got)["results"];
  ASSERT_EQ(results.size(), 3u);
  // The matching line in its own case, leading spaces kept, CR dropped.
  EXPECT_EQ(results[0]["snippet"], "   indented Orchard line");
  EXPECT_EQ(results[0]["title"], "crlf");
  // Only the frontmatter matched: the snippet is the body's start.
  EXPECT_EQ(results[1]["snippet"], "Body first line\nsecond line\n");
  EXPECT_EQ(results[1]["title"], "Fruit");
  EXPECT_EQ(results[1]["revision"], base::sha256_hex(read_text(root() / "fm.md")));
  // Untitled notes are titled after their whole vault-relative path.
  EXPECT_EQ(results[2]["title"], "sub dir/my note");
  EXPECT_EQ(results[2]["snippet"], "in an orchard");

  Result<json> spanning = search_value(json{{"query", "rch\nar"}});
  // No single line holds this match, so the snippet falls back to the start of the body, here the
  // whole of it.
  EXPECT_EQ(spanning.value()["results"][0]["snippet"], "orch\nard\n");
}

// The snippet begins at the start of the matching line and not at the match, so here it ends
// before the needle is reached. It holds 560 two-byte characters, or 1120 bytes; a limit counted
// in bytes would return half as much.
TEST_F(NoteListingTest, SnippetsStopAtFiveHundredSixtyCharacters) {
  std::string line;
  for (int i = 0; i < 600; ++i) line += "\xC3\xA9";  // é
  put("long.md", "intro\n" + line + " needle\n");
  Result<json> got = search(R"({"query":"needle"})");
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ((*got)["results"][0]["snippet"].get<std::string>(), line.substr(0, 2 * 560));
}

// The bound counts notes examined, not notes found, so a page can be empty while nextCursor is
// set, and a caller has to go on until it is null. The first call covers indexes 0 to 99, the
// second 100 to 149.
TEST_F(NoteListingTest, SearchExaminesAtMostAHundredNotesPerCall) {
  put_numbered(150);
  // Overwrites a numbered note, as does the next line, so the count stays 150.
  put("n120.md", "the needle");
  put("n149.md", "needle again");
  Result<json> first = search(R"({"query":"needle"})");
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_TRUE((*first)["results"].empty());
  EXPECT_EQ((*first)["nextCursor"], 100);
  const std::string snap = (*first)["snapshot"];

  Result<json> second = search(R"({"query":"needle","cursor":100,"snapshot":")" + snap + R"("})");
  ASSERT_TRUE(second.ok()) << second.error();
  ASSERT_EQ((*second)["results"].size(), 2u);
  EXPECT_EQ((*second)["results"][0]["path"], "n120.md");
  EXPECT_EQ((*second)["nextCursor"], nullptr);

  // The result limit stops the scan right after the last result.
  Result<json> limited = search(R"({"query":"needle","cursor":100,"limit":1})");
  ASSERT_TRUE(limited.ok());
  EXPECT_EQ((*limited)["results"].size(), 1u);
  // The match at index 120 fills the limit, so the next call starts at 121 with n149.md still
  // ahead.
  EXPECT_EQ((*limited)["nextCursor"], 121);
}

TEST_F(NoteListingTest, SearchStopsOnceEightMebibytesWereRead) {
  // After four notes of 2 MiB, 8 MiB were read: the fifth is left for the next call.
  for (int i = 0; i < 6; ++i) put(fmt::format("big{}.md", i), std::string(kMaxNoteBytes, 'x'));
  Result<json> got = search(R"({"query":"y"})");
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ((*got)["nextCursor"], 4);
  // Notes left for the next call are not skipped ones, and a note of exactly the size limit is
  // still read.
  EXPECT_EQ((*got)["skipped"], 0);
}

}  // namespace
}  // namespace orvelle::mcp::testing
