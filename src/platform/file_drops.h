#pragma once
// Files dropped on a window become readable by the interface: each dropped regular file is
// admitted alone to the file-access scope. Folders never are, and a drag that only passes over
// a window admits nothing.

#include <webkit2/webkit2.h>

#include <filesystem>
#include <vector>

namespace orvelle::platform {

// Admits every path that is an existing regular file; failures are ignored.
void admit_dropped_paths(const std::vector<std::filesystem::path>& paths);

// Watches `view` for drops and admits their files before the page sees the drop.
void watch_file_drops(WebKitWebView* view);

}  // namespace orvelle::platform
