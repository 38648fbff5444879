#pragma once
// How a locale tag of the system, or a language setting, becomes one of the interface languages.

#include <optional>
#include <string>
#include <string_view>

namespace orvelle::i18n {

// The supported code a locale tag names ("de_DE.UTF-8", "de_DE@euro", "pt-br", "PT_br"), in the
// registry's letter case; Portuguese without Brazil is "pt-PT". None when no code matches.
std::optional<std::string> match_supported_language(std::string_view tag);

// The language a setting selects: a supported code given exactly is itself; "system", an empty
// text or anything else follows the system's first preferred language, then English.
std::string resolve_language(std::string_view setting, std::optional<std::string_view> system_tag);

}  // namespace orvelle::i18n
