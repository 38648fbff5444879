/*
 * Turns the embedded JSON catalogues into maps and looks up texts in them. native_text joins the
 * steps: it asks for the system's language, lets resolve_language choose a code and reads the text
 * from the shared catalogue, which is parsed on first use.
 */
#include "i18n/native_catalogue.h"

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "i18n/language_match.h"
#include "i18n/system_language.h"

namespace orvelle::i18n {

Result<NativeCatalogue> NativeCatalogue::parse(std::span<const CatalogueSource> sources) {
  NativeCatalogue out;
  for (const CatalogueSource& source : sources) {
    nlohmann::json parsed = nlohmann::json::parse(source.json, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
      return make_error("invalid bundled language catalog");
    }
    Texts texts;
    for (auto& [key, value] : parsed.items()) {
      if (!value.is_string()) return make_error("invalid bundled language catalog");
      texts.emplace(key, value.get<std::string>());
    }
    // If two sources carry the same code, the later one replaces the earlier one whole; their
    // texts are not merged.
    out.catalogs_[std::string(source.code)] = std::move(texts);
  }
  return out;
}

const NativeCatalogue& NativeCatalogue::embedded() {
  static const NativeCatalogue catalogue = [] {
    Result<NativeCatalogue> parsed = parse(embedded_catalogues());
    if (!parsed.ok()) {
      std::fprintf(stderr, "%s\n", parsed.error().c_str());
      std::abort();
    }
    return std::move(parsed).value();
  }();
  return catalogue;
}

std::string NativeCatalogue::text(std::string_view language, std::string_view key) const {
  // A language without a catalogue and a catalogue without the key both move on to English. A key
  // whose text is empty counts as found.
  for (std::string_view code : {language, std::string_view("en")}) {
    auto catalog = catalogs_.find(code);
    if (catalog == catalogs_.end()) continue;
    auto found = catalog->second.find(key);
    if (found != catalog->second.end()) return found->second;
  }
  return std::string(key);
}

bool NativeCatalogue::has_language(std::string_view code) const {
  return catalogs_.find(code) != catalogs_.end();
}

std::string native_text(std::string_view setting, std::string_view key) {
  // Must stay a named local: resolve_language receives only a view of this string.
  std::optional<std::string> system = first_system_language();
  std::string language = resolve_language(setting, system);
  return NativeCatalogue::embedded().text(language, key);
}

}  // namespace orvelle::i18n
