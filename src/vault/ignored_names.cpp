/*
 * Decides by name alone whether a vault entry is skipped. The path form reduces a path to its last
 * component and hands that to the name form.
 */
#include "vault/ignored_names.h"

#include <array>

#include "base/utf8.h"

namespace orvelle::vault {

bool is_ignored_name(std::string_view name) {
  static constexpr std::array<std::string_view, 6> kIgnored = {
      "_res", "assets", "_assets", "_resources", "_attachments", "node_modules"};
  if (name.empty()) return false;
  if (name[0] == '.') return true;
  for (std::string_view ignored : kIgnored) {
    if (name == ignored) return true;
  }
  return false;
}

bool is_ignored_entry_name(const std::filesystem::path& path) {
  // "a/b/" and "a/b/." still name "b"; ".." names no entry of its own.
  std::filesystem::path trimmed = path;
  // The root "/" is its own parent, so the loop also stops once no relative part is left; "."
  // shrinks to an empty path.
  while (!trimmed.empty() && (trimmed.filename().empty() || trimmed.filename() == ".") &&
         trimmed.has_relative_path()) {
    trimmed = trimmed.parent_path();
  }
  if (!trimmed.has_relative_path()) return false;
  const std::string name = trimmed.filename().native();
  if (name == ".." || !base::is_valid_utf8(name)) return false;
  return is_ignored_name(name);
}

}  // namespace orvelle::vault
