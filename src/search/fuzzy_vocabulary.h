#pragma once
// The engine has no fuzzy term query, so one-edit matches are found in our own copy of each
// field's vocabulary: sorted forward and sorted by reversed text. A term within one edit of a
// query word shares either its first half or its second half, so two narrow ranges hold every
// candidate and the whole vocabulary is never scanned.

#include <xapian.h>

#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "search/index_schema.h"

namespace orvelle::search {

class FuzzyVocabulary {
 public:
  // Every term of `field` (with the field's prefix) within one edit of `word`, the word itself
  // included when it is indexed. Loads the field's vocabulary from `db` on first use. Terms
  // whose documents were all deleted since may be among them; they match nothing.
  std::vector<std::string> candidates(Xapian::Database& db, schema::Field field,
                                      std::string_view word);

  // Records the field terms of documents that a commit added.
  void learn(const std::unordered_set<std::string>& prefixed_terms);

  // Forgets everything, for an index whose folder was replaced; the next use reloads.
  void forget_all();

  // Loads every field not loaded yet, so the first fuzzy query does not pay for it.
  void warm(Xapian::Database& db);

 private:
  struct FieldTerms {
    bool loaded = false;
    std::vector<std::string> forward;
    std::vector<std::string> reversed;
    std::vector<std::string> short_terms;
    std::vector<std::string> recent;
  };

  FieldTerms& terms_of(schema::Field field);
  void load(Xapian::Database& db, schema::Field field, FieldTerms& terms);
  static void fold_recent(FieldTerms& terms);

  std::shared_mutex mutex_;
  FieldTerms fields_[3];
};

}  // namespace orvelle::search
