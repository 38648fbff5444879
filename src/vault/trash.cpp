#include "vault/trash.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/fs.h"
#include "base/utf8.h"
#include "base/uuid.h"
#include "vault/dir_listing.h"
#include "vault/fault_injection.h"
#include "vault/item_move.h"
#include "vault/note_list.h"
#include "vault/note_rows.h"
#include "vault/paths.h"

namespace orvelle::vault {
namespace {

// Entry names carry a fresh identifier each time, so a clash is near impossible; a file system
// that keeps answering "exists" must still not keep the write lock for ever.
constexpr int kMaxNameDraws = 64;

constexpr std::string_view kSidecarSuffix = ".meta";

// The longest file name the file systems we run on take.
constexpr size_t kMaxNameBytes = 255;
// "{17 digits}_{uuid}_" in front of the item's own name.
constexpr size_t kEntryPrefixBytes = 55;
// An entry name without the item's name: the folder that holds a note whose name is too long
// to carry the prefix.
constexpr size_t kBareEntryBytes = kEntryPrefixBytes - 1;

bool all_digits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string utc_timestamp_17(base::Instant now) {
  int64_t days = now.seconds / 86400;
  int64_t rest = now.seconds % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  const base::CivilDate date = base::civil_from_days(days);
  return fmt::format("{:04}{:02}{:02}{:02}{:02}{:02}{:03}", date.year, date.month, date.day,
                     rest / 3600, (rest / 60) % 60, rest % 60, now.nanos / 1000000);
}

// "a/b/" names the item "a/b".
std::filesystem::path without_trailing_separator(const std::filesystem::path& path) {
  if (!path.has_filename() && path.has_parent_path() && path != path.root_path()) {
    return path.parent_path();
  }
  return path;
}

std::filesystem::path sidecar_of(const std::filesystem::path& entry) {
  return entry.parent_path() / (entry.filename().native() + std::string(kSidecarSuffix));
}

// True for "{17 digits}_{uuid}" alone: a folder in the trash that holds one note under the
// note's own name.
bool is_bare_entry_name(std::string_view name) {
  return name.size() == kBareEntryBytes && all_digits(name.substr(0, 17)) && name[17] == '_' &&
         base::is_uuid(name.substr(18));
}

bool holds_whole_name(const std::filesystem::path& trashed, const std::filesystem::path& vault) {
  const std::filesystem::path parent = trashed.parent_path();
  return parent.parent_path() == trash_folder(vault) &&
         is_bare_entry_name(parent.filename().native());
}

// The longest start of `name` of at most `bytes` bytes that does not split a character.
std::string_view cut_at_character(std::string_view name, size_t bytes) {
  if (name.size() <= bytes) return name;
  size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
  return name.substr(0, end);
}

// Whether a notebook's entry name may hold only the start of its own name.
bool was_cut(std::string_view entry_name) {
  return entry_name.size() + kSidecarSuffix.size() + 3 > kMaxNameBytes;
}

// Names that cannot travel to the interface as text are not listed: no command could name
// them back.
bool is_listable_name(std::string_view name) {
  return base::is_valid_utf8(name);
}

Status move_into_trash(const std::filesystem::path& item, const std::filesystem::path& entry) {
  if (auto fault = injected_fault(FaultSite::TrashMove)) return *fault;
  return base::rename_no_replace(item, entry);
}

Status ensure_trash_folder(const std::filesystem::path& vault) {
  std::error_code ec;
  std::filesystem::create_directories(trash_folder(vault), ec);
  if (ec) return make_error(ec.message());
  return {};
}

uint64_t count_notes_below(const std::filesystem::path& folder) {
  auto entries = list_directory(folder);
  if (!entries.ok()) return 0;
  uint64_t count = 0;
  for (const DirEntry& entry : *entries) {
    const std::filesystem::path path = folder / entry.name;
    if (entry.kind == EntryKind::Directory) {
      count += count_notes_below(path);
    } else if (entry.kind == EntryKind::File && has_note_extension(path)) {
      ++count;
    }
  }
  return count;
}

// The notebook's own name: a name cut to fit the trash entry is taken whole from the sidecar,
// whose path ends in it.
std::string trashed_notebook_name(const std::filesystem::path& folder) {
  const std::string entry = folder.filename().native();  // `own` views into it
  const std::string_view own = trashed_item_name(entry);
  Result<std::string> origin = was_cut(entry)
                                   ? read_utf8_file(sidecar_of(folder))
                                   : Result<std::string>(make_error("not cut"));
  if (origin.ok()) {
    std::string_view text = *origin;
    const size_t slash = text.rfind('/');
    std::string_view last = slash == std::string_view::npos ? text : text.substr(slash + 1);
    if (last.size() > own.size() && last.starts_with(own)) return std::string(last);
  }
  return path_text(std::string(own));
}

records::TrashNotebookItem trashed_notebook_row(const std::filesystem::path& folder) {
  records::TrashNotebookItem row;
  row.name = trashed_notebook_name(folder);
  row.path = path_text(folder);
  row.note_count = count_notes_below(folder);
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0) {
    row.modified = base::Instant{st.st_mtim.tv_sec, static_cast<uint32_t>(st.st_mtim.tv_nsec)};
  } else {
    row.modified = base::now();
  }
  return row;
}

// The components of a safe relative path that name something ("" and "." dropped).
std::vector<std::string> plain_components(std::string_view relative) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= relative.size()) {
    size_t end = relative.find('/', start);
    if (end == std::string_view::npos) end = relative.size();
    std::string_view part = relative.substr(start, end - start);
    if (!part.empty() && part != ".") out.emplace_back(part);
    start = end + 1;
  }
  return out;
}

