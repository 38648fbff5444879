#pragma once

#include <string>
#include <string_view>

namespace orvelle::base {

// Decodes %XX escapes byte for byte; a '%' not followed by two hex digits stays as it is.
// The result may hold any bytes, so callers check UTF-8 themselves where it matters.
std::string percent_decode(std::string_view text);

// Every byte but the unreserved A-Z a-z 0-9 - . _ ~ (and those of `also_keep`) as %XX with
// upper-case hex, as URL queries and file names in links take it.
std::string percent_encode(std::string_view text, std::string_view also_keep = {});

}  // namespace orvelle::base
