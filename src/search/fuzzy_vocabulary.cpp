#include "search/fuzzy_vocabulary.h"

#include <algorithm>
#include <mutex>

#include "search/edit_distance.h"

namespace orvelle::search {
namespace {

// Words of at most this many characters are matched against the list of short terms; longer
// words always have a first or second half of at least one character to narrow on.
constexpr size_t kShortTermPoints = 3;

// Recent additions are folded into the sorted lists once there are this many.
constexpr size_t kFoldThreshold = 4096;

size_t count_points(std::string_view text) {
  size_t count = 0;
  for (char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

// Byte length of the first `points` code points of `text`.
size_t bytes_of_points(std::string_view text, size_t points) {
  size_t at = 0;
  size_t seen = 0;
  while (at < text.size()) {
    if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80) {
      if (seen == points) return at;
      ++seen;
    }
    ++at;
  }
  return text.size();
}

int field_slot(schema::Field field) {
  return static_cast<int>(field);
}

template <class Visit>
void visit_prefix_range(const std::vector<std::string>& sorted, std::string_view prefix,
                        Visit&& visit) {
  auto it = std::lower_bound(sorted.begin(), sorted.end(), prefix,
                             [](const std::string& a, std::string_view b) { return a < b; });
  for (; it != sorted.end() && std::string_view(*it).substr(0, prefix.size()) == prefix; ++it) {
    visit(*it);
  }
}

}  // namespace

FuzzyVocabulary::FieldTerms& FuzzyVocabulary::terms_of(schema::Field field) {
  return fields_[field_slot(field)];
}

void FuzzyVocabulary::load(Xapian::Database& db, schema::Field field, FieldTerms& terms) {
  const std::string prefix(schema::field_prefix(field));
  terms.forward.clear();
  terms.reversed.clear();
  terms.short_terms.clear();
  for (auto it = db.allterms_begin(prefix); it != db.allterms_end(prefix); ++it) {
    std::string word = (*it).substr(prefix.size());
    if (count_points(word) <= kShortTermPoints) terms.short_terms.push_back(word);
    terms.reversed.push_back(reverse_code_points(word));
    terms.forward.push_back(std::move(word));
  }
  std::sort(terms.reversed.begin(), terms.reversed.end());
  terms.loaded = true;
  fold_recent(terms);
}

void FuzzyVocabulary::fold_recent(FieldTerms& terms) {
  if (terms.recent.empty()) return;
  std::sort(terms.recent.begin(), terms.recent.end());
  terms.recent.erase(std::unique(terms.recent.begin(), terms.recent.end()), terms.recent.end());
  std::vector<std::string> added;
  for (std::string& word : terms.recent) {
    if (!std::binary_search(terms.forward.begin(), terms.forward.end(), word)) {
      added.push_back(std::move(word));
    }
  }
  terms.recent.clear();
  if (added.empty()) return;
  std::vector<std::string> reversed;
  reversed.reserve(added.size());
  for (const std::string& word : added) {
    if (count_points(word) <= kShortTermPoints) terms.short_terms.push_back(word);
    reversed.push_back(reverse_code_points(word));
  }
  std::sort(reversed.begin(), reversed.end());
  auto merge_into = [](std::vector<std::string>& into, std::vector<std::string>& more) {
    const size_t middle = into.size();
    into.insert(into.end(), std::make_move_iterator(more.begin()),
                std::make_move_iterator(more.end()));
    std::inplace_merge(into.begin(), into.begin() + static_cast<std::ptrdiff_t>(middle),
                       into.end());
  };
  merge_into(terms.forward, added);
  merge_into(terms.reversed, reversed);
}

void FuzzyVocabulary::learn(const std::unordered_set<std::string>& prefixed_terms) {
  std::unique_lock lock(mutex_);
  for (schema::Field field : schema::kSearchedFields) {
    FieldTerms& terms = terms_of(field);
    const std::string_view prefix = schema::field_prefix(field);
    for (const std::string& term : prefixed_terms) {
      if (std::string_view(term).substr(0, prefix.size()) == prefix) {
        terms.recent.push_back(term.substr(prefix.size()));
      }
    }
    if (terms.recent.size() < kFoldThreshold) continue;
    if (terms.loaded) {
      fold_recent(terms);
    } else {
      // Until the vocabulary is loaded, keep each term once.
      std::sort(terms.recent.begin(), terms.recent.end());
      terms.recent.erase(std::unique(terms.recent.begin(), terms.recent.end()), terms.recent.end());
    }
  }
}

void FuzzyVocabulary::forget_all() {
  std::unique_lock lock(mutex_);
  for (FieldTerms& terms : fields_) terms = FieldTerms{};
}

void FuzzyVocabulary::warm(Xapian::Database& db) {
  std::unique_lock lock(mutex_);
  for (schema::Field field : schema::kSearchedFields) {
    FieldTerms& terms = terms_of(field);
    if (!terms.loaded) load(db, field, terms);
  }
}

std::vector<std::string> FuzzyVocabulary::candidates(Xapian::Database& db, schema::Field field,
                                                     std::string_view word) {
  {
    std::shared_lock lock(mutex_);
    if (!terms_of(field).loaded) {
      lock.unlock();
      std::unique_lock exclusive(mutex_);
      FieldTerms& terms = terms_of(field);
      if (!terms.loaded) load(db, field, terms);
    }
  }
  std::vector<std::string> found;
  {
    std::shared_lock lock(mutex_);
    const FieldTerms& terms = terms_of(field);
    auto consider = [&](const std::string& candidate) {
      if (within_one_edit(word, candidate)) found.push_back(candidate);
    };
    const size_t points = count_points(word);
    if (points <= kShortTermPoints - 1) {
      for (const std::string& candidate : terms.short_terms) consider(candidate);
    } else {
      // An edit at or after character `half` keeps the first `half` characters; one before it
      // keeps everything after character `half`.
      const size_t half = points / 2;
      visit_prefix_range(terms.forward, word.substr(0, bytes_of_points(word, half)), consider);
      const std::string reversed = reverse_code_points(word);
      const std::string_view tail =
          std::string_view(reversed).substr(0, bytes_of_points(reversed, points - half - 1));
      // Reversal keeps edit distances, so reversed terms are compared with the reversed word.
      visit_prefix_range(terms.reversed, tail, [&](const std::string& candidate) {
        if (within_one_edit(reversed, candidate)) found.push_back(reverse_code_points(candidate));
      });
    }
    for (const std::string& candidate : terms.recent) consider(candidate);
  }
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());

  const std::string_view prefix = schema::field_prefix(field);
  for (std::string& candidate : found) candidate.insert(0, prefix);
  return found;
}

}  // namespace orvelle::search
