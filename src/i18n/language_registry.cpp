/*
 * Holds the list of interface languages as JSON text and reads the codes out of it on first use.
 * The text is the single source: a language added there appears in supported_language_codes
 * without another change here, and an entry without a string code stops the process.
 */
#include "i18n/language_registry.h"

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <vector>

namespace orvelle::i18n {

const std::string_view kLanguageRegistryJson = R"json([
  {"code": "en", "name": "English"},
  {"code": "ru", "name": "Русский"},
  {"code": "nl", "name": "Nederlands"},
  {"code": "de", "name": "Deutsch"},
  {"code": "es", "name": "Español"},
  {"code": "fr", "name": "Français"},
  {"code": "it", "name": "Italiano"},
  {"code": "pt-PT", "name": "Português (Portugal)"},
  {"code": "pt-BR", "name": "Português (Brasil)"}
])json";

namespace {

// The registry is a constant of the program: a text that does not read is a broken build.
[[noreturn]] void broken_build(const char* message) {
  std::fprintf(stderr, "%s\n", message);
  std::abort();
}

std::vector<std::string> read_registry() {
  // With exceptions turned off, a syntax error comes back as a discarded value, which the next
  // test catches.
  nlohmann::json parsed = nlohmann::json::parse(kLanguageRegistryJson, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_array())
    broken_build("invalid bundled language registry");
  std::vector<std::string> codes;
  for (const nlohmann::json& entry : parsed) {
    auto code = entry.is_object() ? entry.find("code") : entry.end();
    if (!entry.is_object() || code == entry.end() || !code->is_string()) {
      broken_build("missing language code");
    }
    codes.push_back(code->get<std::string>());
  }
  return codes;
}

}  // namespace

std::span<const std::string> supported_language_codes() {
  // Initialised once even when several threads call first; the returned span stays valid because
  // the vector is never changed.
  static const std::vector<std::string> codes = read_registry();
  return codes;
}

}  // namespace orvelle::i18n
