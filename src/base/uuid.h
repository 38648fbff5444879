#pragma once
// Random identifiers for windows, requests and records.

#include <string>
#include <string_view>

namespace orvelle::base {

// A random (version 4) UUID, lowercase and hyphenated: "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx".
std::string uuid_v4();

// True for the hyphenated 8-4-4-4-12 hexadecimal form (either letter case, any version).
bool is_uuid(std::string_view text);

}  // namespace orvelle::base
