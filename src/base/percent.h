#pragma once

#include <string>
#include <string_view>

namespace orvelle::base {

// Decodes %XX escapes byte for byte; a '%' not followed by two hex digits stays as it is.
// The result may hold any bytes, so callers check UTF-8 themselves where it matters.
std::string percent_decode(std::string_view text);

}  // namespace orvelle::base
