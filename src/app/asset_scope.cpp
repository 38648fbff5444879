#include "app/asset_scope.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "app/app_state.h"
#include "platform/file_drops.h"
#include "platform/file_scope.h"

namespace orvelle::app {

namespace fs = std::filesystem;

namespace {

using platform::FileScope;

bool lies_below(const fs::path& inside, const fs::path& root) {
  auto a = inside.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++a) {
    if (a == inside.end() || *a != *r) return false;
  }
  return true;
}

}  // namespace

Status allow_vault_asset_scope(const std::string& vault_path) {
  std::error_code ec;
  fs::path canonical = fs::canonical(vault_path, ec);
  if (ec) {
    return make_error(
        fmt::format("Failed to resolve vault asset path '{}': {}", vault_path, ec.message()));
  }
  FileScope::assets().allow_directory(canonical, FileScope::Depth::Recursive);
  FileScope::assets().allow_directory(canonical / ".orvelle", FileScope::Depth::Recursive);
  return {};
}

Result<fs::path> external_note_dirs(const AppState* state, const fs::path& note) {
  std::error_code ec;
  fs::path canonical_note = fs::canonical(note, ec);
  if (ec) return make_error(ec.message());
  std::vector<std::string> candidates;
  if (state != nullptr) {
    ORV_ASSIGN(auto config, state->config.lock());
    std::vector<std::string> saved;
    for (const records::VaultConfig& entry : config->vaults) saved.push_back(entry.path);
    std::stable_sort(saved.begin(), saved.end(), [](const std::string& a, const std::string& b) {
      return a.size() > b.size();
    });
    if (config->active_vault) candidates.push_back(*config->active_vault);
    candidates.insert(candidates.end(), saved.begin(), saved.end());
  }
  for (const std::string& candidate : candidates) {
    fs::path root = fs::canonical(candidate, ec);
    if (ec) continue;
    if (lies_below(canonical_note, root)) return root;
  }
  if (!canonical_note.has_parent_path() || canonical_note.parent_path() == canonical_note) {
    return make_error("External note has no parent directory");
  }
  return canonical_note.parent_path();
}

Status allow_external_note_scope(const AppState* state, const std::string& note_path) {
  std::error_code ec;
  fs::path canonical = fs::canonical(note_path, ec);
  if (ec) {
    return make_error(
        fmt::format("Failed to resolve external note path '{}': {}", note_path, ec.message()));
  }
  if (!canonical.has_parent_path() || canonical.parent_path() == canonical) {
    return make_error("External note has no parent directory");
  }
  // The note itself, not the folder it lies in: a note opened from a downloads or home folder
  // must not make every file beside it loadable by the page.
  FileScope::assets().allow_file(canonical);
  ORV_ASSIGN(fs::path base, external_note_dirs(state, canonical));
  fs::path attachments = base / ".orvelle" / "attachments";
  fs::path resolved = fs::canonical(attachments, ec);
  if (ec) return {};
  // A link or a differently written name on the way would admit some other folder.
  if (resolved != attachments || !fs::is_directory(resolved, ec)) return {};
  FileScope::assets().allow_directory(attachments, FileScope::Depth::Recursive);
  FileScope::global().allow_directory(attachments, FileScope::Depth::Recursive);
  return {};
}

void admit_dropped_files(const std::vector<fs::path>& paths) { platform::admit_dropped_paths(paths); }

}  // namespace orvelle::app
