/*
 * Finds the indexed words within one edit of a query word without scanning the whole vocabulary.
 * For each field it holds the words, stripped of the field prefix, in a sorted list, a sorted list
 * of their reversals and a list of short words. New words collect in `recent` and are later folded
 * into those lists. Lists are loaded from the database on first need or by warm, and one shared
 * mutex lets lookups run together while changes run alone. Single words are never taken out; only
 * forget_all empties the lists.
 */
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

// Counts every byte that is not a UTF-8 continuation byte, so "né" has 2 points in 3 bytes.
size_t count_points(std::string_view text) {
  size_t count = 0;
  for (char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

// Byte length of the first `points` code points of `text`.
size_t bytes_of_points(std::string_view text, size_t points) {
  // Stops at the start of the code point after the wanted ones, so trailing continuation bytes
  // stay included: 2 points of "née" take 3 bytes. A shorter text gives its full size.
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

// The enumerator's value is the index into fields_, so it has to stay within that array.
int field_slot(schema::Field field) {
  return static_cast<int>(field);
}

// Words sharing a prefix stand next to each other in a sorted list, so the walk begins at the
// prefix's lower bound and ends at the first word without it. An empty prefix visits the whole
// list.
template <class Terms, class Visit>
void visit_prefix_range(const Terms& sorted, std::string_view prefix, Visit&& visit) {
  for (size_t i = sorted.lower_bound(prefix);
       i < sorted.size() && sorted[i].substr(0, prefix.size()) == prefix; ++i) {
    visit(sorted[i]);
  }
}

}  // namespace

// Gives the first entry not less than `term`, or size() when there is none, so callers check the
// bound before reading. The list has to be sorted by bytes.
size_t FuzzyVocabulary::PackedTerms::lower_bound(std::string_view term) const {
  size_t low = 0;
  size_t high = size();
  while (low < high) {
    const size_t middle = low + (high - low) / 2;
    if ((*this)[middle] < term) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return low;
}

// Callers hold mutex_, since the reference leads straight into the shared state.
FuzzyVocabulary::FieldTerms& FuzzyVocabulary::terms_of(schema::Field field) {
  return fields_[field_slot(field)];
}

FuzzyVocabulary::PackedTerms FuzzyVocabulary::sorted_reversals(const PackedTerms& terms) {
  PackedTerms unsorted;
  for (size_t i = 0; i < terms.size(); ++i) unsorted.push_back(reverse_code_points(terms[i]));
  // Sorts indices instead of the packed entries, then copies the entries out in that order.
  std::vector<uint32_t> order(unsorted.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<uint32_t>(i);
  std::sort(order.begin(), order.end(),
            [&](uint32_t a, uint32_t b) { return unsorted[a] < unsorted[b]; });
  PackedTerms sorted;
  for (uint32_t i : order) sorted.push_back(unsorted[i]);
  sorted.shrink_to_fit();
  return sorted;
}

// Both inputs must be sorted and have no word in common; a shared word would appear twice in the
// result.
FuzzyVocabulary::PackedTerms FuzzyVocabulary::merged(const PackedTerms& sorted,
                                                     const std::vector<std::string>& more) {
  PackedTerms out;
  size_t i = 0;
  size_t j = 0;
  while (i < sorted.size() || j < more.size()) {
    if (j == more.size() || (i < sorted.size() && sorted[i] < more[j])) {
      out.push_back(sorted[i++]);
    } else {
      out.push_back(more[j++]);
    }
  }
  out.shrink_to_fit();
  return out;
}

void FuzzyVocabulary::load(Xapian::Database& db, schema::Field field, FieldTerms& terms) {
  const std::string prefix(schema::field_prefix(field));
  // Starting from empty lists lets a load that threw partway be repeated without doubling words.
  terms.forward = PackedTerms{};
  terms.short_terms = PackedTerms{};
  // Xapian lists terms in byte order, and dropping their common prefix keeps it, so `forward`
  // needs no sort.
  for (auto it = db.allterms_begin(prefix); it != db.allterms_end(prefix); ++it) {
    const std::string term = *it;
    const std::string_view word = std::string_view(term).substr(prefix.size());
    if (count_points(word) <= kShortTermPoints) terms.short_terms.push_back(word);
    terms.forward.push_back(word);
  }
  terms.forward.shrink_to_fit();
  terms.short_terms.shrink_to_fit();
  terms.reversed = sorted_reversals(terms.forward);
  terms.loaded = true;
  // Words learned before loading may or may not be in the database already; folding adds just
  // those that are not.
  fold_recent(terms);
}

// Expects the field to be loaded. Duplicates and words already known are dropped first, which
// gives merged the disjoint input it needs.
void FuzzyVocabulary::fold_recent(FieldTerms& terms) {
  if (terms.recent.empty()) return;
  std::sort(terms.recent.begin(), terms.recent.end());
  terms.recent.erase(std::unique(terms.recent.begin(), terms.recent.end()), terms.recent.end());
  std::vector<std::string> added;
  for (std::string& word : terms.recent) {
    const size_t at = terms.forward.lower_bound(word);
    if (at == terms.forward.size() || terms.forward[at] != word) added.push_back(std::move(word));
  }
  terms.recent.clear();
  if (added.empty()) return;
  std::vector<std::string> reversed;
  reversed.reserve(added.size());
  for (const std::string& word : added) {
    // Short words are appended unsorted, which is fine because candidates scans that list from end
    // to end.
    if (count_points(word) <= kShortTermPoints) terms.short_terms.push_back(word);
    reversed.push_back(reverse_code_points(word));
  }
  // Reversing changes the order, so this list needs its own sort, while `added` is still sorted
  // from `recent`.
  std::sort(reversed.begin(), reversed.end());
  terms.forward = merged(terms.forward, added);
  terms.reversed = merged(terms.reversed, reversed);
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
    // Folding rebuilds whole lists, so small batches wait here; candidates checks them separately.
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

// Drops the words still waiting in `recent` too, and clears `loaded`, so the next warm or lookup
// reads the database again.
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

// Returns full index terms, sorted and unique, including the word itself when it is known.
std::vector<std::string> FuzzyVocabulary::candidates(Xapian::Database& db, schema::Field field,
                                                     std::string_view word) {
  {
    std::shared_lock lock(mutex_);
    if (!terms_of(field).loaded) {
      // A shared lock cannot be turned into an exclusive one, so it is released first. Another
      // thread may load the field in between, hence the second check.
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
    auto consider = [&](std::string_view candidate) {
      if (within_one_edit(word, candidate)) found.emplace_back(candidate);
    };
    const size_t points = count_points(word);
    // One edit adds at most one character, so everything near a word of up to 2 characters has at
    // most 3 and is in the short list.
    if (points <= kShortTermPoints - 1) {
      for (size_t i = 0; i < terms.short_terms.size(); ++i) consider(terms.short_terms[i]);
    } else {
      // An edit at or after character `half` keeps the first `half` characters; one before it
      // keeps everything after character `half`.
      const size_t half = points / 2;
      visit_prefix_range(terms.forward, word.substr(0, bytes_of_points(word, half)), consider);
      const std::string reversed = reverse_code_points(word);
      // Character `half` is left out of the tail because a swap can move it. For "world", half is
      // 2 and the tail is "dl": "wrold" lacks the start "wo" but reversed, "dlorw", begins with
      // "dl".
      const std::string_view tail =
          std::string_view(reversed).substr(0, bytes_of_points(reversed, points - half - 1));
      // Reversal keeps edit distances, so reversed terms are compared with the reversed word.
      visit_prefix_range(terms.reversed, tail, [&](std::string_view candidate) {
        if (within_one_edit(reversed, candidate)) found.push_back(reverse_code_points(candidate));
      });
    }
    // These words are not in the sorted lists yet. Once a field is loaded, learn keeps them below
    // kFoldThreshold.
    for (const std::string& candidate : terms.recent) consider(candidate);
  }
  // A word can be found through both its start and its end, or sit in `recent` more than once.
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());

  const std::string_view prefix = schema::field_prefix(field);
  for (std::string& candidate : found) candidate.insert(0, prefix);
  return found;
}

}  // namespace orvelle::search
