/*
 * Reduces a locale tag to lower case with hyphens and compares it with the registry's codes, first
 * as a whole and then by its first subtag. resolve_language puts the setting before the system's
 * tag and ends with English, so it always returns a code.
 */
#include "i18n/language_match.h"

#include <algorithm>
#include <vector>

#include "base/utf8.h"
#include "i18n/language_registry.h"

namespace orvelle::i18n {

namespace {

// Changes only A to Z and does not depend on the process locale.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::optional<std::string> code_for_lowered(std::string_view lowered) {
  for (const std::string& code : supported_language_codes()) {
    if (ascii_lower(code) == lowered) return code;
  }
  return std::nullopt;
}

// The result has at least one part, even for an empty text, so callers may use front(). The parts
// are views into `text`, which must outlive them.
std::vector<std::string_view> split_subtags(std::string_view text) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t dash = text.find('-', start);
    parts.push_back(text.substr(start, dash == std::string_view::npos ? dash : dash - start));
    if (dash == std::string_view::npos) return parts;
    start = dash + 1;
  }
}

}  // namespace

std::optional<std::string> match_supported_language(std::string_view tag) {
  std::string_view trimmed = base::trim_whitespace(tag);
  // The encoding and the modifier say nothing about the language: de_DE.UTF-8, de_DE@euro.
  trimmed = trimmed.substr(0, trimmed.find_first_of("@."));
  std::string normal = ascii_lower(trimmed);
  std::replace(normal.begin(), normal.end(), '_', '-');

  if (std::optional<std::string> exact = code_for_lowered(normal)) return exact;
  std::vector<std::string_view> parts = split_subtags(normal);
  // The registry has no plain "pt", so the region decides: "pt-latn-br" gives "pt-BR", "pt-ao"
  // gives "pt-PT".
  if (parts.front() == "pt") {
    bool brazil = std::find(parts.begin() + 1, parts.end(), "br") != parts.end();
    return std::string(brazil ? "pt-BR" : "pt-PT");
  }
  // "de-at" has no entry of its own and ends up as "de".
  return code_for_lowered(parts.front());
}

std::string resolve_language(std::string_view setting, std::optional<std::string_view> system_tag) {
  if (setting != "system") {
    for (const std::string& code : supported_language_codes()) {
      if (code == setting) return code;
    }
  }
  if (system_tag) {
    if (std::optional<std::string> code = match_supported_language(*system_tag)) return *code;
  }
  return "en";
}

}  // namespace orvelle::i18n
