// The stored texts of a document and the hits of an index filled from nothing: a faster fill
// must find and show exactly what the note-by-note writer does.

#include <gtest/gtest.h>
#include <xapian.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "records/search.h"
#include "search/cjk_tokenizer.h"
#include "search/index_schema.h"
#include "search/parallel_build.h"
#include "search/search_index.h"
#include "search_test_support.h"

namespace orvelle::search {
namespace {

namespace fs = std::filesystem;
using testing::FixtureVault;
using testing::TempDir;
using testing::write_file;

// Writes seven bits per byte, lowest first, with the high bit set on each byte but the last. 300
// becomes 0xAC 0x02: its low seven bits are 0x2C, marked with 0x80, and the remaining 2 ends the
// number. Zero still takes one byte.
void put_varint(std::string& out, uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<char>((value & 0x7F) | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
}

// The record as indexes written by earlier releases held it: four length-prefixed texts.
std::string plain_record(std::string_view path, std::string_view title, std::string_view body,
                         std::string_view tags) {
  std::string out;
  // The order is part of the format, as nothing in the record names its fields. Lengths count
  // bytes, not characters: the title "A" is written as 0x01 and the letter, and an empty text as a
  // single zero byte.
  for (std::string_view text : {path, title, body, tags}) {
    put_varint(out, text.size());
    out.append(text);
  }
  return out;
}

NoteDocument document_of(std::string path, std::string title, std::string body, std::string tags) {
  NoteDocument document;
  document.path = std::move(path);
  document.title = std::move(title);
  document.body = std::move(body);
  document.tags = std::move(tags);
  return document;
}

// Compares each of the four texts separately, so a mix-up of fields shows which ones are affected.
void expect_texts(const schema::StoredNote& stored, const NoteDocument& document) {
  EXPECT_EQ(stored.path, document.path);
  EXPECT_EQ(stored.title, document.title);
  EXPECT_EQ(stored.body, document.body);
  EXPECT_EQ(stored.tags, document.tags);
}

TEST(StoredRecord, TextsComeBackExactly) {
  std::string long_body;
  // Each line takes 13 bytes plus its digits, which adds up to 708,890 bytes, so the compressed
  // record at the end of the test has to stay below 354,445.
  for (int i = 0; i < 40000; ++i) long_body += "line " + std::to_string(i) + " 東京\n";
  // The cases cover empty texts, a path of 306 bytes and multi-byte text that includes an encoded
  // replacement character. The big note has to stay last, because the size check below takes
  // cases.back().
  const std::vector<NoteDocument> cases = {
      document_of("/v/a.md", "A", "body", "x y"),
      document_of("/v/empty.md", "", "", ""),
      document_of("/v/" + std::string(300, 'p') + ".md", "Long path", "b", ""),
      document_of("/v/日本.md", "日本語のノート", "本文 \xEF\xBF\xBD end", "タグ"),
      document_of("/v/big.md", "Big", long_body, "big"),
  };
  for (const NoteDocument& document : cases) {
    // Cut to 40 bytes so that the path of 300 letters does not flood a failure message.
    SCOPED_TRACE(document.path.substr(0, 40));
    const std::string data = schema::encode_stored(document);
    // Kept in a variable so that it lives through the comparison, not just through the decoding.
    std::string buffer;
    expect_texts(schema::decode_stored(data, buffer), document);
  }
  // The record is compressed: the big body takes far less than its own size.
  const std::string big = schema::encode_stored(cases.back());
  EXPECT_LT(big.size(), long_body.size() / 2);
}

TEST(StoredRecord, RecordsOfEarlierIndexesStillDecode) {
  // The second path has 204 bytes, so its length no longer fits in seven bits and is written as
  // 0xCC 0x01. decode_stored is called just as for compressed records and has to recognise the
  // older form from the bytes alone.
  const NoteDocument cases[] = {
      document_of("/v/a.md", "A", "body text", "x y"),
      document_of("/" + std::string(200, 'q') + ".md", "Two-byte length", "b", ""),
      document_of("/v/empty.md", "", "", ""),
  };
  for (const NoteDocument& document : cases) {
    std::string buffer;
    expect_texts(
        schema::decode_stored(
            plain_record(document.path, document.title, document.body, document.tags), buffer),
        document);
  }
}

TEST(StoredRecord, DamagedFramesGiveEmptyTexts) {
  const std::string data = schema::encode_stored(document_of("/v/a.md", "A", "some body", "t"));
  // A record cut in half, one with only its first bytes and one with none at all must each decode
  // without throwing. The empty path is what a caller can test for, as the rewriting test further
  // down does.
  for (const std::string& damaged :
       {data.substr(0, data.size() / 2), data.substr(0, 5), std::string()}) {
    std::string buffer;
    const schema::StoredNote stored = schema::decode_stored(damaged, buffer);
    EXPECT_TRUE(stored.path.empty());
    EXPECT_TRUE(stored.body.empty());
  }
}

struct TermCase {
  const char* name;
  NoteDocument document;
  // Every field term of the document with its frequency in the note.
  std::map<std::string, Xapian::termcount> terms;
};

// In the expected terms S leads a title word, B a body word and K a tag, so the same word in two
// fields stays two terms. A CJK run gives its single characters and its neighbouring pairs: the
// five characters of 東京の東京 yield five singles and four pairs, which is the sum of the B counts
// listed for it.
std::vector<TermCase> term_cases() {
  return {
      {"repeated words count once per occurrence",
       document_of("/v/a.md", "Heron", "heron HERON Heron lantern", "crimson amber"),
       {{"Sheron", 1}, {"Bheron", 3}, {"Blantern", 1}, {"Kcrimson", 1}, {"Kamber", 1}}},
      {"CJK characters and their pairs",
       document_of("/v/b.md", "東京", "東京の東京", ""),
       {{"S東", 1},
        {"S京", 1},
        {"S東京", 1},
        {"B東", 2},
        {"B京", 2},
        {"Bの", 1},
        {"B東京", 2},
        {"B京の", 1},
        {"Bの東", 1}}},
      {"an over-long word is left out, its neighbours are not",
       document_of("/v/c.md", "", "short " + std::string(300, 'x') + " short", ""),
       {{"Bshort", 2}}},
      {"case folded beyond ASCII",
       document_of("/v/d.md", "École", "MÜLLER müller", ""),
       {{"Sécole", 1}, {"Bmüller", 2}}},
  };
}

TEST(DocumentTerms, EachFieldTermOnceWithItsFrequencyAndNoPositions) {
  for (const TermCase& test : term_cases()) {
    SCOPED_TRACE(test.name);
    const Xapian::Document doc = schema::make_document(test.document);
    std::map<std::string, Xapian::termcount> got;
    for (auto it = doc.termlist_begin(); it != doc.termlist_end(); ++it) {
      // Path terms belong to the document but not to its text fields, so the cases do not list
      // them.
      if ((*it).starts_with(schema::kPathTermPrefix)) continue;
      got[*it] = it.get_wdf();
      EXPECT_EQ(it.positionlist_count(), 0u) << *it;
    }
    // Comparing whole maps also catches terms that should not be there.
    EXPECT_EQ(got, test.terms);
  }
}

// The terms the analyzer itself gives a text in one field, as queries and highlights see it.
std::map<std::string, Xapian::termcount> analyzer_terms(std::string_view prefix,
                                                        std::string_view text) {
  std::map<std::string, Xapian::termcount> terms;
  for (const Token& token : analyze(text)) {
    // The limit applies to prefix and word together and is inclusive. A longer word is dropped
    // whole, not shortened, and the words around it still count.
    if (prefix.size() + token.text.size() > schema::kMaxTermBytes) continue;
    ++terms[std::string(prefix) + token.text];
  }
  return terms;
}

// Gathers the terms make_document really produced, to be held against what analyzer_terms works
// out from the tokens.
std::map<std::string, Xapian::termcount> field_terms(const Xapian::Document& doc) {
  std::map<std::string, Xapian::termcount> got;
  for (auto it = doc.termlist_begin(); it != doc.termlist_end(); ++it) {
    if (!(*it).starts_with(schema::kPathTermPrefix)) got[*it] = it.get_wdf();
  }
  return got;
}

// Title and tags are left empty, so each field term of the document must come from the body text
// under test.
void expect_analyzer_terms(std::string_view text) {
  const Xapian::Document doc =
      schema::make_document(document_of("/v/n.md", "", std::string(text), ""));
  EXPECT_EQ(field_terms(doc), analyzer_terms(schema::field_prefix(schema::Field::Body), text))
      << "text: " << text;
}

// Pieces whose joins the analyzer cuts in different ways: ASCII words, letters and digits
// beyond ASCII, separators on either side of 0x7F, CJK runs, a malformed byte, words at the
// term length limit.
std::vector<std::string> term_pieces() {
  // With the prefix, the run of a's fills a term exactly and the run of B's is one byte over. The
  // last piece is also one byte over, because its é takes two bytes, so the limit falls in the
  // middle of a character.
  const size_t limit = schema::kMaxTermBytes - 1;  // the body prefix takes one byte
  // Some literals are split in two because a hex escape takes in every hex digit after it: the c
  // of "cole" and the final e of "Straße" would otherwise become part of the escape before them.
  return {"heron",
          "HeRoN42",
          "caf\xC3\xA9",
          "\xC3\x89"
          "cole",
          "na\xC3\xAFve",
          "Stra\xC3\x9F"
          "e",
          "\xE2\x80\x94",  // an em dash: not a letter
          "\xC2\xA0",      // a no-break space
          "\xD9\xA3",      // an Arabic-Indic digit
          "\xE6\x9D\xB1\xE4\xBA\xAC",
          "\xE3\x82\xBF\xE3\x83\xAF\xE3\x83\xBC",
          "\xEF\xBC\xA1\xEF\xBC\xA2",  // full-width letters, which have a lower case
          "\xED\x95\x9C",              // Hangul
          "\xFF",
          "_",
          "'",
          " ",
          "\n- ",
          "2.0",
          std::string(limit, 'a'),
          std::string(limit + 1, 'B'),
          std::string(limit - 1, 'c') + "\xC3\xA9"};
}

// The 22 pieces make 484 ordered pairs, each tried directly and with three different joints, 1,936
// texts in all. The joints are an ASCII letter, a letter beyond ASCII and a full stop, so a word
// that fits by itself can grow past the limit or change its kind halfway.
TEST(DocumentTerms, EveryJoinOfPiecesGivesTheAnalyzersTerms) {
  const std::vector<std::string> pieces = term_pieces();
  for (const std::string& a : pieces) {
    for (const std::string& b : pieces) {
      expect_analyzer_terms(a + b);
      for (const std::string& c : {std::string("x"), std::string("\xC3\xA9"), std::string(".")}) {
        expect_analyzer_terms(a + c + b);
      }
    }
  }
}

TEST(DocumentTerms, ANoteOfMixedTextGivesTheAnalyzersTermsInEachField) {
  const std::string body =
      "# Weekly review\n\nMet M\xC3\xBCller at the caf\xC3\xA9 \xE2\x80\x94 we "
      "discussed the ROADMAP_v2 (draft), the na\xC3\xAFve plan and \xE6\x9D\xB1\xE4\xBA\xAC"
      "\xE3\x82\xBF\xE3\x83\xAF\xE3\x83\xBC\xE3\x81\xAE\xE5\xA4\x9C\xE6\x99\xAF.\n"
      "- [ ] call back re: invoice #4471\n- [x] send\xC2\xA0notes to eve@example.org\n"
      "See [[Project Alpha]] and https://example.org/a?b=c&d=1.\n";
  const NoteDocument note = document_of("/v/w.md", "R\xC3\xA9sum\xC3\xA9 2024 \xE6\x9D\xB1", body,
                                        "work \xC3\xA9t\xC3\xA9 q3");
  // Built from the three fields one after the other. The prefixes keep equal words of different
  // fields apart, and += starts a new term at zero.
  std::map<std::string, Xapian::termcount> expected;
  for (const auto& [field, text] :
       {std::pair{schema::Field::Title, note.title}, std::pair{schema::Field::Body, note.body},
        std::pair{schema::Field::Tags, note.tags}}) {
    for (auto& [term, count] : analyzer_terms(schema::field_prefix(field), text)) {
      expected[term] += count;
    }
  }
  EXPECT_EQ(field_terms(schema::make_document(note)), expected);
}

// A vault large enough for the parallel fill, each note holding words whose hits are known.
constexpr size_t kNotes = kParallelBuildThreshold + 88;

// The remainders of i decide what a note holds, and known_queries counts with the same remainders,
// so the two must change together. Note 417 gets no heron (417 % 4 is 1), the crimson tag alone
// (divisible by 3 but not by 6), lantern7, and neither the Japanese nor the Müller line. Later
// tests rely on that note, so kNotes has to stay above 417.
void write_vault(const fs::path& vault) {
  for (size_t i = 0; i < kNotes; ++i) {
    std::string text = "---\ntitle: Note " + std::to_string(i);
    if (i % 4 == 0) text += " heron";
    text += "\n";
    // Tested before the multiples of 3, which include those of 6. Both branches write crimson, so
    // that tag is on each third note and amber on each sixth.
    if (i % 6 == 0) {
      text += "tags: [crimson, amber]\n";
    } else if (i % 3 == 0) {
      text += "tags: [crimson]\n";
    }
    text += "---\nBody of number" + std::to_string(i) + " with lantern" + std::to_string(i % 10) +
            " by the gate.\n";
    if (i % 7 == 0) text += "東京タワーの夜景を見た。\n";
    if (i % 11 == 0) text += "Müller went to the ÉCOLE.\n";
    if (i % 50 == 0) {
      // Adds about 58,000 bytes to every fiftieth note, so that long bodies are mixed in with the
      // short ones.
      for (int line = 0; line < 2000; ++line) text += "filler words for a long note\n";
    }
    write_file(vault / ("f" + std::to_string(i % 5)) / ("note" + std::to_string(i) + ".md"), text);
  }
}

// Counts with the rule itself rather than a fixed number, so the expected totals follow kNotes. A
// plain function pointer is enough because the lambdas passed in capture nothing.
size_t count_where(bool (*holds)(size_t)) {
  size_t count = 0;
  for (size_t i = 0; i < kNotes; ++i) count += holds(i) ? 1 : 0;
  return count;
}

struct KnownQuery {
  const char* text;
  // None where typing-error matches of neighbouring numbers make the count long to work out.
  std::optional<size_t> total;
};

// Several words must all match, so "crimson heron" needs multiples of both 3 and 4, which are
// those of 12. "lentern3" is one letter away from lantern3 but two from the other lanterns, so it
// finds only the notes whose number ends in 3.
std::vector<KnownQuery> known_queries() {
  return {
      {"body", kNotes},
      {"lanter", kNotes},  // a prefix
      {"heron", count_where([](size_t i) { return i % 4 == 0; })},
      {"crimson", count_where([](size_t i) { return i % 3 == 0; })},
      {"amber", count_where([](size_t i) { return i % 6 == 0; })},
      {"crimson heron", count_where([](size_t i) { return i % 12 == 0; })},
      {"lentern3", count_where([](size_t i) { return i % 10 == 3; })},  // one typing error
      {"東京", count_where([](size_t i) { return i % 7 == 0; })},
      {"夜景", count_where([](size_t i) { return i % 7 == 0; })},
      {"müller école", count_where([](size_t i) { return i % 11 == 0; })},
      {"filler", count_where([](size_t i) { return i % 50 == 0; })},
      {"number417", std::nullopt},
      {"number0", std::nullopt},
      {"absentword", 0},
  };
}

records::SearchResponse all_hits(SearchIndex& index, std::string_view text) {
  records::SearchResponse all;
  for (uint64_t offset = 0;; offset += 100) {
    auto page = index.query(text, 100, offset);
    EXPECT_TRUE(page.ok()) << (page.ok() ? "" : page.error());
    if (!page.ok()) return all;
    all.total = page->total;
    // Moving the hits out leaves page->results with the same number of elements, so the test for
    // an empty page below still holds.
    for (auto& hit : page->results) all.results.push_back(std::move(hit));
    // The empty page is a second way out: if total promised more hits than the pages deliver, the
    // loop would otherwise never end.
    if (page->results.empty() || all.results.size() >= page->total) break;
  }
  // Notes that score alike come in document order, which the two ways of filling number
  // differently.
  std::sort(
      all.results.begin(), all.results.end(),
      [](const records::SearchHit& a, const records::SearchHit& b) { return a.path < b.path; });
  return all;
}

// The cache folder is a parameter so that two indexes over the same vault can be kept apart.
std::shared_ptr<SearchIndex> open_index(const fs::path& vault, const fs::path& cache) {
  auto opened = SearchIndex::open(vault.string(), cache);
  EXPECT_TRUE(opened.ok()) << (opened.ok() ? "" : opened.error());
  return opened.ok() ? opened.value() : nullptr;
}

TEST(FirstFill, FindsAndShowsWhatTheNoteByNoteWriterDoes) {
  TempDir temp;
  const fs::path vault = temp.path() / "vault";
  write_vault(vault);

  auto filled = open_index(vault, temp.path() / "filled");
  ASSERT_NE(filled, nullptr);
  // One refresh over an empty index, with more notes than kParallelBuildThreshold, covers the fill
  // from nothing.
  ASSERT_TRUE(filled->queue_index_refresh(vault.string()).ok());
  filled->wait_until_idle();

  auto one_by_one = open_index(vault, temp.path() / "one-by-one");
  ASSERT_NE(one_by_one, nullptr);
  for (const auto& entry : fs::recursive_directory_iterator(vault)) {
    if (entry.is_regular_file()) {
      // Queues each note separately, so this index is built by the ordinary writer and serves as
      // the reference.
      ASSERT_TRUE(one_by_one->queue_note_index(entry.path()).ok());
    }
  }
  one_by_one->wait_until_idle();

  for (const KnownQuery& query : known_queries()) {
    SCOPED_TRACE(query.text);
    const records::SearchResponse expected = all_hits(*one_by_one, query.text);
    const records::SearchResponse got = all_hits(*filled, query.text);
    // Both indexes are held against the known total, as two that agree could still both be wrong.
    // Where no total is given, agreement is all that is checked.
    if (query.total.has_value()) {
      EXPECT_EQ(got.total, *query.total);
      EXPECT_EQ(expected.total, *query.total);
    }
    EXPECT_EQ(got.total, expected.total);
    // The sizes have to be equal before the loop reads both lists with the same index.
    ASSERT_EQ(got.results.size(), expected.results.size());
    for (size_t k = 0; k < got.results.size(); ++k) {
      // Compares the hits as a whole, not just their paths.
      EXPECT_EQ(got.results[k], expected.results[k]) << got.results[k].path;
    }
  }
  // The exact match ranks first and shows the note's own text.
  auto unique = filled->query("number417", 5, 0);
  ASSERT_TRUE(unique.ok());
  ASSERT_FALSE(unique->results.empty());
  EXPECT_EQ(fs::path(unique->results[0].path).filename(), "note417.md");
  EXPECT_EQ(unique->results[0].title, "Note 417");
  EXPECT_NE(unique->results[0].snippet.find("number417 with lantern7"), std::string::npos);
  // Waits until the index has let go of its folder, because the end of the test deletes the
  // temporary folder beneath it.
  testing::close_index(filled);
  testing::close_index(one_by_one);
}

TEST(FirstFill, IndexHoldsNoPositionsAndTheLengthsOfTheNotes) {
  FixtureVault fixture;
  write_vault(fixture.vault());
  auto index = fixture.open_filled();
  ASSERT_NE(index, nullptr);
  // Copied before closing, since close_index resets the handle.
  const fs::path index_dir = index->paths().index_dir;
  testing::close_index(index);
  Xapian::Database db(index_dir.string());
  EXPECT_FALSE(db.has_positions());
  // A note's length is the count of its field terms, as the scores take it.
  const Xapian::PostingIterator first = db.postlist_begin("Bnumber417");
  // Checked before the iterator is dereferenced. The term has the full number, so it leads to note
  // 417 and not to its neighbours.
  ASSERT_NE(first, db.postlist_end("Bnumber417"));
  const Xapian::Document doc = db.get_document(*first);
  Xapian::termcount terms = 0;
  for (auto it = doc.termlist_begin(); it != doc.termlist_end(); ++it) {
    if (!(*it).starts_with(schema::kPathTermPrefix)) terms += it.get_wdf();
  }
  // "Note 417" in the title, "crimson" in the tags, "Body of number417 with lantern7 by the
  // gate" in the body.
  EXPECT_EQ(terms, 2u + 1u + 8u);
  // Xapian's document length is the sum of all term frequencies, so equality here also shows that
  // the path terms add nothing to the length used in scoring.
  EXPECT_EQ(db.get_doclength(*first), terms);
}

TEST(FirstFill, IndexWrittenBeforeWithPlainRecordsStillSearches) {
  FixtureVault fixture;
  write_vault(fixture.vault());
  std::vector<records::SearchResponse> before;
  fs::path index_dir;
  {
    auto index = fixture.open_filled();
    ASSERT_NE(index, nullptr);
    // Stored in the order of known_queries, which the comparison at the end relies on when it
    // pairs answers by position.
    for (const KnownQuery& query : known_queries()) before.push_back(all_hits(*index, query.text));
    index_dir = index->paths().index_dir;
    // The index has to release its folder before the test opens the same database for writing.
    testing::close_index(index);
  }
  {
    // Rewrite every record as earlier releases kept it: plain, in the document data.
    Xapian::WritableDatabase db(index_dir.string(), Xapian::DB_OPEN);
    std::string buffer;
    // Document ids start at 1 and may have gaps, so an id without a document is skipped rather
    // than treated as a failure.
    for (Xapian::docid id = 1; id <= db.get_lastdocid(); ++id) {
      Xapian::Document doc;
      try {
        doc = db.get_document(id);
      } catch (const Xapian::DocNotFoundError&) {
        continue;
      }
      const schema::StoredNote stored = schema::stored_texts(doc, buffer);
      // An empty path means that the record could not be read, and rewriting it would replace the
      // note's texts with nothing.
      ASSERT_FALSE(stored.path.empty());
      doc.set_data(plain_record(stored.path, stored.title, stored.body, stored.tags));
      // With the value gone, the plain record in the document data is the only copy of the texts
      // left to read.
      doc.remove_value(schema::kStoredSlot);
      // Keeps the document's id and its terms, so that the form of the record is the only thing
      // that changes.
      db.replace_document(id, doc);
    }
    db.commit();
  }
  // No refresh is queued after reopening, so the hits below have to be drawn from the rewritten
  // records.
  auto reopened = fixture.open();
  ASSERT_NE(reopened, nullptr);
  const std::vector<KnownQuery> queries = known_queries();
  for (size_t q = 0; q < queries.size(); ++q) {
    SCOPED_TRACE(queries[q].text);
    EXPECT_EQ(all_hits(*reopened, queries[q].text), before[q]);
  }
}

}  // namespace
}  // namespace orvelle::search
