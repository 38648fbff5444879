#define PCRE2_CODE_UNIT_WIDTH 8
#include "vault/regex_pattern.h"

#include <pcre2.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace orvelle::vault {
namespace {

constexpr uint32_t kMaxGroups = 32;

// Match data reused by every pattern on this thread.
pcre2_match_data* thread_match_data() {
  struct Holder {
    pcre2_match_data* data = pcre2_match_data_create(kMaxGroups + 1, nullptr);
    ~Holder() { pcre2_match_data_free(data); }
  };
  thread_local Holder holder;
  return holder.data;
}

}  // namespace

struct RegexPattern::Code {
  pcre2_code* code = nullptr;
  uint32_t groups = 0;
};

RegexPattern::RegexPattern(std::string_view pattern) : code_(std::make_unique<Code>()) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  code_->code =
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                    PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY, &error, &offset, nullptr);
  if (code_->code == nullptr) {
    PCRE2_UCHAR message[256];
    pcre2_get_error_message(error, message, sizeof(message));
    std::fprintf(stderr, "fixed pattern failed to compile at %zu: %s\n",
                 static_cast<size_t>(offset), reinterpret_cast<const char*>(message));
    std::abort();
  }
  // Without JIT the interpreter still matches; JIT only makes scans faster.
  (void)pcre2_jit_compile(code_->code, PCRE2_JIT_COMPLETE);
  pcre2_pattern_info(code_->code, PCRE2_INFO_CAPTURECOUNT, &code_->groups);
  if (code_->groups > kMaxGroups) std::abort();
}

RegexPattern::~RegexPattern() {
  pcre2_code_free(code_->code);
}

std::optional<RegexMatch> RegexPattern::find(std::string_view subject, size_t offset) const {
  if (offset > subject.size()) return std::nullopt;
  pcre2_match_data* data = thread_match_data();
  // Subjects come from files that may hold ill-formed UTF-8; the check stays on so such a
  // subject fails to match instead of reading past a character.
  int rc = pcre2_match(code_->code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(),
                       offset, 0, data, nullptr);
  if (rc < 0) return std::nullopt;
  PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
  RegexMatch match;
  match.start = ovector[0];
  match.whole = subject.substr(ovector[0], ovector[1] - ovector[0]);
  match.groups.resize(code_->groups);
  for (uint32_t g = 1; g <= code_->groups; ++g) {
    if (static_cast<int>(g) < rc && ovector[2 * g] != PCRE2_UNSET) {
      match.groups[g - 1] = subject.substr(ovector[2 * g], ovector[2 * g + 1] - ovector[2 * g]);
    }
  }
  return match;
}

}  // namespace orvelle::vault
