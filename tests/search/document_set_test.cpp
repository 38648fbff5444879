/*
 * Tests a set of document ids that is filled from the documents holding a term, can be intersected
 * with another set, and can serve as a source of matches in a Xapian query. `make_db` builds small
 * in-memory indexes whose ids are known in advance, so the expected members can be written as
 * plain numbers.
 */
#include "search/document_set.h"

#include <gtest/gtest.h>
#include <xapian.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace orvelle::search {
namespace {

// An in-memory index of `documents` documents; document n holds the term "n<n>" and, when
// `marked` says so, the term "m".
Xapian::WritableDatabase make_db(Xapian::docid documents,
                                 const std::vector<Xapian::docid>& marked) {
  Xapian::WritableDatabase db(std::string(), Xapian::DB_BACKEND_INMEMORY);
  // A fresh database hands out ids from 1 upwards, so `id` is also the id the added document
  // receives.
  for (Xapian::docid id = 1; id <= documents; ++id) {
    Xapian::Document doc;
    doc.add_term("n" + std::to_string(id));
    if (std::find(marked.begin(), marked.end(), id) != marked.end()) doc.add_term("m");
    db.add_document(doc);
  }
  return db;
}

TEST(DocumentSet, FindsMarkedDocumentsAcrossWordBoundaries) {
  // 63, 64, 65 and 128 lie on and beside multiples of 64; 1 and 200 are the first and last
  // documents.
  const std::vector<Xapian::docid> marked = {1, 63, 64, 65, 128, 200};
  Xapian::WritableDatabase db = make_db(200, marked);
  DocumentSet set(db);
  set.add_term(db, "m");
  EXPECT_EQ(set.count(), marked.size());
  struct Case {
    Xapian::docid from;
    Xapian::docid expected;
  };
  // The bound is inclusive, so 64 finds 64. The answer 0 means no member is left, which is
  // unambiguous because Xapian ids start at 1; 100000 lies far beyond the last document.
  for (const Case& c : {Case{0, 1}, Case{1, 1}, Case{2, 63}, Case{64, 64}, Case{66, 128},
                        Case{129, 200}, Case{201, 0}, Case{100000, 0}}) {
    EXPECT_EQ(set.first_from(c.from), c.expected) << c.from;
  }
  // Adding terms accumulates, giving {2, 64}; 2 is not marked, so 64 alone survives the
  // intersection.
  DocumentSet other(db);
  other.add_term(db, "n64");
  other.add_term(db, "n2");
  set.intersect(other);
  EXPECT_EQ(set.count(), 1u);
  EXPECT_EQ(set.first_from(0), 64u);
}

TEST(DocumentSetSource, MatchesExactlyTheSetWithItsWeight) {
  const std::vector<Xapian::docid> marked = {3, 64, 70, 150};
  Xapian::WritableDatabase db = make_db(150, marked);
  auto set = std::make_shared<DocumentSet>(db);
  set->add_term(db, "m");
  Xapian::Enquire enquire(db);
  // `release()` hands the new object over to Xapian's reference counting, so it is not deleted
  // here.
  enquire.set_query(Xapian::Query((new DocumentSetSource(set, 2.5))->release()));
  Xapian::MSet matches = enquire.get_mset(0, 100);
  std::vector<Xapian::docid> found;
  for (auto it = matches.begin(); it != matches.end(); ++it) {
    found.push_back(*it);
    EXPECT_DOUBLE_EQ(it.get_weight(), 2.5);
  }
  // All weights are equal, so the test does not depend on result order.
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, marked);
  // Combined with a term, only the common documents remain.
  enquire.set_query(Xapian::Query(Xapian::Query::OP_AND, Xapian::Query("n70"),
                                  Xapian::Query((new DocumentSetSource(set, 1.0))->release())));
  matches = enquire.get_mset(0, 100);
  ASSERT_EQ(matches.size(), 1u);
  EXPECT_EQ(*matches.begin(), 70u);
}

}  // namespace
}  // namespace orvelle::search
