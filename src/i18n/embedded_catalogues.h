#pragma once
// The catalogue files of the interface as the build embedded them.

#include <span>
#include <string_view>

namespace orvelle::i18n {

// One catalogue: its language code and its JSON text, a flat object of string values.
struct CatalogueSource {
  std::string_view code;
  std::string_view json;
};

// Every catalogue file present at build time, in file-name order (generated).
std::span<const CatalogueSource> embedded_catalogues();

}  // namespace orvelle::i18n
