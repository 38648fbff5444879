// Turns the typed text into a query over the index, ranks and pages the matches and builds the
// hits. There is no query syntax: every word must occur in the title, tags or body, exactly, as
// the start of a longer word or with one typing error; CJK words only exactly, character by
// character and pair by pair.

#include <algorithm>
#include <mutex>

#include "records/search.h"
#include "search/cjk_tokenizer.h"
#include "search/hit_builder.h"
#include "search/index_engine.h"
#include "search/index_schema.h"
#include "search/search_index.h"

namespace orvelle::search {
namespace {

// Most words a prefix expands to, the most frequent ones: without a bound a one- or two-letter
// prefix turns into thousands of terms and a search into a scan of most of the index.
constexpr Xapian::termcount kMaxPrefixExpansion = 64;

// Largest page.
constexpr uint64_t kMaxPageSize = 100;

// Weight of the exact, prefix and one-edit clauses, times the field's weight.
constexpr double kExactFactor = 4.0;
constexpr double kPrefixFactor = 1.0;
constexpr double kFuzzyFactor = 0.5;

std::vector<QueryTerm> query_terms(std::string_view text) {
  std::vector<std::string> words;
  CjkTokenStream stream(text);
  Token token;
  while (stream.next(token)) words.push_back(token.text);
  std::sort(words.begin(), words.end());
  words.erase(std::unique(words.begin(), words.end()), words.end());
  std::vector<QueryTerm> terms;
  terms.reserve(words.size());
  for (std::string& word : words) {
    const bool cjk = contains_cjk(word);
    terms.push_back(QueryTerm{std::move(word), cjk});
  }
  return terms;
}

Xapian::Query build_query(Xapian::Database& db, FuzzyVocabulary& vocabulary,
                          const std::vector<QueryTerm>& terms) {
  std::vector<Xapian::Query> clauses;
  clauses.reserve(terms.size());
  for (const QueryTerm& term : terms) {
    std::vector<Xapian::Query> choices;
    for (schema::Field field : schema::kSearchedFields) {
      const std::string prefixed = std::string(schema::field_prefix(field)) + term.text;
      const double boost = schema::field_boost(field);
      choices.emplace_back(Xapian::Query::OP_SCALE_WEIGHT, Xapian::Query(prefixed),
                           kExactFactor * boost);
      if (term.is_cjk) continue;
      choices.emplace_back(Xapian::Query::OP_SCALE_WEIGHT,
                           Xapian::Query(Xapian::Query::OP_WILDCARD, prefixed, kMaxPrefixExpansion,
                                         Xapian::Query::WILDCARD_LIMIT_MOST_FREQUENT),
                           kPrefixFactor * boost);
      const std::vector<std::string> near = vocabulary.candidates(db, field, term.text);
      if (!near.empty()) {
        choices.emplace_back(Xapian::Query::OP_SCALE_WEIGHT,
                             Xapian::Query(Xapian::Query::OP_SYNONYM, near.begin(), near.end()),
                             kFuzzyFactor * boost);
      }
    }
    clauses.emplace_back(Xapian::Query::OP_OR, choices.begin(), choices.end());
  }
  return Xapian::Query(Xapian::Query::OP_AND, clauses.begin(), clauses.end());
}

records::SearchResponse run_query(Xapian::Database& db, FuzzyVocabulary& vocabulary,
                                  const std::vector<QueryTerm>& terms, uint64_t limit,
                                  uint64_t offset) {
  records::SearchResponse response;
  Xapian::Enquire enquire(db);
  enquire.set_query(build_query(db, vocabulary, terms));
  const Xapian::doccount documents = db.get_doccount();
  if (offset >= documents) {
    response.total = enquire.get_mset(0, 0, documents).get_matches_estimated();
    return response;
  }
  const uint64_t page = std::min<uint64_t>(documents - offset, std::clamp<uint64_t>(limit, 1, kMaxPageSize));
  // Checking every document makes the match count exact, not an estimate.
  const Xapian::MSet matches = enquire.get_mset(static_cast<Xapian::doccount>(offset),
                                                static_cast<Xapian::doccount>(page), documents);
  response.total = matches.get_matches_estimated();
  response.results.reserve(matches.size());
  for (auto it = matches.begin(); it != matches.end(); ++it) {
    schema::StoredNote stored = schema::decode_stored(it.get_document().get_data());
    response.results.push_back(build_search_hit(std::move(stored.path), std::move(stored.title),
                                                stored.body, stored.tags,
                                                static_cast<float>(it.get_weight()), terms));
  }
  return response;
}

}  // namespace

Result<records::SearchResponse> SearchIndex::query(std::string_view text, uint64_t limit,
                                                   uint64_t offset) {
  const std::vector<QueryTerm> terms = query_terms(text);
  if (terms.empty()) return records::SearchResponse{};

  IndexEngine& engine = *engine_;
  {
    // A new index answers only after its first fill, not from an empty index.
    std::unique_lock lock(engine.queue_mutex);
    engine.queue_changed.wait(
        lock, [&engine] { return !(engine.first_fill_pending && engine.worker_running); });
  }

  ORV_ASSIGN(ReaderPool::Lease lease, engine.readers.acquire());
  // A snapshot is overwritten once the writer has committed twice after it was taken; the
  // search then starts again on the newest commit.
  for (int attempt = 0;; ++attempt) {
    try {
      return run_query(lease.db(), engine.vocabulary, terms, limit, offset);
    } catch (const Xapian::DatabaseModifiedError& error) {
      if (attempt >= 2) return make_error(error.get_msg());
      ORV_TRY(lease.refresh());
    } catch (const Xapian::Error& error) {
      return make_error(error.get_msg());
    }
  }
}

}  // namespace orvelle::search
