#pragma once
// The nine interface languages. The language setting accepts only these codes (or "system").

#include <span>
#include <string>
#include <string_view>

namespace orvelle::i18n {

// The registry as the program carries it: one {code, name} object per language, in the order the
// language choice lists them.
extern const std::string_view kLanguageRegistryJson;

// The nine codes in registry order; built once from kLanguageRegistryJson, read-only after.
std::span<const std::string> supported_language_codes();

}  // namespace orvelle::i18n
