/*
 * Takes the first entry of GLib's language list as a copy, or nothing when the list is missing or
 * starts empty.
 */
#include "i18n/system_language.h"

#include <glib.h>

namespace orvelle::i18n {

std::optional<std::string> first_system_language() {
  const char* const* names = g_get_language_names();
  if (names == nullptr || names[0] == nullptr || names[0][0] == '\0') return std::nullopt;
  return std::string(names[0]);
}

}  // namespace orvelle::i18n
