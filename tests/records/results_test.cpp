// Result and event records: every key always written, absent values as null.

#include "records/results.h"

#include <cmath>

#include "records/search.h"
#include "records_test_support.h"

namespace orvelle::records {
namespace {

// Builds result and event records in memory, writes them with to_compact and compares the JSON
// text, so key order, key spelling and the null for an absent value are all pinned. Whole-string
// comparison is the rule; prefix, suffix and substring matchers take over where just one part
// matters. Nothing is read back. The backup test also goes through to_json and to_sorted_json,
// which yields the same values in a second key order.
TEST(SearchResults, HitWithoutTargetHasNullAndEveryOtherKey) {
  SearchHit hit{"/v/a.md", "Alpha", "the alpha", 0.5f, {{0, 5}}, {}, std::nullopt};
  // The total is independent of the list length: one hit on the page, 12 in all.
  SearchResponse page{{hit}, 12};
  EXPECT_EQ(to_compact(page),
            R"({"results":[{"path":"/v/a.md","title":"Alpha","snippet":"the alpha","score":0.5,)"
            R"("title_matches":[{"start":0,"end":5}],"snippet_matches":[],"match_target":null}],)"
            R"("total":12})");
}

TEST(SearchResults, TargetPassageAndScoreForms) {
  SearchHit hit;
  // 0.1f is not exactly 0.1; widened to double it would print as 0.10000000149011612. The comma in
  // the expected text rules out such extra digits.
  hit.score = 0.1f;
  hit.match_target = SearchMatch{MatchField::Tags, 2, 6, "work", "q3 ", ""};
  std::string json = to_compact(hit);
  // The leading :: is needed: inside orvelle::records a plain testing names the helper namespace,
  // not GoogleTest's.
  EXPECT_THAT(json, ::testing::HasSubstr(R"("score":0.1,)"));
  EXPECT_THAT(
      json,
      ::testing::HasSubstr(
          R"("match_target":{"field":"tags","start":2,"end":6,"text":"work","before":"q3 ","after":""})"));
  // JSON has no NaN, so the score has to come out as null instead of an unparsable token.
  hit.score = std::nanf("");
  EXPECT_THAT(to_compact(hit), ::testing::HasSubstr(R"("score":null,)"));
}

TEST(TaskResults, MissingDueAndPriorityAreNull) {
  TaskItem task{"/v/a.md", "A", 3, "- [ ] call", "call", false, std::nullopt, std::nullopt};
  EXPECT_EQ(
      to_compact(task),
      R"({"note_path":"/v/a.md","note_title":"A","line":3,"raw_line":"- [ ] call","text":"call",)"
      R"("completed":false,"due":null,"priority":null})");
  task.due = "2024-06-01";
  task.priority = "high";
  EXPECT_THAT(to_compact(task), ::testing::EndsWith(R"("due":"2024-06-01","priority":"high"})"));
}

TEST(BackupResults, ListRowAndEventEntryHoldTheSameValuesInDifferentOrder) {
  BackupEntry entry{"orvelle-backup-Notes-20240301-080000.zip", "/b/x.zip", 2048,
                    "2024-03-01T08:00:00+01:00", false};
  EXPECT_EQ(
      to_compact(entry),
      R"({"filename":"orvelle-backup-Notes-20240301-080000.zip","path":"/b/x.zip","size":2048,)"
      R"("created":"2024-03-01T08:00:00+01:00","other_vault":false})");
  // Sorting moves created to the front and path behind other_vault, while to_compact starts with
  // filename.
  EXPECT_EQ(
      dump_compact(to_sorted_json(to_json(entry))),
      R"({"created":"2024-03-01T08:00:00+01:00","filename":"orvelle-backup-Notes-20240301-080000.zip",)"
      R"("other_vault":false,"path":"/b/x.zip","size":2048})");
}

TEST(OtherResults, EveryKeyIsWritten) {
  EXPECT_EQ(to_compact(VersionInfo{"20240301080000000", 77}),
            R"({"timestamp":"20240301080000000","size":77})");
  EXPECT_EQ(
      to_compact(VaultStats{1, 2, 3, 4, 7}),
      R"({"total_notes":1,"total_attachments":2,"notes_size":3,"attachments_size":4,"total_size":7})");
  EXPECT_EQ(to_compact(ClipboardContents{std::nullopt, "<b>x</b>"}),
            R"({"text":null,"html":"<b>x</b>"})");
  // This id is 2^64 - 1; passing it through a double or a signed integer would change the digits.
  EXPECT_EQ(to_compact(PendingOpenFile{18446744073709551615u, "/tmp/a.md"}),
            R"({"id":18446744073709551615,"path":"/tmp/a.md"})");
  EXPECT_EQ(to_compact(McpEditEvent{"e1", "/v", "/v/a.md"}),
            R"({"id":"e1","vaultPath":"/v","path":"/v/a.md"})");
}

TEST(FileChangedEvents, RemovedFileHasNullNote) {
  FileChangedEvent removed{"/v", FileEventType::Remove, "/v/a.md", std::nullopt};
  EXPECT_EQ(to_compact(removed),
            R"({"vault_path":"/v","event_type":"remove","path":"/v/a.md","note":null})");
  // The prefix match ends after the note's path, so the test does not depend on how NoteMeta is
  // written.
  FileChangedEvent created{"/v", FileEventType::Create, "/v/a.md",
                           NoteListItem{"/v/a.md", "a.md", NoteMeta{}, ""}};
  EXPECT_THAT(
      to_compact(created),
      ::testing::StartsWith(
          R"({"vault_path":"/v","event_type":"create","path":"/v/a.md","note":{"path":"/v/a.md",)"));
}

}  // namespace
}  // namespace orvelle::records
