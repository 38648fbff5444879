#pragma once
// What the interface shows and reveals for one hit: the matching stretches of the title, a
// window of the body around the first match, and the passage the editor scrolls to. Matching is
// done on the stored text token by token with the query's own rule, and every offset handed to
// the interface counts UTF-16 code units, the unit of its strings.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/search.h"

namespace orvelle::search {

// One distinct word of a query, lower-cased by the analyzer.
struct QueryTerm {
  std::string text;
  bool is_cjk = false;
};

// A CJK term matches an equal token; any other term a token that starts with it or is within
// one edit of it.
bool token_matches_term(const QueryTerm& term, std::string_view token);

// True when the token matches any term.
bool token_matches_query(const std::vector<QueryTerm>& terms, std::string_view token);

// A range of bytes, end exclusive.
struct ByteRange {
  size_t start = 0;
  size_t end = 0;
};

// Longest snippet window and passage, in characters.
inline constexpr size_t kSnippetChars = 240;
// Characters of the snippet before its first match.
inline constexpr size_t kSnippetLeadChars = 80;
// Context kept on each side of a passage, in characters.
inline constexpr size_t kContextChars = 32;

// The ascending byte ranges of `text` as UTF-16 ranges, each shifted by `base`.
std::vector<records::MatchRange> to_utf16_ranges(std::string_view text,
                                                 const std::vector<ByteRange>& ranges,
                                                 uint64_t base);

// The passage from byte `start` to byte `end` of `text`, cut to kSnippetChars characters.
records::SearchMatch make_match_target(std::string_view text, records::MatchField field,
                                       size_t start, size_t end);

// The hit of one stored note: title ranges, snippet with its ranges, and the passage.
records::SearchHit build_search_hit(std::string path, std::string title, std::string_view body,
                                    std::string_view tags, float score,
                                    const std::vector<QueryTerm>& terms);

}  // namespace orvelle::search
