/*
 * Orders two names by walking their lower-cased forms in step: where both stand at a digit, the
 * whole digit runs are compared as numbers, and elsewhere single bytes decide. The first real
 * difference returns at once, while a difference in leading zeros alone is remembered and decides
 * only when the rest is equal.
 */
#include "vault/natural_order.h"

#include <string>

#include "vault/unicode_text.h"

namespace orvelle::vault {
namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

std::weak_ordering to_weak(std::strong_ordering order) {
  if (order < 0) return std::weak_ordering::less;
  if (order > 0) return std::weak_ordering::greater;
  return std::weak_ordering::equivalent;
}

}  // namespace

std::weak_ordering natural_compare(std::string_view a_in, std::string_view b_in) {
  const std::string a = to_unicode_lower(a_in);
  const std::string b = to_unicode_lower(b_in);
  if (a.empty() || b.empty()) {
    if (a.empty() && b.empty()) return std::weak_ordering::equivalent;
    return a.empty() ? std::weak_ordering::less : std::weak_ordering::greater;
  }
  std::weak_ordering tie = std::weak_ordering::equivalent;
  size_t i = 0;
  size_t j = 0;
  while (i < a.size() && j < b.size()) {
    if (is_digit(a[i]) && is_digit(b[j])) {
      size_t run_a_end = i;
      while (run_a_end < a.size() && is_digit(a[run_a_end])) ++run_a_end;
      size_t run_b_end = j;
      while (run_b_end < b.size() && is_digit(b[run_b_end])) ++run_b_end;
      std::string_view run_a(a.data() + i, run_a_end - i);
      std::string_view run_b(b.data() + j, run_b_end - j);
      std::string_view num_a = run_a;
      while (num_a.size() > 1 && num_a[0] == '0') num_a.remove_prefix(1);
      std::string_view num_b = run_b;
      while (num_b.size() > 1 && num_b[0] == '0') num_b.remove_prefix(1);
      // With leading zeros gone, the longer run is the larger number and equal lengths compare as
      // text, so a run of any length works without overflow: "2" against "10" has sizes 1 and 2
      // and gives less.
      if (num_a.size() != num_b.size()) return to_weak(num_a.size() <=> num_b.size());
      if (auto order = num_a.compare(num_b); order != 0) {
        return order < 0 ? std::weak_ordering::less : std::weak_ordering::greater;
      }
      // Only the first difference in zeros counts: "a1b01" sorts before "a01b1".
      if (tie == std::weak_ordering::equivalent) tie = to_weak(run_a.size() <=> run_b.size());
      i = run_a_end;
      j = run_b_end;
      continue;
    }
    // Unsigned, so that bytes of non-ASCII characters sort after ASCII whatever the sign of char.
    unsigned char ca = static_cast<unsigned char>(a[i]);
    unsigned char cb = static_cast<unsigned char>(b[j]);
    if (ca != cb) return to_weak(ca <=> cb);
    ++i;
    ++j;
  }
  if (i >= a.size()) return j >= b.size() ? tie : std::weak_ordering::less;
  return std::weak_ordering::greater;
}

}  // namespace orvelle::vault
