#pragma once
// Handing URLs and files to the desktop: the default application for a URI, and the file manager
// showing one file selected. Both go through GIO and D-Bus with argument lists, never through a
// shell command line, so no character of a path or URL can become a command.

#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace orvelle::platform {

// Opens `uri` with the desktop's default handler for its scheme. Errors are GIO's texts.
[[nodiscard]] Status open_uri(std::string_view uri);

// Opens a local file with the application the desktop associates with its type.
[[nodiscard]] Status open_local_file(const std::filesystem::path& file);

// Shows `file` selected in the file manager (org.freedesktop.FileManager1.ShowItems on the
// session bus); without such a file manager, opens the folder that holds it.
[[nodiscard]] Status reveal_in_file_manager(const std::filesystem::path& file);

}  // namespace orvelle::platform
