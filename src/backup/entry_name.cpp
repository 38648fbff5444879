/*
 * Splits an archive entry name at each "/" and rebuilds it as a relative path, refusing any
 * segment that could lead out of the target folder.
 */
#include "backup/entry_name.h"

#include <string>

namespace orvelle::backup {

Result<std::filesystem::path> check_backup_entry_name(std::string_view name) {
  auto invalid = [&] { return make_error("Invalid backup entry path: " + std::string(name)); };
  auto unsafe = [&] { return make_error("Unsafe backup entry path: " + std::string(name)); };
  if (name.empty()) return invalid();
  std::string_view rest = name;
  // Only one slash is dropped: "notes/" becomes "notes", "/" leaves nothing and is invalid, and
  // "a//" still ends in an empty segment.
  if (rest.ends_with('/')) rest.remove_suffix(1);
  if (rest.empty() || rest.size() > kMaxEntryPathBytes) return invalid();
  if (name.find('\\') != std::string_view::npos || name.find('\0') != std::string_view::npos) {
    return invalid();
  }
  std::filesystem::path out;
  size_t segments = 0;
  size_t start = 0;
  while (true) {
    size_t end = rest.find('/', start);
    std::string_view segment =
        rest.substr(start, end == std::string_view::npos ? end : end - start);
    if (++segments > kMaxEntrySegments) return unsafe();
    // The empty segment also catches absolute names: "/etc" starts with one.
    if (segment.empty() || segment == "." || segment == "..") return unsafe();
    out /= std::string(segment);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

}  // namespace orvelle::backup
