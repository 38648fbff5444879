/*
 * Keeps sets of absolute path strings and answers whether a path is covered by them. Grants,
 * prohibitions and queries pass through the same normalization, so plain string comparison
 * decides. One mutex guards the sets, and a prohibition outweighs a grant whichever was made
 * first.
 */
#include "platform/file_scope.h"

namespace orvelle::platform {

namespace fs = std::filesystem;

// Works on the text, so the path need not exist: `/a/b/../c/` becomes `/a/c`.
std::string FileScope::normal(const fs::path& p) {
  std::error_code ec;
  fs::path absolute = fs::absolute(p, ec);
  if (ec) absolute = p;
  std::string text = absolute.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

void FileScope::allow_file(const fs::path& file) {
  std::lock_guard<std::mutex> lock(mutex_);
  files_.insert(normal(file));
}

void FileScope::allow_directory(const fs::path& folder, Depth depth) {
  std::lock_guard<std::mutex> lock(mutex_);
  (depth == Depth::Recursive ? recursive_folders_ : folders_).insert(normal(folder));
}

void FileScope::forbid(const fs::path& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  forbidden_.insert(normal(path));
}

bool FileScope::is_allowed(const fs::path& path) const {
  const std::string target = normal(path);
  std::lock_guard<std::mutex> lock(mutex_);
  auto under = [&](const std::string& root) {
    // The slash test keeps `/a/bc` from counting as below `/a/b`; the root `/` already ends in its
    // slash.
    return target.size() > root.size() && target.compare(0, root.size(), root) == 0 &&
           (root == "/" || target[root.size()] == '/');
  };
  for (const std::string& f : forbidden_) {
    if (target == f || under(f)) return false;
  }
  if (files_.count(target) != 0) return true;
  const std::string parent = fs::path(target).parent_path().string();
  if (folders_.count(parent) != 0) return true;
  for (const std::string& root : recursive_folders_) {
    if (target == root) return true;
    if (!under(root)) continue;
    // Every component below the granted folder must not begin with a dot.
    std::string_view rest(target);
    // For root `/a` and target `/a/b/.c` this leaves `b/.c`, whose second component rules the
    // grant out; a deeper root may still match.
    rest.remove_prefix(root == "/" ? 1 : root.size() + 1);
    bool dotted = false;
    size_t start = 0;
    while (start <= rest.size()) {
      size_t end = rest.find('/', start);
      if (end == std::string_view::npos) end = rest.size();
      if (end > start && rest[start] == '.') {
        dotted = true;
        break;
      }
      start = end + 1;
    }
    if (!dotted) return true;
  }
  return false;
}

FileScope& FileScope::global() {
  static FileScope scope;
  return scope;
}

FileScope& FileScope::assets() {
  static FileScope scope;
  return scope;
}

}  // namespace orvelle::platform
