#pragma once
// Paths outside the vault are touched only when the user handed them to the application (a
// native dialog, a drop, the command line): the file-access scope of the shell.

#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace orvelle::commands {

inline constexpr std::string_view kPathNotSelected = "Path was not selected by the user";

// Accepts a path the file-access scope allows; the vault itself is not considered.
[[nodiscard]] Status ensure_user_selected_path(const std::filesystem::path& path);

// Whether the file-access scope allows `path`.
bool is_user_selected_path(const std::filesystem::path& path);

}  // namespace orvelle::commands
