/*
 * Builds the notebook tree from directory listings and creates new notebook folders; note files
 * are counted by name and not opened. get_notebooks picks the top-level names, then build_nodes
 * and build_notebook_node call each other down the tree, one parallel loop per level of
 * sub-folders. create_notebook checks the place and the name before it makes the folder, and
 * returns a node built the same way as those in the tree.
 */
#include "vault/notebooks.h"

#include <sys/stat.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cerrno>

#include "base/fs.h"
#include "base/utf8.h"
#include "vault/dir_listing.h"
#include "vault/ignored_names.h"
#include "vault/natural_order.h"
#include "vault/note_rows.h"
#include "vault/paths.h"

namespace orvelle::vault {
namespace {

// Compared exactly, and only among the top-level names, so "Work/Daily" and a top-level "daily"
// are shown.
constexpr std::string_view kDailyFolder = "Daily";

bool is_note_entry(const DirEntry& entry) {
  return entry.kind != EntryKind::Directory && entry.kind != EntryKind::Symlink &&
         has_note_extension(entry.name);
}

// The sort is stable, so names that natural_compare holds equal keep the order of the listing.
void sort_natural(std::vector<std::string>& names) {
  std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return natural_compare(a, b) < 0;
  });
}

records::NotebookNode node_for(const std::filesystem::path& folder,
                               const std::filesystem::path& vault) {
  records::NotebookNode node;
  node.name = path_text(folder.filename());
  node.path = path_text(folder);
  node.relative_path = relative_path_text(folder, vault);
  return node;
}

// Declared ahead because build_nodes and this function call each other.
records::NotebookNode build_notebook_node(const std::filesystem::path& folder,
                                          const std::filesystem::path& vault);

std::vector<records::NotebookNode> build_nodes(const std::filesystem::path& parent,
                                               std::vector<std::string> names,
                                               const std::filesystem::path& vault) {
  sort_natural(names);
  std::vector<records::NotebookNode> nodes(names.size());
  // All slots exist before the loop starts and each task writes only its own nodes[i]. That needs
  // no lock, and the result keeps the sorted order whichever task ends first.
  tbb::parallel_for(size_t{0}, names.size(),
                    [&](size_t i) { nodes[i] = build_notebook_node(parent / names[i], vault); });
  return nodes;
}

records::NotebookNode build_notebook_node(const std::filesystem::path& folder,
                                          const std::filesystem::path& vault) {
  records::NotebookNode node = node_for(folder, vault);
  auto entries = list_directory(folder);
  // A folder that cannot be listed still gets its node, with no children and no notes counted.
  if (!entries.ok()) return node;
  std::vector<std::string> children;
  for (const DirEntry& entry : *entries) {
    // Links are left out before anything else, so a link back to a parent folder cannot make the
    // recursion endless.
    if (entry.kind == EntryKind::Symlink) continue;
    // A name that is not UTF-8 could not be named back by any command (see walk_vault_notes).
    if (!base::is_valid_utf8(entry.name)) continue;
    if (entry.kind == EntryKind::Directory) {
      // note_count covers the notes directly in this folder; those of sub-folders are counted in
      // their own nodes and not added up here.
      if (!is_ignored_name(entry.name)) children.push_back(entry.name);
    } else if (has_note_extension(entry.name)) {
      ++node.note_count;
    }
  }
  node.children = build_nodes(folder, std::move(children), vault);
  return node;
}

// True for "C:" and "c:notes", false for "1:1", whose first character is not a letter.
bool has_drive_prefix(std::string_view name) {
  return name.size() >= 2 && name[1] == ':' &&
         ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
}

}  // namespace

Result<std::vector<records::NotebookNode>> get_notebooks(const std::filesystem::path& vault) {
  struct stat st {};
  if (::stat(vault.c_str(), &st) != 0) return make_error("Vault path does not exist");
  auto entries = list_directory(vault);
  // A missing vault is an error, but one that exists and cannot be listed gives an empty tree.
  // count_root_notes reports that second case as an error instead.
  if (!entries.ok()) return std::vector<records::NotebookNode>{};
  std::vector<std::string> names;
  for (const DirEntry& entry : *entries) {
    if (entry.kind == EntryKind::Directory && !is_ignored_name(entry.name) &&
        entry.name != kDailyFolder && base::is_valid_utf8(entry.name)) {
      names.push_back(entry.name);
    }
  }
  return build_nodes(vault, std::move(names), vault);
}

Result<uint64_t> count_root_notes(const std::filesystem::path& vault) {
  struct stat st {};
  if (::stat(vault.c_str(), &st) != 0) return make_error("Vault path does not exist");
  ORV_ASSIGN(std::vector<DirEntry> entries, list_directory(vault));
  return static_cast<uint64_t>(std::count_if(entries.begin(), entries.end(), is_note_entry));
}

Result<std::string> validate_notebook_name(std::string_view name) {
  // Trimming serves only the blank test: "  " is refused, while " Work " passes and is returned
  // with its spaces. A NUL is refused because the path handed to the system as a C string would
  // end there.
  const bool plain = !base::trim_whitespace(name).empty() && name != "." && name != ".." &&
                     name.find('/') == std::string_view::npos &&
                     name.find('\\') == std::string_view::npos &&
                     name.find('\0') == std::string_view::npos && !has_drive_prefix(name);
  if (!plain) return make_error("Name must not contain path separators");
  return std::string(name);
}

Result<records::NotebookNode> create_notebook(const std::filesystem::path& vault,
                                              const std::optional<std::string>& parent_relative,
                                              std::string_view name) {
  // Without a parent the new folder goes directly into the vault, and resolve_vault_directory is
  // asked about the target in both cases.
  std::filesystem::path target = vault;
  if (parent_relative) {
    ORV_ASSIGN(std::string relative, ensure_safe_relative_path(*parent_relative));
    target = vault / relative;
  }
  ORV_TRY(resolve_vault_directory(vault, target));
  ORV_TRY(validate_notebook_name(name));
  const std::filesystem::path folder = target / std::string(name);
  struct stat st {};
  // Anything of that name counts as taken, a plain file too. stat follows links, so a link whose
  // target is missing passes this check and is refused by mkdir with EEXIST.
  if (::stat(folder.c_str(), &st) == 0) return make_error("Notebook already exists");
  // mkdir itself refuses a name that appeared since the check, so nothing is ever replaced.
  if (::mkdir(folder.c_str(), 0777) != 0) {
    if (errno == EEXIST) return make_error("Notebook already exists");
    return make_error(base::system_error_text(errno));
  }
  records::NotebookNode node = node_for(folder, vault);
  // node_for takes the name through path_text, which replaces ill-formed UTF-8; the caller gets
  // back the name it gave.
  node.name = std::string(name);
  return node;
}

}  // namespace orvelle::vault
