#pragma once
// One page of full-text search results with the highlighted stretches and the passage the
// interface scrolls to. Offsets count UTF-16 code units so they index the interface's strings.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/json_write.h"

namespace orvelle::records {

// A highlighted stretch [start, end).
struct MatchRange {
  uint64_t start = 0;
  uint64_t end = 0;

  bool operator==(const MatchRange&) const = default;
};

// Where a matched passage lies: written "title", "body" or "tags".
enum class MatchField { Title, Body, Tags };

// The passage of a hit, with the text around it so the interface can tell whether the note it
// holds still has the passage at these offsets.
struct SearchMatch {
  MatchField field = MatchField::Body;
  uint64_t start = 0;
  uint64_t end = 0;
  std::string text;
  std::string before;
  std::string after;

  bool operator==(const SearchMatch&) const = default;
};

struct SearchHit {
  std::string path;
  std::string title;
  std::string snippet;
  float score = 0;  // written in the shortest form of the 32-bit value; non-finite as null
  std::vector<MatchRange> title_matches;
  std::vector<MatchRange> snippet_matches;
  std::optional<SearchMatch> match_target;

  bool operator==(const SearchHit&) const = default;
};

struct SearchResponse {
  std::vector<SearchHit> results;
  uint64_t total = 0;  // hits of the query across all pages

  bool operator==(const SearchResponse&) const = default;
};

std::string_view to_text(MatchField field);

OrderedJson to_json(const MatchRange& range);
OrderedJson to_json(MatchField field);
OrderedJson to_json(const SearchMatch& match);
OrderedJson to_json(const SearchHit& hit);
OrderedJson to_json(const SearchResponse& response);

}  // namespace orvelle::records
