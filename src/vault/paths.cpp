/*
 * Checks paths, derives file names from titles, and writes notes. The `resolve_` and `validate_`
 * functions canonicalize both the folder and the item, compare them component by component, and
 * return the item as the caller spelled it. Canonical forms need an existing path, so these checks
 * fail for something still to be created; `ensure_safe_relative_path` judges a path by its text
 * alone. `write_atomic` is the one function here that changes a file, and it also drops the note's
 * row from the catalogue.
 */
#include "vault/paths.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>

#include "base/fs.h"
#include "base/utf8.h"
#include "vault/dir_listing.h"
#include "vault/note_list_cache.h"

namespace orvelle::vault {
namespace {

constexpr std::string_view kOutsideVault = "Path must stay inside the active vault";
constexpr std::string_view kUnsafeRelative = "Path must be a safe vault-relative path";

bool has_drive_prefix(std::string_view component) {
  return component.size() >= 2 && component[1] == ':' &&
         ((component[0] >= 'A' && component[0] <= 'Z') ||
          (component[0] >= 'a' && component[0] <= 'z'));
}

}  // namespace

std::filesystem::path hidden_folder(const std::filesystem::path& vault) {
  return vault / kHiddenFolderName;
}

std::filesystem::path trash_folder(const std::filesystem::path& vault) {
  return hidden_folder(vault) / "trash";
}

// ".md" has its dot at position 0 and so no extension; "a.b.md" counts, "a.MD" does not.
bool has_note_extension(const std::filesystem::path& path) {
  const std::string name = path.filename().native();
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  return std::string_view(name).substr(dot + 1) == "md";
}

// Comparing whole components keeps "/vault2" out of "/vault", which a plain string prefix would
// let in. A path counts as inside itself, so callers that refuse the root test for equality
// separately.
bool lies_inside(const std::filesystem::path& inside, const std::filesystem::path& root) {
  auto it = inside.begin();
  for (const auto& part : root) {
    // A trailing separator leaves an empty last component that every path shares.
    if (part.empty()) continue;
    if (it == inside.end() || *it != part) return false;
    ++it;
  }
  return true;
}

Result<std::filesystem::path> canonicalize_labeled(const std::filesystem::path& path,
                                                   std::string_view label) {
  std::error_code ec;
  std::filesystem::path canonical = std::filesystem::canonical(path, ec);
  if (ec) return make_error(fmt::format("Invalid {}: {}", label, ec.message()));
  return canonical;
}

Result<std::filesystem::path> resolve_vault_item(const std::filesystem::path& vault,
                                                 const std::filesystem::path& item,
                                                 VaultRoot root) {
  ORV_ASSIGN(std::filesystem::path canonical_vault, canonicalize_labeled(vault, "vault path"));
  ORV_ASSIGN(std::filesystem::path canonical_item, canonicalize_labeled(item, "vault item path"));
  // For a vault "/v", the item "/v/a/../.orvelle/x" becomes "/v/.orvelle/x" and is refused, though
  // its spelling starts outside the hidden folder.
  if (!lies_inside(canonical_item, canonical_vault) ||
      lies_inside(canonical_item, canonical_vault / kHiddenFolderName) ||
      (root == VaultRoot::Refused && canonical_item == canonical_vault)) {
    return make_error(std::string(kOutsideVault));
  }
  return item;
}

Result<std::filesystem::path> validate_note_path(const std::filesystem::path& vault,
                                                 const std::filesystem::path& note) {
  ORV_TRY(resolve_vault_item(vault, note, VaultRoot::Refused));
  if (!has_note_extension(note) || !is_regular_file_followed(note)) {
    return make_error("Note path must point to a Markdown file");
  }
  return note;
}

Result<std::filesystem::path> validate_notebook_path(const std::filesystem::path& vault,
                                                     const std::filesystem::path& notebook) {
  ORV_TRY(resolve_vault_item(vault, notebook, VaultRoot::Refused));
  if (!is_directory_followed(notebook)) {
    return make_error("Notebook path must point to a directory");
  }
  return notebook;
}

Result<std::filesystem::path> resolve_vault_directory(const std::filesystem::path& vault,
                                                      const std::filesystem::path& folder) {
  ORV_TRY(resolve_vault_item(vault, folder, VaultRoot::Allowed));
  if (!is_directory_followed(folder)) {
    return make_error("Vault destination is not a directory");
  }
  return folder;
}

Result<std::filesystem::path> resolve_trash_item(const std::filesystem::path& vault,
                                                 const std::filesystem::path& item) {
  // The trash folder must exist already, or this fails with "Invalid trash path".
  ORV_ASSIGN(std::filesystem::path canonical_trash,
             canonicalize_labeled(trash_folder(vault), "trash path"));
  ORV_ASSIGN(std::filesystem::path canonical_item, canonicalize_labeled(item, "trash item path"));
  if (!lies_inside(canonical_item, canonical_trash) || canonical_item == canonical_trash) {
    return make_error("Path must be an item inside the active vault trash");
  }
  return item;
}

Result<std::string> ensure_safe_relative_path(std::string_view path) {
  // Only "/" separates: "\" is an ordinary character of a name here.
  if (path.empty() || path.front() == '/' || path.find('\0') != std::string_view::npos) {
    return make_error(std::string(kUnsafeRelative));
  }
  size_t start = 0;
  bool first = true;
  // The `<=` lets a trailing "/" produce one last empty component, which passes, as do "." and
  // doubled separators. A drive prefix counts only at the front: "C:a/b" is refused, "a/C:b" is
  // not.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view component = path.substr(start, end - start);
    if (component == ".." || (first && has_drive_prefix(component))) {
      return make_error(std::string(kUnsafeRelative));
    }
    first = false;
    start = end + 1;
  }
  return std::string(path);
}

