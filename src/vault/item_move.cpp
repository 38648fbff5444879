/*
 * Moves a vault item by no-replace renames, picking between no action, one direct rename and a
 * detour through a temporary name. move_vault_item first asks whether both paths are one directory
 * entry, then whether they differ only in case, and otherwise renames directly. These tests run
 * before the rename and act on what the file system shows at that moment. A failed detour tries to
 * put the item back before it reports the error.
 */
#include "vault/item_move.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>

#include "base/fs.h"
#include "base/uuid.h"
#include "vault/dir_listing.h"
#include "vault/fault_injection.h"
#include "vault/note_rows.h"
#include "vault/unicode_text.h"

namespace orvelle::vault {
namespace {

// Temporary names are random; a file system that keeps answering "exists" must not keep the
// command (and the vault write lock) busy for ever.
constexpr int kMaxTemporaryDraws = 16;

bool same_inode(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A bare name such as "a.md" has an empty parent, which stat cannot look up, so "." takes its
// place.
std::filesystem::path folder_of(const std::filesystem::path& path) {
  std::filesystem::path parent = path.parent_path();
  return parent.empty() ? std::filesystem::path(".") : parent;
}

// stat follows symbolic links, so a folder and a link to it count as the same; a folder that
// cannot be read counts as different.
bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b) {
  struct stat first {
  }, second{};
  return ::stat(folder_of(a).c_str(), &first) == 0 && ::stat(folder_of(b).c_str(), &second) == 0 &&
         same_inode(first, second);
}

}  // namespace

bool is_same_entry(const std::filesystem::path& a, const std::filesystem::path& b) {
  return a.filename() == b.filename() && same_folder(a, b);
}

// The whole text must match, so an error wrapped in further words is not recognised.
bool is_already_exists(std::string_view error_text) {
  // base reports the system's text of the errno; the text of EEXIST is its kind.
  return error_text == base::system_error_text(EEXIST) ||
         error_text == base::system_error_text(ENOTEMPTY);
}

bool is_case_only_alias(const std::filesystem::path& source,
                        const std::filesystem::path& destination) {
  struct stat from {
  }, to{};
  // lstat compares a symbolic link as itself, not the file it points at.
  if (::lstat(source.c_str(), &from) != 0 || ::lstat(destination.c_str(), &to) != 0) return false;
  if (!same_inode(from, to) || !same_folder(source, destination)) return false;
  const std::string source_name = source.filename().native();
  const std::string destination_name = destination.filename().native();
  if (source_name == destination_name ||
      to_unicode_lower(source_name) != to_unicode_lower(destination_name)) {
    return false;
  }
  // The listing gives the stored spelling, which lstat hides. When "Note.md" becomes "note.md" and
  // only "Note.md" is listed, the two are one entry.
  auto entries = list_directory(folder_of(destination));
  if (!entries.ok()) return false;
  for (const DirEntry& entry : *entries) {
    if (entry.name == destination_name) return false;  // a second link, not the same name
  }
  return true;
}

Status move_through_temporary(const std::filesystem::path& source,
                              const std::filesystem::path& destination) {
  const std::filesystem::path parent = source.parent_path();
  if (parent.empty()) return make_error("Item has no parent directory");
  std::filesystem::path temporary;
  for (int attempt = 1;; ++attempt) {
    temporary = parent / (".orvelle-rename-" + base::uuid_v4());
    Status parked = base::rename_no_replace(source, temporary);
    if (parked.ok()) break;
    // Only a name collision is worth another draw. After any other error, or the sixteenth
    // collision, the item still has its old name.
    if (!is_already_exists(parked.error()) || attempt >= kMaxTemporaryDraws) return parked;
  }
  Status placed = base::rename_no_replace(temporary, destination);
  if (placed.ok()) return {};
  // An injected fault takes the place of the rollback, so the item stays under the temporary name.
  std::optional<Error> back_failure = injected_fault(FaultSite::ItemMove);
  if (!back_failure) {
    Status back = base::rename_no_replace(temporary, source);
    if (back.ok()) return placed;
    back_failure = back.take_error();
  }
  return make_error(fmt::format("{}; item remains at {}: {}", placed.error(), path_text(temporary),
                                back_failure->message));
}

Status move_vault_item(const std::filesystem::path& source,
                       const std::filesystem::path& destination) {
  if (source == destination) return {};
  if (auto fault = injected_fault(FaultSite::ItemMove)) return *fault;
  if (is_same_entry(source, destination)) {
    struct stat st {};
    // A missing source must not pass for a finished move: it falls through to the rename, which
    // reports the error.
    if (::lstat(source.c_str(), &st) == 0) return {};
  }
  if (is_case_only_alias(source, destination)) return move_through_temporary(source, destination);
  return base::rename_no_replace(source, destination);
}

}  // namespace orvelle::vault
