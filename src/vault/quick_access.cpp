#include "vault/quick_access.h"

#include <sys/stat.h>

#include <algorithm>

#include "records/json_read.h"
#include "records/json_write.h"
#include "vault/fault_injection.h"
#include "vault/note_head.h"
#include "vault/note_rows.h"
#include "vault/paths.h"

namespace orvelle::vault {
namespace {

// Entries written on Windows use "\"; both separators name the same note.
std::string with_forward_slashes(std::string_view entry) {
  std::string out(entry);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

}  // namespace

std::filesystem::path quick_access_file(const std::filesystem::path& vault) {
  return hidden_folder(vault) / "quick_access.json";
}

Result<std::vector<std::string>> read_quick_access(const std::filesystem::path& vault) {
  const std::filesystem::path file = quick_access_file(vault);
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return std::vector<std::string>{};
  ORV_ASSIGN(std::string text, read_utf8_file(file));
  return records::from_text<records::StringList>(text);
}

Status reorder_quick_access(const std::filesystem::path& vault,
                            const std::vector<std::string>& entries) {
  if (auto fault = injected_fault(FaultSite::QuickAccessWrite)) return *fault;
  return write_atomic(quick_access_file(vault), records::to_pretty(entries));
}

Status add_quick_access(const std::filesystem::path& vault, std::string_view entry) {
  ORV_TRY(ensure_safe_relative_path(with_forward_slashes(entry)));
  ORV_ASSIGN(std::vector<std::string> entries, read_quick_access(vault));
  if (std::find(entries.begin(), entries.end(), entry) != entries.end()) return {};
  entries.emplace_back(entry);
  return reorder_quick_access(vault, entries);
}

Status remove_quick_access(const std::filesystem::path& vault, std::string_view entry) {
  ORV_ASSIGN(std::vector<std::string> entries, read_quick_access(vault));
  std::erase(entries, entry);
  return reorder_quick_access(vault, entries);
}

Result<std::vector<records::NoteListItem>> get_quick_access(const std::filesystem::path& vault) {
  ORV_ASSIGN(std::vector<std::string> entries, read_quick_access(vault));
  std::vector<records::NoteListItem> rows;
  for (const std::string& entry : entries) {
    // The file may come from a sync or an import: an entry is read only when it names a note
    // inside the vault, so it can never show the start of an arbitrary file as a preview.
    const std::string relative = with_forward_slashes(entry);
    if (!ensure_safe_relative_path(relative).ok()) continue;
    const std::filesystem::path path = vault / relative;
    if (!validate_note_path(vault, path).ok()) continue;
    Result<std::string> head = read_note_head(path);
    if (!head.ok()) continue;
    rows.push_back(build_note_list_item(*head, path, vault));
  }
  return rows;
}

}  // namespace orvelle::vault
