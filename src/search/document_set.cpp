/*
 * Keeps document numbers as bits in 64-bit words and offers such a set to Xapian as a posting
 * source. A set is sized once from a database, filled term by term, combined with others, then
 * shared read-only with the source, which walks it through first_from. Xapian numbers documents
 * from 1, so 0 is free to mean "none".
 */
#include "search/document_set.h"

#include <bit>

namespace orvelle::search {

// The extra word makes room for the last number itself: 130 / 64 + 1 gives 3 words, covering 0 to
// 191.
DocumentSet::DocumentSet(const Xapian::Database& db)
    : bits_(static_cast<size_t>(db.get_lastdocid()) / 64 + 1) {}

void DocumentSet::add_term(const Xapian::Database& db, const std::string& term) {
  for (auto it = db.postlist_begin(term); it != db.postlist_end(term); ++it) {
    const Xapian::docid id = *it;
    if ((id >> 6) < bits_.size()) bits_[id >> 6] |= uint64_t{1} << (id & 63);
  }
}

void DocumentSet::add(const DocumentSet& other) {
  for (size_t i = 0; i < bits_.size() && i < other.bits_.size(); ++i) bits_[i] |= other.bits_[i];
}

// Words the other set lacks count as empty, so numbers beyond its range are removed.
void DocumentSet::intersect(const DocumentSet& other) {
  for (size_t i = 0; i < bits_.size(); ++i) bits_[i] &= i < other.bits_.size() ? other.bits_[i] : 0;
}

void DocumentSet::clear() {
  std::fill(bits_.begin(), bits_.end(), 0);
}

uint64_t DocumentSet::count() const {
  uint64_t count = 0;
  for (uint64_t word : bits_) count += static_cast<uint64_t>(std::popcount(word));
  return count;
}

Xapian::docid DocumentSet::first_from(Xapian::docid from) const {
  size_t word = from >> 6;
  if (word >= bits_.size()) return 0;
  // Masks off the numbers below `from`: for 70, word 1 loses its low 6 bits.
  uint64_t bits = bits_[word] & (~uint64_t{0} << (from & 63));
  while (bits == 0) {
    if (++word >= bits_.size()) return 0;
    bits = bits_[word];
  }
  return static_cast<Xapian::docid>(word * 64 + static_cast<size_t>(std::countr_zero(bits)));
}

// The count is taken once, so the set must not change afterwards. It reads the member because the
// parameter has already been moved from.
DocumentSetSource::DocumentSetSource(std::shared_ptr<const DocumentSet> set, double weight)
    : set_(std::move(set)), count_(static_cast<Xapian::doccount>(set_->count())), weight_(weight) {}

void DocumentSetSource::init(const Xapian::Database&) {
  current_ = 0;
  ended_ = false;
  set_maxweight(weight_);
}

void DocumentSetSource::next(double) {
  const Xapian::docid found = set_->first_from(current_ + 1);
  ended_ = found == 0;
  current_ = found;
}

// Never moves backwards: a target at or before the current document leaves the position alone.
void DocumentSetSource::skip_to(Xapian::docid did, double) {
  if (ended_ || did <= current_) return;
  const Xapian::docid found = set_->first_from(did);
  ended_ = found == 0;
  current_ = found;
}

Xapian::PostingSource* DocumentSetSource::clone() const {
  return new DocumentSetSource(set_, weight_);
}

}  // namespace orvelle::search
