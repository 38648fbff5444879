#include "sync/sync_state.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>

#include "base/fs.h"

namespace orvelle::sync {

std::string local_file_error(std::string_view action, const std::filesystem::path& path,
                             std::string_view cause) {
  return fmt::format("Local file error: cannot {} \"{}\": {}", action, path.string(), cause);
}

Status reset_sync_state(const std::filesystem::path& vault) {
  const std::filesystem::path file = vault / ".orvelle" / kSyncStateName;
  if (::unlink(file.c_str()) == 0 || errno == ENOENT) return {};
  return make_error(local_file_error("reset sync state", file, base::system_error_text(errno)));
}

}  // namespace orvelle::sync