constexpr std::string_view kOutsideVault = "Path must stay inside the active vault";

// `name` may be the start of the last component only, when the entry name had to be cut.
bool last_component_is(std::string_view relative, std::string_view name, bool cut) {
  const std::vector<std::string> components = plain_components(relative);
  if (components.empty()) return false;
  return cut ? components.back().starts_with(name) : components.back() == name;
}

// A sidecar's path ends in the trashed folder's own name. One written on Windows separates
// folders with "\", which here may as well stand inside a name (AC\DC): the text is taken as
// written only when it ends in that name, and otherwise "\" separates as it always did.
std::string sidecar_relative_path(std::string text, std::string_view folder_name, bool cut) {
  if (last_component_is(text, folder_name, cut)) return text;
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

}  // namespace

std::string trash_entry_name(std::string_view name, base::Instant now) {
  return fmt::format("{}_{}_{}", utc_timestamp_17(now), base::uuid_v4(), name);
}

std::string bare_trash_entry_name(base::Instant now) {
  return fmt::format("{}_{}", utc_timestamp_17(now), base::uuid_v4());
}

std::string_view trashed_item_name(std::string_view entry_name) {
  if (entry_name.size() > 18 && all_digits(entry_name.substr(0, 17)) && entry_name[17] == '_') {
    std::string_view rest = entry_name.substr(18);
    if (rest.size() > 37 && rest[36] == '_' && base::is_uuid(rest.substr(0, 36))) {
      return entry_name.substr(55);
    }
    return rest;
  }
  if (entry_name.size() >= 16 && all_digits(entry_name.substr(0, 14)) && entry_name[14] == '_') {
    return entry_name.substr(15);
  }
  return entry_name;
}

Status delete_note(const std::filesystem::path& vault, const std::filesystem::path& given) {
  ORV_TRY(validate_note_path(vault, given));
  const std::filesystem::path note = note_link_target(vault, given);
  ORV_TRY(ensure_trash_folder(vault));
  // The real bytes of the name: a name that is not UTF-8 comes back as it was.
  const std::string name = note.filename().native();
  // A name too long to carry the entry's prefix keeps its whole self inside a folder that
  // carries the prefix alone.
  const bool wrapped = kEntryPrefixBytes + name.size() > kMaxNameBytes;
  for (int attempt = 1;; ++attempt) {
    const bool last_attempt = attempt >= kMaxNameDraws;
    if (!wrapped) {
      const std::filesystem::path entry = trash_folder(vault) / trash_entry_name(name, base::now());
      Status moved = move_into_trash(note, entry);
      if (moved.ok() || !is_already_exists(moved.error()) || last_attempt) return moved;
      continue;
    }
    const std::filesystem::path holder = trash_folder(vault) / bare_trash_entry_name(base::now());
    if (::mkdir(holder.c_str(), 0777) != 0) {
      if (errno == EEXIST && !last_attempt) continue;
      return make_error(base::system_error_text(errno));
    }
    Status moved = move_into_trash(note, holder / name);
    if (moved.ok()) return {};
    ::rmdir(holder.c_str());
    return moved;
  }
}

