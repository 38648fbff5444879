/*
 * Lists a vault's folders and files in a repeatable order and does the path arithmetic that goes
 * with it. The walk keeps an explicit stack instead of recursing, and the path helpers work on
 * whole components, so a shared text prefix is not mistaken for a shared folder.
 */
#include "import/vault_walk.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "vault/ignored_names.h"
#include "vault/paths.h"

namespace orvelle::imports {

namespace fs = std::filesystem;

namespace {

bool skipped(const fs::path& path, WalkSkip skip) {
  const std::string name = path.filename().native();
  if (name.empty() || name[0] == '.') return true;
  return skip == WalkSkip::IgnoredNames && vault::is_ignored_name(name);
}

}  // namespace

Result<std::vector<VaultEntry>> walk_vault(const fs::path& vault, WalkSkip skip) {
  std::vector<VaultEntry> out;
  // Pending entries, last to be visited first; a folder's children are pushed in reverse so
  // they come out in name order right after it.
  std::vector<VaultEntry> pending;
  auto list = [&](const fs::path& folder) -> Status {
    std::error_code ec;
    std::vector<VaultEntry> children;
    fs::directory_iterator it(folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
      const fs::path& path = it->path();
      if (skipped(path, skip)) continue;
      std::error_code kind_ec;
      fs::file_status status = it->symlink_status(kind_ec);
      // An entry whose type cannot be read is passed over, whereas a listing that breaks off sets
      // ec and fails the whole walk.
      if (kind_ec) continue;
      if (fs::is_directory(status)) {
        children.push_back({path, true});
      } else if (fs::is_regular_file(status)) {
        children.push_back({path, false});
      }
    }
    if (ec) return make_error(fmt::format("Scanning {}: {}", vault.string(), ec.message()));
    std::sort(children.begin(), children.end(), [](const VaultEntry& a, const VaultEntry& b) {
      return a.path.filename().native() > b.path.filename().native();
    });
    // With a folder a and a file b.md, b.md is pushed first and a is popped first; the contents of
    // a then land above b.md and come out before it.
    for (VaultEntry& child : children) pending.push_back(std::move(child));
    return {};
  };
  ORV_TRY(list(vault));
  while (!pending.empty()) {
    VaultEntry entry = std::move(pending.back());
    pending.pop_back();
    out.push_back(entry);
    if (entry.folder) ORV_TRY(list(entry.path));
  }
  return out;
}

Result<std::string> vault_relative_text(const fs::path& path, const fs::path& vault) {
  auto it = path.begin();
  for (const fs::path& part : vault) {
    // A trailing slash on the vault path yields an empty last component, which must not be
    // matched. With /data/v/ and /data/v/a/b.md the result is a/b.md; the vault itself gives an
    // empty text.
    if (part.empty()) continue;
    if (it == path.end() || *it != part) {
      return make_error(fmt::format("Relativizing {}: prefix not found", path.string()));
    }
    ++it;
  }
  std::string text;
  for (; it != path.end(); ++it) {
    if (it->empty()) continue;
    if (!text.empty()) text += '/';
    text += it->string();
  }
  return text;
}

std::string relative_link_path(const fs::path& target, const fs::path& from) {
  std::vector<std::string> a;
  std::vector<std::string> b;
  for (const fs::path& part : target) {
    if (!part.empty()) a.push_back(part.string());
  }
  for (const fs::path& part : from) {
    if (!part.empty()) b.push_back(part.string());
  }
  // For target /v/img/p.png and from /v/notes/sub, the root and v are common, so two components of
  // from remain and the result is ../../img/p.png.
  size_t common = 0;
  while (common < a.size() && common < b.size() && a[common] == b[common]) ++common;
  std::string out;
  for (size_t i = common; i < b.size(); ++i) out += out.empty() ? ".." : "/..";
  for (size_t i = common; i < a.size(); ++i) {
    if (!out.empty()) out += '/';
    out += a[i];
  }
  return out;
}

bool is_note_file(const fs::path& path) {
  return vault::has_note_extension(path);
}

}  // namespace orvelle::imports
