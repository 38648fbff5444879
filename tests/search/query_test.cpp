/*
 * Runs queries against real indexes built from a temporary copy of the fixture vault and checks
 * which notes come back, in what order, with which highlights and totals. Each fixture class fills
 * its index once in SetUpTestSuite and keeps it in static members, so the tests that share it only
 * read. Their extra notes have to be on disk before open_filled, which queues a refresh and waits
 * for the worker. Only the last test adds notes to an index that is already open and already
 * queried.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "records/search.h"
#include "search/search_index.h"
#include "search_test_support.h"

namespace orvelle::search {
namespace {

using testing::FixtureVault;
using testing::write_file;

// One filled index of the fixture vault shared by the read-only query tests.
class QueryTest : public ::testing::Test {
 protected:
  // The framework runs this once for QueryTest and once more for QueryFinds, which inherits it, so
  // the same static members are filled and cleared twice.
  static void SetUpTestSuite() {
    fixture_ = new FixtureVault();
    index_ = fixture_->open_filled();
  }
  static void TearDownTestSuite() {
    // The index handle goes first because deleting the fixture removes the folder that holds both
    // the vault and the index's cache.
    index_.reset();
    delete fixture_;
    fixture_ = nullptr;
  }

  static records::SearchResponse search(std::string_view text, uint64_t limit = 20,
                                        uint64_t offset = 0) {
    auto answer = index_->query(text, limit, offset);
    // ASSERT cannot be used in a function that returns a value, so a failed query is recorded with
    // EXPECT and the caller goes on with an empty response.
    EXPECT_TRUE(answer.ok()) << (answer.ok() ? "" : answer.error());
    return answer.ok() ? answer.value() : records::SearchResponse{};
  }

  // Vault-relative paths of the hits, in rank order.
  static std::vector<std::string> found(std::string_view text) {
    std::vector<std::string> paths;
    // 100 is the largest page a query returns, so a text with more hits than that would be cut
    // short here without notice.
    for (const auto& hit : search(text, 100).results) {
      paths.push_back(std::filesystem::relative(hit.path, fixture_->vault()).string());
    }
    return paths;
  }

  // Drops the rank order, for tests that ask only which notes match.
  static std::set<std::string> found_set(std::string_view text) {
    auto paths = found(text);
    return {paths.begin(), paths.end()};
  }

  static FixtureVault* fixture_;
  static std::shared_ptr<SearchIndex> index_;
};

FixtureVault* QueryTest::fixture_ = nullptr;
std::shared_ptr<SearchIndex> QueryTest::index_;

struct FindCase {
  // Becomes part of the test's name, so it must be unique and made of ASCII letters, digits and
  // underscores.
  const char* name;
  const char* query;
  std::set<std::string> expected;
};

class QueryFinds : public QueryTest, public ::testing::WithParamInterface<FindCase> {};

// Set equality fails on an extra note as well as on a missing one. "alpha beta" must therefore
// leave out notes/alpha.md, which "alpha" alone does find.
TEST_P(QueryFinds, ExactlyTheseNotes) {
  EXPECT_EQ(found_set(GetParam().query), GetParam().expected) << GetParam().query;
}

// An empty expected set is a negative case: hiddenword, trashword, shoutword and textword must not
// be found, because their files are to be skipped. The typing-error cases are one step away from
// "program": progarm and porgram swap two neighbouring letters, progrm drops the a.
INSTANTIATE_TEST_SUITE_P(
    Cases, QueryFinds,
    ::testing::Values(
        FindCase{"prefix", "prog", {"notes/program.md"}},
        FindCase{"swapped_letters", "progarm", {"notes/program.md"}},
        FindCase{"swapped_at_start", "porgram", {"notes/program.md"}},
        FindCase{"letter_missing", "progrm", {"notes/program.md"}},
        FindCase{"case_folded", "PROGRAM", {"notes/program.md"}},
        FindCase{"both_words_required", "alpha beta", {"notes/alpha-beta.md"}},
        FindCase{"one_word", "alpha", {"notes/alpha.md", "notes/alpha-beta.md"}},
        FindCase{"tags_are_searched", "gardening", {"notes/tag-only.md"}},
        FindCase{"tag_with_space", "winter crops", {"notes/tag-only.md"}},
        FindCase{
            "title_from_file_name", "frontmatter lighthouse", {"notes/plain_no-frontmatter.md"}},
        FindCase{"cjk_pair", "日本", {"cjk/tokyo.md"}},
        FindCase{"cjk_single", "京", {"cjk/tokyo.md"}},
        FindCase{"cjk_three", "日本語", {"cjk/tokyo.md"}},
        FindCase{"cjk_in_title", "記録", {"cjk/tokyo.md"}},
        FindCase{"hangul_pair", "한국", {"cjk/korean.md"}},
        FindCase{"fullwidth_query_is_cjk", "ＡＢ", {}},
        FindCase{"assets_folder_indexed", "assetword", {"assets/inside-assets.md"}},
        FindCase{"dot_folder_skipped", "hiddenword", {}},
        FindCase{"hidden_vault_folder_skipped", "trashword", {}},
        FindCase{"upper_case_extension_skipped", "shoutword", {}},
        FindCase{"other_extension_skipped", "textword", {}},
        // No query syntax: field prefixes, signs and operators are plain words.
        FindCase{"field_prefix_is_a_word", "title:program", {}},
        FindCase{"minus_is_punctuation", "-lighthouse", {"notes/plain_no-frontmatter.md"}},
        FindCase{"quoted_phrase_is_words", "\"beta alpha\"", {"notes/alpha-beta.md"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(QueryTest, CjkCharactersApartDoNotMatchThePair) {
  const auto hits = found_set("日本");
  EXPECT_EQ(hits.count("cjk/apart.md"), 0u);
  // The single character does find the note, which proves that it is indexed and that the check
  // above does not pass merely because the note is absent.
  EXPECT_EQ(found_set("日").count("cjk/apart.md"), 1u);
}

TEST_F(QueryTest, RepeatedWordIsOneTerm) {
  const auto once = search("report");
  // Case folding makes the three spellings one word, and the repetition must change neither the
  // hits nor their order nor their scores.
  const auto thrice = search("Report report REPORT");
  EXPECT_EQ(thrice.total, once.total);
  ASSERT_EQ(thrice.results.size(), once.results.size());
  for (size_t i = 0; i < once.results.size(); ++i) {
    EXPECT_EQ(thrice.results[i].path, once.results[i].path);
    EXPECT_FLOAT_EQ(thrice.results[i].score, once.results[i].score);
  }
}

TEST_F(QueryTest, TitleRanksAboveBodyAndExactAbovePrefix) {
  const auto order = found("zebra");
  // Asserted before the list is indexed, since order[2] of a shorter list would be read out of
  // bounds.
  ASSERT_EQ(order.size(), 3u);
  EXPECT_EQ(order[0], "ranking/zebra-title.md");
  EXPECT_EQ(order[1], "ranking/zebra-body.md");
  EXPECT_EQ(order[2], "ranking/zebras.md");
}

TEST_F(QueryTest, PunctuationOnlyAndEmptyQueriesFindNothing) {
  for (const char* text : {"", "   ", "?!...", "--- ***"}) {
    // The helper also expects the query to succeed, so a text without any word is an empty answer
    // and not an error.
    const auto answer = search(text);
    EXPECT_TRUE(answer.results.empty()) << text;
    EXPECT_EQ(answer.total, 0u) << text;
  }
}

TEST_F(QueryTest, HitCarriesStoredFieldsAndHighlights) {
  const auto answer = search("structure");
  ASSERT_EQ(answer.results.size(), 1u);
  const auto& hit = answer.results[0];
  EXPECT_EQ(hit.path, fixture_->note("notes/program.md"));
  EXPECT_EQ(hit.title, "Program design");
  EXPECT_GT(hit.score, 0.0f);
  ASSERT_EQ(hit.snippet_matches.size(), 1u);
  // The range is half open, so its length is end minus start. Slicing by bytes works while the
  // snippet is ASCII up to the match, where bytes and UTF-16 units count alike.
  EXPECT_EQ(hit.snippet.substr(hit.snippet_matches[0].start,
                               hit.snippet_matches[0].end - hit.snippet_matches[0].start),
            "structure");
  ASSERT_TRUE(hit.match_target.has_value());
  EXPECT_EQ(hit.match_target->field, records::MatchField::Body);
  EXPECT_EQ(hit.match_target->text, "structure");
}

TEST_F(QueryTest, MultiByteTitleHighlightCountsUtf16) {
  const auto answer = search("記録");
  // Each of the three characters before 記録 is one UTF-16 unit but three UTF-8 bytes, so counting
  // bytes would give 9 to 15 in place of 3 to 5.
  ASSERT_EQ(answer.results.size(), 1u);
  // 東京の記録: 記録 starts at character 3.
  EXPECT_EQ(answer.results[0].title_matches, (std::vector<records::MatchRange>{{3, 5}}));
}

TEST_F(QueryTest, OffsetAtOrPastTheDocumentsGivesTheTotalOnly) {
  const uint64_t documents = index_->document_count().value();
  const auto all = search("stripes");
  ASSERT_EQ(all.total, 3u);
  // The offsets come from the number of documents in the whole index, not from the three matches,
  // so they lie past the last hit whatever else the fixture holds.
  for (uint64_t offset : {documents, documents + 5}) {
    const auto page = search("stripes", 20, offset);
    EXPECT_TRUE(page.results.empty());
    EXPECT_EQ(page.total, 3u);
  }
}

// A vault with enough notes for paging.
class PagingTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    fixture_ = new FixtureVault();
    // 130 is above the page maximum of 100, and the shared text makes the notes score alike, so
    // their order rests on how ties are broken.
    for (int i = 0; i < 130; ++i) {
      write_file(fixture_->vault() / "many" / ("note-" + std::to_string(i) + ".md"),
                 "common words in every note\n");
    }
    index_ = fixture_->open_filled();
  }
  static void TearDownTestSuite() {
    index_.reset();
    delete fixture_;
  }
  static FixtureVault* fixture_;
  static std::shared_ptr<SearchIndex> index_;
};

FixtureVault* PagingTest::fixture_ = nullptr;
std::shared_ptr<SearchIndex> PagingTest::index_;

TEST_F(PagingTest, LimitIsClampedBetweenOneAndHundred) {
  // A limit of 0 is raised to 1 and one of 500 is lowered to 100, while total still counts all 130
  // matches.
  auto zero = index_->query("common", 0, 0);
  ASSERT_TRUE(zero.ok());
  EXPECT_EQ(zero->results.size(), 1u);
  EXPECT_EQ(zero->total, 130u);
  auto large = index_->query("common", 500, 0);
  ASSERT_TRUE(large.ok());
  EXPECT_EQ(large->results.size(), 100u);
  EXPECT_EQ(large->total, 130u);
}

TEST_F(PagingTest, PagesAreStableAndDisjoint) {
  std::vector<std::string> seen;
  // Offsets 0 to 120 make seven pages, six of 20 hits and a last one of 10. 130 hits with 130
  // different paths then mean that no note is repeated or skipped between pages.
  for (uint64_t offset = 0; offset < 130; offset += 20) {
    auto page = index_->query("every", 20, offset);
    ASSERT_TRUE(page.ok());
    for (const auto& hit : page->results) seen.push_back(hit.path);
  }
  EXPECT_EQ(seen.size(), 130u);
  std::set<std::string> unique(seen.begin(), seen.end());
  EXPECT_EQ(unique.size(), 130u);
  // Equal scores keep their order from call to call.
  auto again = index_->query("every", 100, 0);
  ASSERT_TRUE(again.ok());
  // One page of 100 is compared with the first 100 hits gathered in pages of 20, so the page size
  // must not change the order either.
  for (size_t i = 0; i < again->results.size(); ++i) EXPECT_EQ(again->results[i].path, seen[i]);
}

// A vault where one short word stands for more index terms than a query would want to list:
// every note holds its own distinct word that matches only by prefix or only by one edit.
class BroadExpansionTest : public ::testing::Test {
 protected:
  static std::vector<std::string> prefixed_words() {
    std::vector<std::string> words;
    // 26 times 5 gives 130 words, from stxaa to stxze, which is more than one page of hits can
    // hold.
    for (char a = 'a'; a <= 'z'; ++a) {
      for (char b = 'a'; b <= 'e'; ++b) words.push_back(std::string("stx") + a + b);
    }
    return words;
  }
  // One edit from "mow" (a letter inserted, or its first letter replaced) and
  // none of them begins with it.
  static std::vector<std::string> near_words() {
    // The list has 3 times 26 plus 25 entries, 103 in all. "mmow" and "moow" come up twice, but
    // each entry gets a note of its own, so the list's size is still the number of notes to find.
    std::vector<std::string> words;
    for (char c = 'a'; c <= 'z'; ++c) {
      words.push_back(std::string(1, c) + "mow");
      words.push_back(std::string("m") + c + "ow");
      words.push_back(std::string("mo") + c + "w");
      // Replacing the first letter with m would give "mow" itself, an exact match and not a near
      // one.
      if (c != 'm') words.push_back(std::string(1, c) + "ow");
    }
    return words;
  }
  static void SetUpTestSuite() {
    fixture_ = new FixtureVault();
    std::vector<std::string> words = prefixed_words();
    for (std::string& word : near_words()) words.push_back(std::move(word));
    // The numbering runs on through both lists, so notes 0 to 129 hold the stx words and 130 to
    // 232 the near ones, with no file overwritten.
    for (size_t n = 0; n < words.size(); ++n) {
      write_file(fixture_->vault() / "broad" / ("note-" + std::to_string(n) + ".md"),
                 "filler text " + words[n] + "\n");
    }
    index_ = fixture_->open_filled();
  }
  static void TearDownTestSuite() {
    index_.reset();
    delete fixture_;
  }
  static FixtureVault* fixture_;
  static std::shared_ptr<SearchIndex> index_;
};

FixtureVault* BroadExpansionTest::fixture_ = nullptr;
std::shared_ptr<SearchIndex> BroadExpansionTest::index_;

TEST_F(BroadExpansionTest, EveryExpandedTermCountsAndEveryMatchIsReachable) {
  struct Case {
    const char* query;
    size_t expected;
  };
  for (const Case& c : {Case{"stx", prefixed_words().size()}, Case{"mow", near_words().size()}}) {
    std::set<std::string> seen;
    uint64_t total = 0;
    // Pages are read until one comes back empty. For 130 hits the offsets 0, 100 and 200 give 100,
    // 30 and none, and the total is still reported on the empty page.
    for (uint64_t offset = 0;; offset += 100) {
      auto page = index_->query(c.query, 100, offset);
      ASSERT_TRUE(page.ok()) << page.error();
      total = page->total;
      if (page->results.empty()) break;
      for (const auto& hit : page->results) seen.insert(hit.path);
    }
    // Every generated note is among the hits, and the total counts exactly the hits.
    const size_t generated = std::count_if(seen.begin(), seen.end(), [](const std::string& path) {
      return path.find("/broad/") != std::string::npos;
    });
    // Notes of the fixture vault may match too, so only the paths under broad are held against the
    // expected count, while total is held against the whole set.
    EXPECT_EQ(generated, c.expected) << c.query;
    EXPECT_EQ(total, seen.size()) << c.query;
  }
}

// Words that arrive after the vocabulary of one-edit matches was loaded are found with a typing
// error too, before and after enough of them are folded into the loaded lists.
TEST(FuzzyVocabulary, LearnsWordsOfLaterCommits) {
  // Declared before the index so that it is destroyed after it, since its destructor removes the
  // folders the index works in.
  FixtureVault fixture;
  auto index = fixture.open_filled();
  ASSERT_NE(index, nullptr);
  auto total = [&](std::string_view text) {
    auto answer = index->query(text, 20, 0);
    EXPECT_TRUE(answer.ok());
    return answer.ok() ? answer->total : 0;
  };
  ASSERT_EQ(total("progarm"), 1u);  // loads the vocabulary
  write_file(fixture.vault() / "later.md", "quokkaword\n");
  ASSERT_TRUE(index->queue_note_index(fixture.note("later.md")).ok());
  // Queueing returns before the note is indexed, so a query without this wait could miss it.
  index->wait_until_idle();
  EXPECT_EQ(total("qoukkaword"), 1u);
  // More new words than are kept aside before they join the sorted lists.
  std::string many;
  // All the words, zq0word to zq4999word, go into one note, so a query that comes close to several
  // of them still has a total of 1.
  for (int i = 0; i < 5000; ++i) many += "zq" + std::to_string(i) + "word ";
  write_file(fixture.vault() / "many.md", many);
  ASSERT_TRUE(index->queue_note_index(fixture.note("many.md")).ok());
  index->wait_until_idle();
  // This query and the next each swap two neighbouring letters of a new word. The two after them
  // show that words of the earlier commit and of the first load are still found once the new ones
  // have been folded in.
  EXPECT_EQ(total("zq4321wrod"), 1u);
  EXPECT_EQ(total("zq17wodr"), 1u);
  EXPECT_EQ(total("qoukkaword"), 1u);
  EXPECT_EQ(total("progarm"), 1u);
}

}  // namespace
}  // namespace orvelle::search
