#pragma once
// Task and link patterns need Unicode classes and must be shared by the parallel scans: one
// compiled PCRE2 pattern (JIT when available) per process, match data per thread.

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace orvelle::vault {

// One successful match: the whole match and each capture group (nothing for a group that did
// not take part), as views into the subject.
struct RegexMatch {
  std::string_view whole;
  size_t start = 0;
  std::vector<std::optional<std::string_view>> groups;
};

// A fixed pattern compiled with UTF, UCP and DOLLAR_ENDONLY, safe to use from many threads.
class RegexPattern {
 public:
  // Compiles `pattern`; a fixed pattern that does not compile is a programming error and aborts.
  explicit RegexPattern(std::string_view pattern);
  ~RegexPattern();
  RegexPattern(const RegexPattern&) = delete;
  RegexPattern& operator=(const RegexPattern&) = delete;

  // The first match at or after byte `offset` of `subject`.
  std::optional<RegexMatch> find(std::string_view subject, size_t offset = 0) const;

 private:
  struct Code;
  std::unique_ptr<Code> code_;
};

}  // namespace orvelle::vault
