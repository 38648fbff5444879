#pragma once
// The engine has no fuzzy term query, so one-edit matches are found in our own copy of each
// field's vocabulary: sorted forward and sorted by reversed text. A term within one edit of a
// query word shares either its first half or its second half, so two narrow ranges hold every
// candidate and the whole vocabulary is never scanned.

#include <xapian.h>

#include <cstdint>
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
  // Terms packed end to end in one buffer: a vocabulary of a large vault is hundreds of
  // thousands of short words, and one string object each would cost several times their text.
  class PackedTerms {
   public:
    size_t size() const { return starts_.size(); }
    std::string_view operator[](size_t i) const {
      const size_t end = i + 1 < starts_.size() ? starts_[i + 1] : text_.size();
      return std::string_view(text_).substr(starts_[i], end - starts_[i]);
    }
    void push_back(std::string_view term) {
      starts_.push_back(static_cast<uint32_t>(text_.size()));
      text_.append(term);
    }
    void shrink_to_fit() {
      text_.shrink_to_fit();
      starts_.shrink_to_fit();
    }
    // The first position whose term is not less than `term`, for a sorted list.
    size_t lower_bound(std::string_view term) const;

   private:
    std::string text_;
    std::vector<uint32_t> starts_;
  };

  struct FieldTerms {
    bool loaded = false;
    PackedTerms forward;
    PackedTerms reversed;
    PackedTerms short_terms;
    std::vector<std::string> recent;
  };

  FieldTerms& terms_of(schema::Field field);
  void load(Xapian::Database& db, schema::Field field, FieldTerms& terms);
  static void fold_recent(FieldTerms& terms);
  static PackedTerms sorted_reversals(const PackedTerms& terms);
  static PackedTerms merged(const PackedTerms& sorted, const std::vector<std::string>& more);

  std::shared_mutex mutex_;
  FieldTerms fields_[3];
};

}  // namespace orvelle::search
