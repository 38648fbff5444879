/*
 * Asks the process-wide file scope whether a path is allowed and turns a refusal into the fixed
 * `kPathNotSelected` error.
 */
#include "commands/file_access_guards.h"

#include "platform/file_scope.h"

namespace orvelle::commands {

bool is_user_selected_path(const std::filesystem::path& path) {
  return platform::FileScope::global().is_allowed(path);
}

Status ensure_user_selected_path(const std::filesystem::path& path) {
  if (!is_user_selected_path(path)) return make_error(std::string(kPathNotSelected));
  return {};
}

}  // namespace orvelle::commands