Status delete_notebook(const std::filesystem::path& vault, const std::filesystem::path& notebook) {
  ORV_TRY(validate_notebook_path(vault, notebook));
  ORV_TRY(ensure_trash_folder(vault));
  const std::filesystem::path folder = without_trailing_separator(notebook);
  // A name too long for the prefix and the sidecar's suffix is cut in the entry name; the
  // sidecar, whose path ends in the whole name, gives it back.
  const std::string name(cut_at_character(
      folder.filename().native(), kMaxNameBytes - kEntryPrefixBytes - kSidecarSuffix.size()));
  const std::string origin = relative_path_text(folder, vault);
  for (int attempt = 1;; ++attempt) {
    const bool last_attempt = attempt >= kMaxNameDraws;
    const std::filesystem::path entry = trash_folder(vault) / trash_entry_name(name, base::now());
    const std::filesystem::path sidecar = sidecar_of(entry);
    // The sidecar goes first: a folder in the trash without it would come back in the wrong
    // place.
    Status created = base::create_exclusive(sidecar, origin);
    if (!created.ok()) {
      if (is_already_exists(created.error()) && !last_attempt) continue;
      return created;
    }
    Status moved = move_into_trash(folder, entry);
    if (moved.ok()) return {};
    std::error_code ec;
    std::filesystem::remove(sidecar, ec);
    if (!is_already_exists(moved.error()) || last_attempt) return moved;
  }
}

Result<records::TrashListing> get_trash(const std::filesystem::path& vault) {
  const std::filesystem::path trash = trash_folder(vault);
  records::TrashListing listing;
  struct stat st {};
  if (::stat(trash.c_str(), &st) != 0) return listing;
  ORV_ASSIGN(std::vector<DirEntry> entries, list_directory(trash));
  const auto add_note = [&](const std::filesystem::path& path) {
    Result<records::NoteListItem> row = note_list_item_for_path(path, vault);
    if (row.ok()) listing.notes.push_back(std::move(row).value());
  };
  for (const DirEntry& entry : entries) {
    if (!is_listable_name(entry.name)) continue;
    const std::filesystem::path path = trash / entry.name;
    if (has_note_extension(path) && is_regular_file_followed(path)) {
      add_note(path);
    } else if (entry.kind == EntryKind::Directory && is_bare_entry_name(entry.name)) {
      // A note with a long name, inside the folder that carries its entry name.
      auto inside = list_directory(path);
      if (!inside.ok()) continue;
      for (const DirEntry& held : *inside) {
        const std::filesystem::path note = path / held.name;
        if (is_listable_name(held.name) && has_note_extension(note) &&
            is_regular_file_followed(note)) {
          add_note(note);
        }
      }
    } else if (entry.kind == EntryKind::Directory) {
      listing.notebooks.push_back(trashed_notebook_row(path));
    }
  }
  sort_notes_newest_first(listing.notes);
  std::stable_sort(listing.notebooks.begin(), listing.notebooks.end(),
                   [](const auto& a, const auto& b) { return a.modified > b.modified; });
  return listing;
}

Result<std::string> restore_note(const std::filesystem::path& vault,
                                 const std::filesystem::path& trashed,
                                 const std::optional<std::filesystem::path>& destination) {
  ORV_TRY(resolve_trash_item(vault, trashed));
  if (!is_regular_file_followed(trashed)) return make_error("Trashed note does not exist");
  const std::filesystem::path folder = destination.value_or(vault);
  ORV_TRY(resolve_vault_directory(vault, folder));
  const std::string own_name = holds_whole_name(trashed, vault)
                                   ? trashed.filename().native()
                                   : std::string(trashed_item_name(trashed.filename().native()));
  const std::filesystem::path target = folder / own_name;
  ORV_TRY(move_vault_item(trashed, target));
  remove_emptied_trash_folder(vault, trashed.parent_path());
  return path_text(target);
}

