/*
 * Each pattern is compiled on the first call to its function and kept in a local static, whose
 * initialisation runs once even when threads race.
 */
#include "vault/task_patterns.h"

namespace orvelle::vault {

const RegexPattern& task_line_pattern() {
  static const RegexPattern pattern(R"(^\s*[-*]\s\[([ xX])\]\s+(.+?)\s*$)");
  return pattern;
}

const RegexPattern& due_date_pattern() {
  static const RegexPattern pattern(R"(\bdue:(\d{4}-\d{2}-\d{2})\b)");
  return pattern;
}

const RegexPattern& priority_pattern() {
  static const RegexPattern pattern(R"((?i)(?:^|\s)!(high|medium|med|low)\b)");
  return pattern;
}

}  // namespace orvelle::vault
