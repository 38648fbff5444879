// Turns the typed text into a query over the index, ranks and pages the matches and builds the
// hits. There is no query syntax: every word must occur in the title, tags or body, exactly, as
// the start of a longer word or with one typing error; CJK words only exactly, character by
// character and pair by pair.

#include <algorithm>
#include <cmath>
#include <mutex>

#include "records/search.h"
#include "search/cjk_tokenizer.h"
#include "search/document_set.h"
#include "search/hit_builder.h"
#include "search/index_engine.h"
#include "search/index_schema.h"
#include "search/search_index.h"

namespace orvelle::search {
namespace {

// Largest page.
constexpr uint64_t kMaxPageSize = 100;

// Weight of the exact, prefix and one-edit clauses, times the field's weight.
constexpr double kExactFactor = 4.0;
constexpr double kPrefixFactor = 1.0;
constexpr double kFuzzyFactor = 0.5;

// A prefix or one-edit group of more terms than this in one field is not scored term by term:
// its documents are marked once and weigh like one term found once in each of them. Below it
// the engine's scoring is kept; above it scoring thousands of posting lists would cost a
// hundred times the search budget. Every matching note is still counted and ranked.
constexpr size_t kMaxScoredTerms = 128;

// Weight of one occurrence of a term that most notes hold; keeps a broad group above zero.
constexpr double kMinGroupWeight = 0.01;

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

// Index terms that stand for one query word in one field by prefix or by one edit.
struct TermGroup {
  std::vector<std::string> terms;
  // Set for a group of more than kMaxScoredTerms terms: the documents of all of them.
  std::shared_ptr<const DocumentSet> documents;
};

// The index terms one query word stands for in one field.
struct FieldChoices {
  double boost = 1.0;
  std::string exact;
  TermGroup prefixed;
  TermGroup near;
};

// Every indexed term that begins with `prefix`: a note matches by any of them, so leaving one
// out would drop notes from the hits and the total.
std::vector<std::string> expand_prefix(Xapian::Database& db, const std::string& prefix) {
  std::vector<std::string> terms;
  for (auto it = db.allterms_begin(prefix); it != db.allterms_end(prefix); ++it) {
    terms.push_back(*it);
  }
  return terms;
}

using WordChoices = std::vector<FieldChoices>;

void mark_if_broad(Xapian::Database& db, TermGroup& group) {
  if (group.terms.size() <= kMaxScoredTerms) return;
  auto documents = std::make_shared<DocumentSet>(db);
  for (const std::string& term : group.terms) documents->add_term(db, term);
  group.documents = std::move(documents);
}

// The weight of a term found once in each document of `documents`, as the engine's BM25 gives
// it to a note of average length.
double group_weight(const Xapian::Database& db, const DocumentSet& documents) {
  const double all = db.get_doccount();
  const double holding = static_cast<double>(documents.count());
  return std::max(kMinGroupWeight, std::log((all - holding + 0.5) / (holding + 0.5)));
}

// One group as a query clause with its weight: the engine's synonym of its terms, or its
// marked documents.
void add_group(const Xapian::Database& db, const TermGroup& group, double weight,
               std::vector<Xapian::Query>& choices) {
  if (group.terms.empty()) return;
  if (group.documents != nullptr) {
    auto* source = new DocumentSetSource(group.documents, group_weight(db, *group.documents));
    choices.emplace_back(Xapian::Query::OP_SCALE_WEIGHT, Xapian::Query(source->release()), weight);
    return;
  }
  choices.emplace_back(
      Xapian::Query::OP_SCALE_WEIGHT,
      Xapian::Query(Xapian::Query::OP_SYNONYM, group.terms.begin(), group.terms.end()), weight);
}

std::vector<WordChoices> expand_terms(Xapian::Database& db, FuzzyVocabulary& vocabulary,
                                      const std::vector<QueryTerm>& terms) {
  std::vector<WordChoices> words;
  words.reserve(terms.size());
  for (const QueryTerm& term : terms) {
    WordChoices choices;
    for (schema::Field field : schema::kSearchedFields) {
      FieldChoices choice;
      choice.boost = schema::field_boost(field);
      choice.exact = std::string(schema::field_prefix(field)) + term.text;
      if (!term.is_cjk) {
        choice.prefixed.terms = expand_prefix(db, choice.exact);
        choice.near.terms = vocabulary.candidates(db, field, term.text);
        mark_if_broad(db, choice.prefixed);
        mark_if_broad(db, choice.near);
      }
      choices.push_back(std::move(choice));
    }
    words.push_back(std::move(choices));
  }
  return words;
}

// Every word is one required clause: its exact term, its prefix expansion and its one-edit
// neighbours in each field, each group with its weight.
Xapian::Query build_query(const Xapian::Database& db, const std::vector<WordChoices>& words) {
  std::vector<Xapian::Query> clauses;
  clauses.reserve(words.size());
  for (const WordChoices& word : words) {
    std::vector<Xapian::Query> choices;
    for (const FieldChoices& field : word) {
      choices.emplace_back(Xapian::Query::OP_SCALE_WEIGHT, Xapian::Query(field.exact),
                           kExactFactor * field.boost);
      add_group(db, field.prefixed, kPrefixFactor * field.boost, choices);
      add_group(db, field.near, kFuzzyFactor * field.boost, choices);
    }
    clauses.emplace_back(Xapian::Query::OP_OR, choices.begin(), choices.end());
  }
  return Xapian::Query(Xapian::Query::OP_AND, clauses.begin(), clauses.end());
}

// The exact number of matching documents. The engine's matcher counts by scoring every match,
// which costs ten times more than marking the documents of each distinct term in a bit set and
// intersecting the sets of the words.
uint64_t count_matches(Xapian::Database& db, const std::vector<WordChoices>& words) {
  DocumentSet matched(db);
  DocumentSet word_documents(db);
  std::vector<std::string> distinct;
  for (size_t w = 0; w < words.size(); ++w) {
    distinct.clear();
    word_documents.clear();
    for (const FieldChoices& field : words[w]) {
      distinct.push_back(field.exact);
      for (const TermGroup* group : {&field.prefixed, &field.near}) {
        if (group->documents != nullptr) {
          word_documents.add(*group->documents);
        } else {
          distinct.insert(distinct.end(), group->terms.begin(), group->terms.end());
        }
      }
    }
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    for (const std::string& term : distinct) word_documents.add_term(db, term);
    if (w == 0) {
      matched.add(word_documents);
    } else {
      matched.intersect(word_documents);
    }
  }
  return matched.count();
}

records::SearchResponse run_query(Xapian::Database& db, FuzzyVocabulary& vocabulary,
                                  const std::vector<QueryTerm>& terms, uint64_t limit,
                                  uint64_t offset) {
  records::SearchResponse response;
  const std::vector<WordChoices> words = expand_terms(db, vocabulary, terms);
  response.total = count_matches(db, words);
  const Xapian::doccount documents = db.get_doccount();
  if (offset >= documents || response.total == 0 || offset >= response.total) return response;
  const uint64_t page =
      std::min<uint64_t>(documents - offset, std::clamp<uint64_t>(limit, 1, kMaxPageSize));
  Xapian::Enquire enquire(db);
  enquire.set_query(build_query(db, words));
  // The count is known already, so the matcher may skip documents that cannot reach the page.
  const Xapian::MSet matches =
      enquire.get_mset(static_cast<Xapian::doccount>(offset), static_cast<Xapian::doccount>(page),
                       Xapian::doccount{0});
  response.results.reserve(matches.size());
  std::string buffer;
  for (auto it = matches.begin(); it != matches.end(); ++it) {
    const schema::StoredNote stored = schema::stored_texts(it.get_document(), buffer);
    response.results.push_back(build_search_hit(std::string(stored.path), std::string(stored.title),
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