Result<std::string> restore_notebook(const std::filesystem::path& vault,
                                     const std::filesystem::path& trashed) {
  ORV_TRY(resolve_trash_item(vault, trashed));
  if (!is_directory_followed(trashed)) return make_error("Trashed notebook does not exist");
  const std::filesystem::path item = without_trailing_separator(trashed);
  const std::filesystem::path sidecar = sidecar_of(item);

  const std::string entry_name = item.filename().native();
  const std::string folder_name(trashed_item_name(entry_name));
  const bool cut = was_cut(entry_name);
  std::string relative;
  struct stat st {};
  if (::lstat(sidecar.c_str(), &st) != 0 && errno == ENOENT) {
    relative = folder_name;
  } else {
    ORV_ASSIGN(std::string text, read_utf8_file(sidecar));
    relative = sidecar_relative_path(std::move(text), folder_name, cut);
  }
  ORV_TRY(ensure_safe_relative_path(relative));
  const std::vector<std::string> components = plain_components(relative);
  if (components.empty()) return make_error("Path must be a safe vault-relative path");
  if (components.front() == kHiddenFolderName) return make_error(std::string(kOutsideVault));
  ORV_ASSIGN(std::filesystem::path canonical_vault, canonicalize_labeled(vault, "vault path"));

  std::filesystem::path current = vault;
  for (size_t i = 0; i + 1 < components.size(); ++i) {
    current /= components[i];
    struct stat info {};
    if (::stat(current.c_str(), &info) != 0) {
      if (::mkdir(current.c_str(), 0777) != 0) return make_error(base::system_error_text(errno));
      continue;
    }
    ORV_ASSIGN(std::filesystem::path canonical,
               canonicalize_labeled(current, "notebook destination"));
    if (!lies_inside(canonical, canonical_vault) ||
        lies_inside(canonical, canonical_vault / kHiddenFolderName)) {
      return make_error(std::string(kOutsideVault));
    }
    if (!S_ISDIR(info.st_mode)) return make_error("Notebook destination parent is not a directory");
  }
  const std::filesystem::path target = current / components.back();
  if (!target.has_parent_path()) return make_error("Notebook has no parent directory");
  ORV_TRY(resolve_vault_directory(vault, target.parent_path()));
  ORV_TRY(move_vault_item(item, target));
  std::error_code ec;
  std::filesystem::remove(sidecar, ec);
  return path_text(target);
}

Status permanent_delete(const std::filesystem::path& vault, const std::filesystem::path& trashed) {
  ORV_TRY(resolve_trash_item(vault, trashed));
  const std::filesystem::path item = without_trailing_separator(trashed);
  std::error_code ec;
  if (std::filesystem::symlink_status(item, ec).type() == std::filesystem::file_type::directory) {
    std::filesystem::remove_all(item, ec);
    if (ec) return make_error(ec.message());
    std::filesystem::remove(sidecar_of(item), ec);
  } else {
    std::filesystem::remove(item, ec);
    if (ec) return make_error(ec.message());
  }
  remove_emptied_trash_folder(vault, item.parent_path());
  return {};
}

Status empty_trash(const std::filesystem::path& vault) {
  const std::filesystem::path trash = trash_folder(vault);
  struct stat st {};
  if (::stat(trash.c_str(), &st) != 0) return {};
  std::error_code ec;
  std::filesystem::remove_all(trash, ec);
  if (ec) return make_error(ec.message());
  return ensure_trash_folder(vault);
}

void remove_emptied_trash_folder(const std::filesystem::path& vault,
                                 const std::optional<std::filesystem::path>& folder) {
  if (!folder) return;
  const std::filesystem::path trash = trash_folder(vault);
  const std::filesystem::path candidate = without_trailing_separator(*folder);
  if (candidate == trash || !lies_inside(candidate, trash)) return;
  auto entries = list_directory(candidate);
  if (!entries.ok() || !entries->empty()) return;
  std::error_code ec;
  std::filesystem::remove(candidate, ec);
}

}  // namespace orvelle::vault
