#pragma once
// A set of documents as one bit per document number, and a query leaf that matches exactly
// those documents with one weight. A prefix of one or two letters can stand for thousands of
// terms; merging that many posting lists while scoring costs far more than marking their
// documents once, and the set serves both the count and the ranking.

#include <xapian.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orvelle::search {

class DocumentSet {
 public:
  // Room for every document number of `db`.
  explicit DocumentSet(const Xapian::Database& db);

  // Adds the documents indexed under `term`.
  void add_term(const Xapian::Database& db, const std::string& term);
  void add(const DocumentSet& other);
  void intersect(const DocumentSet& other);
  void clear();

  uint64_t count() const;
  // The first document number at or after `from`, or 0 when there is none.
  Xapian::docid first_from(Xapian::docid from) const;

 private:
  std::vector<uint64_t> bits_;
};

// Matches the documents of `set`, each with `weight`.
class DocumentSetSource final : public Xapian::PostingSource {
 public:
  DocumentSetSource(std::shared_ptr<const DocumentSet> set, double weight);

  Xapian::doccount get_termfreq_min() const override { return count_; }
  Xapian::doccount get_termfreq_est() const override { return count_; }
  Xapian::doccount get_termfreq_max() const override { return count_; }
  double get_weight() const override { return weight_; }
  Xapian::docid get_docid() const override { return current_; }
  void next(double min_wt) override;
  void skip_to(Xapian::docid did, double min_wt) override;
  bool at_end() const override { return ended_; }
  void init(const Xapian::Database& db) override;
  Xapian::PostingSource* clone() const override;

 private:
  std::shared_ptr<const DocumentSet> set_;
  Xapian::doccount count_;
  double weight_;
  Xapian::docid current_ = 0;
  bool ended_ = false;
};

}  // namespace orvelle::search
