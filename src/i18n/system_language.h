#pragma once
// The user's preferred interface language as the desktop session states it.

#include <optional>
#include <string>

namespace orvelle::i18n {

// The first of the session's preferred languages (LANGUAGE, LC_ALL, LC_MESSAGES, LANG), as a
// locale tag such as "de_DE.UTF-8"; none when the session names none.
std::optional<std::string> first_system_language();

}  // namespace orvelle::i18n
