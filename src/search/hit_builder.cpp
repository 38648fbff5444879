/*
 * Turns one stored note into what a result list shows: build_search_hit runs the title and body
 * through CjkTokenStream, keeps the tokens that match a query term and merges them into byte
 * ranges. The first body match fixes the snippet window, and the passage to reveal comes from the
 * body, else the title, else the tags. All work is done in UTF-8 byte offsets on character
 * boundaries; only the last step converts them to UTF-16 units. Nothing is shared between calls.
 */
#include "search/hit_builder.h"

#include <algorithm>

#include "search/cjk_tokenizer.h"
#include "search/edit_distance.h"

namespace orvelle::search {
namespace {

// Three bytes in UTF-8 but a single UTF-16 unit, which is why a leading ellipsis shifts snippet
// ranges by 1.
constexpr std::string_view kEllipsis = "\u2026";

// UTF-8 continuation bytes have the form 10xxxxxx, so every other byte starts a character.
bool is_continuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Byte offset after `count` characters counted from `from` (the text's end when fewer remain).
size_t advance_chars(std::string_view text, size_t from, size_t count) {
  size_t at = from;
  while (at < text.size() && count > 0) {
    ++at;
    while (at < text.size() && is_continuation(text[at])) ++at;
    --count;
  }
  return at;
}

// Byte offset where the `count`-th character before `from` starts (0 when fewer precede it).
size_t back_chars(std::string_view text, size_t from, size_t count) {
  size_t at = from;
  while (at > 0 && count > 0) {
    // Steps back at least one byte, then on to the lead byte, so the result never splits a
    // character.
    --at;
    while (at > 0 && is_continuation(text[at])) --at;
    --count;
  }
  return at;
}

size_t count_chars(std::string_view text, size_t from, size_t to) {
  size_t count = 0;
  for (size_t i = from; i < to; ++i) {
    if (!is_continuation(text[i])) ++count;
  }
  return count;
}

// UTF-16 units of the bytes [from, to): four-byte sequences are surrogate pairs.
uint64_t utf16_units(std::string_view text, size_t from, size_t to) {
  uint64_t units = 0;
  for (size_t i = from; i < to; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if ((byte & 0xC0) == 0x80) continue;
    // A lead byte of 0xF0 or more opens a four-byte sequence: "a" followed by an emoji is five
    // bytes and 1 + 2 = 3 units.
    units += byte >= 0xF0 ? 2 : 1;
  }
  return units;
}

// Needs ranges in ascending order of start, since only the last one is compared. Overlapping and
// touching ranges join: [0,6) then [3,9) becomes [0,9), and [0,3) then [3,6) becomes [0,6).
void merge_range(std::vector<ByteRange>& ranges, size_t start, size_t end) {
  if (!ranges.empty() && ranges.back().end >= start) {
    ranges.back().end = std::max(ranges.back().end, end);
    return;
  }
  ranges.push_back(ByteRange{start, end});
}

std::vector<ByteRange> matching_ranges(std::string_view text, const std::vector<QueryTerm>& terms) {
  std::vector<ByteRange> ranges;
  CjkTokenStream stream(text);
  Token token;
  while (stream.next(token)) {
    if (token_matches_query(terms, token.text)) merge_range(ranges, token.start, token.end);
  }
  return ranges;
}

// The first matching stretch of the tags, in bytes, or none. Unlike matching_ranges it stops
// reading once that stretch can't grow.
std::optional<ByteRange> first_tags_passage(std::string_view tags,
                                            const std::vector<QueryTerm>& terms) {
  std::optional<ByteRange> passage;
  CjkTokenStream stream(tags);
  Token token;
  while (stream.next(token)) {
    const bool matches = token_matches_query(terms, token.text);
    if (!passage.has_value()) {
      if (matches) passage = ByteRange{token.start, token.end};
      continue;
    }
    // A token that starts at or before the passage's end can still extend it; one that starts
    // later closes it. A token in between that doesn't match is passed over without ending the
    // passage.
    if (token.start > passage->end) break;
    if (matches) passage->end = std::max(passage->end, token.end);
  }
  return passage;
}

}  // namespace

bool token_matches_term(const QueryTerm& term, std::string_view token) {
  if (term.is_cjk) return token == term.text;
  return prefix_or_one_edit(term.text, token);
}

bool token_matches_query(const std::vector<QueryTerm>& terms, std::string_view token) {
  for (const QueryTerm& term : terms) {
    if (token_matches_term(term, token)) return true;
  }
  return false;
}

std::vector<records::MatchRange> to_utf16_ranges(std::string_view text,
                                                 const std::vector<ByteRange>& ranges,
                                                 uint64_t base) {
  std::vector<records::MatchRange> out;
  out.reserve(ranges.size());
  size_t at = 0;
  uint64_t units = 0;
  // Continues counting from the previous offset, so ascending ranges cost one pass over the text;
  // an offset that goes backwards restarts from 0.
  auto units_at = [&](size_t offset) {
    offset = std::min(offset, text.size());
    if (offset < at) {
      at = 0;
      units = 0;
    }
    units += utf16_units(text, at, offset);
    at = offset;
    return units;
  };
  for (const ByteRange& range : ranges) {
    const uint64_t start = units_at(range.start);
    const uint64_t end = units_at(range.end);
    out.push_back(records::MatchRange{start + base, end + base});
  }
  return out;
}

records::SearchMatch make_match_target(std::string_view text, records::MatchField field,
                                       size_t start, size_t end) {
  // Clamping end first and then start to it gives start <= end <= size, which the substr calls
  // below rely on.
  end = std::min(end, text.size());
  start = std::min(start, end);
  if (count_chars(text, start, end) > kSnippetChars)
    end = advance_chars(text, start, kSnippetChars);
  const size_t before_start = back_chars(text, start, kContextChars);
  const size_t after_end = advance_chars(text, end, kContextChars);
  records::SearchMatch passage;
  passage.field = field;
  passage.start = utf16_units(text, 0, start);
  // Both positions count from the start of the whole text, not from the passage's context.
  passage.end = passage.start + utf16_units(text, start, end);
  passage.text = std::string(text.substr(start, end - start));
  passage.before = std::string(text.substr(before_start, start - before_start));
  passage.after = std::string(text.substr(end, after_end - end));
  return passage;
}

records::SearchHit build_search_hit(std::string path, std::string title, std::string_view body,
                                    std::string_view tags, float score,
                                    const std::vector<QueryTerm>& terms) {
  records::SearchHit hit;
  hit.path = std::move(path);
  hit.title = std::move(title);
  hit.score = score;
  // Reads hit.title because title has already been moved from.
  const std::vector<ByteRange> title_ranges = matching_ranges(hit.title, terms);
  hit.title_matches = to_utf16_ranges(hit.title, title_ranges, 0);

  size_t window_start = 0;
  // Without a body match this window stays, and the snippet is the opening of the body.
  size_t window_end = advance_chars(body, 0, kSnippetChars);
  bool found = false;
  std::vector<ByteRange> body_ranges;
  CjkTokenStream stream(body);
  Token token;
  while (stream.next(token)) {
    // Before the first match the whole body may be read; afterwards nothing beyond the window
    // matters.
    if (found && token.start >= window_end) break;
    if (!token_matches_query(terms, token.text)) continue;
    if (!found) {
      found = true;
      // A first match at character 200 gives a window from character 120 to 360; one at character
      // 50 starts it at 0.
      window_start = back_chars(body, token.start, kSnippetLeadChars);
      window_end = advance_chars(body, window_start, kSnippetChars);
    }
    // Ranges are relative to the window, and a token that crosses its end is cut there so no
    // highlight runs past the snippet's text.
    merge_range(body_ranges, token.start - window_start,
                std::min(token.end, window_end) - window_start);
  }

  const std::string_view window = body.substr(window_start, window_end - window_start);
  const bool leading = window_start > 0;
  if (leading) hit.snippet += kEllipsis;
  hit.snippet += window;
  if (window_end < body.size()) hit.snippet += kEllipsis;
  hit.snippet_matches = to_utf16_ranges(window, body_ranges, leading ? 1 : 0);

  // Adding window_start turns the window's offsets back into body offsets. When no field matches,
  // match_target stays as constructed.
  if (!body_ranges.empty()) {
    hit.match_target =
        make_match_target(body, records::MatchField::Body, window_start + body_ranges.front().start,
                          window_start + body_ranges.front().end);
  } else if (!title_ranges.empty()) {
    hit.match_target = make_match_target(hit.title, records::MatchField::Title,
                                         title_ranges.front().start, title_ranges.front().end);
  } else if (auto passage = first_tags_passage(tags, terms); passage.has_value()) {
    hit.match_target =
        make_match_target(tags, records::MatchField::Tags, passage->start, passage->end);
  }
  return hit;
}

}  // namespace orvelle::search