// The replaced characters are all ASCII and never occur inside a multi-byte UTF-8 sequence, so
// working byte by byte leaves other letters whole. The swap is one for one: "a/b?" gives "a-b-".
std::string sanitize_title(std::string_view title) {
  std::string out(title);
  for (char& c : out) {
    switch (c) {
      case '"':
      case '*':
      case '/':
      case ':':
      case '<':
      case '>':
      case '?':
      case '\\':
      case '|':
        c = '-';
        break;
      default:
        break;
    }
  }
  return std::string(base::trim_whitespace(out));
}

std::string note_file_stem(std::string_view title) {
  std::string stem = sanitize_title(title);
  if (stem.empty()) return "Untitled";
  // Trimming came first, so " .plan" is seen here as ".plan" and becomes "-plan".
  if (stem.front() == '.') stem.front() = '-';
  return stem;
}

std::filesystem::path note_link_target(const std::filesystem::path& vault,
                                       const std::filesystem::path& note) {
  struct stat st {};
  // `lstat` looks at the last component itself, so a plain note reached through a linked folder
  // comes back unchanged.
  if (::lstat(note.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return note;
  std::error_code ec;
  const std::filesystem::path target = std::filesystem::canonical(note, ec);
  if (ec) return note;
  const std::filesystem::path canonical_vault = std::filesystem::canonical(vault, ec);
  if (ec || !lies_inside(target, canonical_vault)) return note;
  // Rebuilding on `vault` keeps the caller's spelling: with "/home/v" a link to "/data/v", the
  // target "/data/v/a/b.md" comes back as "/home/v/a/b.md".
  return vault / target.lexically_relative(canonical_vault);
}

// Replacing a file by rename asks for write permission on its folder, not on the file, so the mode
// bits are tested explicitly. One write bit, for owner, group or others, is enough to pass.
Status check_writable_note(const std::filesystem::path& target) {
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0) {
    if (errno != ENOENT) return make_error(base::system_error_text(errno));
  } else if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
    return make_error("File is read-only");
  }
  return {};
}

Status write_atomic(const std::filesystem::path& target, std::string_view bytes) {
  ORV_TRY(check_writable_note(target));
  // The status is held, not returned at once, so the catalogue row is dropped after a failed write
  // too.
  Status written = base::atomic_write(target, bytes, "save");
  // Its stamp changes too; dropping the row also covers a rewrite within one clock step.
  note_catalogue().forget({target});
  return written;
}

}  // namespace orvelle::vault
