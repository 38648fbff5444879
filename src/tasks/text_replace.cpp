/*
 * Builds a new string in one left-to-right pass, putting the replacement text in exactly as given,
 * with no group references expanded.
 */
#include "tasks/text_replace.h"

namespace orvelle::tasks {

std::string replace_matches(const vault::RegexPattern& pattern, std::string_view subject,
                            std::string_view replacement) {
  std::string out;
  size_t copied = 0;
  size_t from = 0;
  // The bound is inclusive so that a pattern matching empty text is also tried at the very end.
  while (from <= subject.size()) {
    auto match = pattern.find(subject, from);
    if (!match) break;
    out.append(subject.substr(copied, match->start - copied));
    out.append(replacement);
    copied = match->start + match->whole.size();
    // An empty match must still move the search on.
    from = match->whole.empty() ? copied + 1 : copied;
  }
  if (copied < subject.size()) out.append(subject.substr(copied));
  return out;
}

}  // namespace orvelle::tasks
