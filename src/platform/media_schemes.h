#pragma once
// The two schemes through which the web view shows a note's media: `asset` for files of the
// admitted vault folders and `imgproxy` for remote images, fetched by the core.

#include <webkit2/webkit2.h>

namespace orvelle::platform {

inline constexpr const char* kImageProxyScheme = "imgproxy";

// Registers both schemes on `context`, as secure and CORS-enabled like the application's own.
void register_media_schemes(WebKitWebContext* context);

}  // namespace orvelle::platform
