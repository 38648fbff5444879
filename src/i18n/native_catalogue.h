#pragma once
// The core's own copy of the interface texts, read by the tray for its two menu labels.

#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "i18n/embedded_catalogues.h"

namespace orvelle::i18n {

// Parsed catalogues by language code. Built from constant texts, so a look-up never fails: a
// missing key falls back to English and then to the key itself.
class NativeCatalogue {
 public:
  // Fails when a text is not one JSON object of string values.
  [[nodiscard]] static Result<NativeCatalogue> parse(std::span<const CatalogueSource> sources);

  // The embedded catalogues, all parsed at the first call and read-only after; safe from any
  // thread. A catalogue that does not read is a broken build and stops the process.
  static const NativeCatalogue& embedded();

  // The text of `key` in `language`, else in English, else `key`.
  std::string text(std::string_view language, std::string_view key) const;

  bool has_language(std::string_view code) const;

 private:
  using Texts = std::map<std::string, std::string, std::less<>>;
  NativeCatalogue() = default;
  std::map<std::string, Texts, std::less<>> catalogs_;
};

// What the tray shows for `key` under the language setting ("system", "de", …), resolved
// against the system's preferred interface languages.
std::string native_text(std::string_view setting, std::string_view key);

}  // namespace orvelle::i18n
