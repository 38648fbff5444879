/*
 * Turns a page of search results into JSON from the top down: the response lists its hits, and a
 * hit lists its highlighted ranges and may carry one passage to scroll to. Offsets are copied as
 * they stand, with no conversion of units.
 */
#include "records/search.h"

#include <array>

namespace orvelle::records {

std::string_view to_text(MatchField field) {
  // The order must follow MatchField, whose number is the index: Tags is 2 and gives "tags".
  static constexpr std::array<std::string_view, 3> kNames = {"title", "body", "tags"};
  return kNames[static_cast<size_t>(field)];
}

OrderedJson to_json(const MatchRange& range) {
  OrderedJson j = OrderedJson::object();
  j["start"] = range.start;
  j["end"] = range.end;
  return j;
}

OrderedJson to_json(MatchField field) {
  return std::string(to_text(field));
}

OrderedJson to_json(const SearchMatch& match) {
  OrderedJson j = OrderedJson::object();
  j["field"] = to_json(match.field);
  j["start"] = match.start;
  j["end"] = match.end;
  j["text"] = match.text;
  j["before"] = match.before;
  j["after"] = match.after;
  return j;
}

OrderedJson to_json(const SearchHit& hit) {
  OrderedJson j = OrderedJson::object();
  j["path"] = hit.path;
  j["title"] = hit.title;
  j["snippet"] = hit.snippet;
  j["score"] = float32_json(hit.score);
  j["title_matches"] = list_json(hit.title_matches);
  j["snippet_matches"] = list_json(hit.snippet_matches);
  // A hit without a passage still gets the key, holding null.
  j["match_target"] = hit.match_target ? to_json(*hit.match_target) : OrderedJson(nullptr);
  return j;
}

OrderedJson to_json(const SearchResponse& response) {
  OrderedJson j = OrderedJson::object();
  j["results"] = list_json(response.results);
  j["total"] = response.total;
  return j;
}

}  // namespace orvelle::records
