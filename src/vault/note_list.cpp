#include "vault/note_list.h"

#include <sys/stat.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <iterator>
#include <mutex>
#include <set>

#include "base/log.h"
#include "base/utf8.h"
#include "vault/dir_listing.h"
#include "vault/ignored_names.h"
#include "vault/note_head.h"
#include "vault/note_rows.h"
#include "vault/paths.h"

namespace orvelle::vault {
namespace {

// A name that is not UTF-8 reaches the interface only with U+FFFD in it, and no command could
// then name the entry again, so it is left out. Said once per entry and run.
bool is_listable_entry(const std::filesystem::path& path) {
  if (base::is_valid_utf8(path.filename().native())) return true;
  static std::mutex mutex;
  static std::set<std::string> reported;
  std::lock_guard<std::mutex> hold(mutex);
  if (reported.insert(path.native()).second) {
    base::logger("app_lib::vault::operations")
        ->warn("Left out of the note lists, its name is not valid UTF-8: {}", path_text(path));
  }
  return false;
}

// has_note_extension for the name of a folder entry.
bool is_note_name(std::string_view name) {
  const size_t dot = name.rfind('.');
  return dot != std::string_view::npos && dot != 0 && name.substr(dot + 1) == "md";
}

// The note files found by a walk and, when it was asked for, the stamp of each (read as the
// folder was listed), in the same order.
void walk_folder(const std::filesystem::path& folder, const std::filesystem::path& hidden,
                 bool stamped, NoteFiles& out) {
  auto entries = stamped ? list_directory(folder, is_note_name) : list_directory(folder);
  if (!entries.ok()) return;
  // Runs of notes and the sub-folders between them, in listing order. Sub-folders are walked
  // side by side, each into its own piece, and the pieces joined in order: the same list as a
  // walk one folder after the other.
  struct Piece {
    std::filesystem::path folder;  // empty for a run of notes
    NoteFiles notes;
  };
  std::vector<Piece> pieces;
  size_t folders = 0;
  auto add_note = [&pieces, stamped](std::filesystem::path path, std::optional<FileStamp> stamp) {
    if (pieces.empty() || !pieces.back().folder.empty()) pieces.emplace_back();
    pieces.back().notes.paths.push_back(std::move(path));
    if (stamped) pieces.back().notes.stamps.push_back(stamp);
  };
  // Only an entry of the hidden folder's name can be it: a folder inside it is never entered.
  // The checks read the entry's name; its path is made only for a note or a folder.
  const std::string hidden_name = hidden.filename().native();
  for (DirEntry& entry : *entries) {
    if (is_ignored_name(entry.name)) continue;
    const bool note_name = is_note_name(entry.name);
    if (entry.kind != EntryKind::Directory && !note_name) continue;
    std::filesystem::path path = folder / entry.name;
    if (entry.name == hidden_name && lies_inside(path, hidden)) continue;
    if (!base::is_valid_utf8(entry.name) && !is_listable_entry(path)) continue;
    switch (entry.kind) {
      case EntryKind::Directory:
        pieces.push_back(Piece{std::move(path), {}});
        ++folders;
        break;
      case EntryKind::File:
        add_note(std::move(path), entry.stamp);
        break;
      case EntryKind::Symlink:  // its note, when inside the vault, is listed at its own place
      case EntryKind::Other:
        break;
    }
  }
  auto walk_piece = [&](Piece& piece) {
    if (!piece.folder.empty()) walk_folder(piece.folder, hidden, stamped, piece.notes);
  };
  if (folders > 1) {
    tbb::parallel_for(size_t{0}, pieces.size(), [&](size_t i) { walk_piece(pieces[i]); });
  } else {
    for (Piece& piece : pieces) walk_piece(piece);
  }
  // Room for every piece at once: grown piece by piece, the two lists of a vault's 100,000 notes
  // moved through doubling copies and kept up to twice the room they need while a fill holds them.
  size_t total = out.paths.size();
  for (const Piece& piece : pieces) total += piece.notes.paths.size();
  out.paths.reserve(total);
  if (stamped) out.stamps.reserve(total);
  for (Piece& piece : pieces) {
    out.paths.insert(out.paths.end(), std::make_move_iterator(piece.notes.paths.begin()),
                     std::make_move_iterator(piece.notes.paths.end()));
    out.stamps.insert(out.stamps.end(), piece.notes.stamps.begin(), piece.notes.stamps.end());
    piece.notes = NoteFiles{};  // its room goes before the next piece's is copied
  }
}

Result<NoteFiles> notebook_notes(const std::filesystem::path& folder, bool stamped) {
  ORV_ASSIGN(std::vector<DirEntry> entries,
             stamped ? list_directory(folder, is_note_name) : list_directory(folder));
  NoteFiles notes;
  for (DirEntry& entry : entries) {
    std::filesystem::path path = folder / entry.name;
    if (entry.kind == EntryKind::File && has_note_extension(path) && is_listable_entry(path)) {
      notes.paths.push_back(std::move(path));
      if (stamped) notes.stamps.push_back(entry.stamp);
    }
  }
  return notes;
}

// The vault-relative components of `path`, or nothing when it is not a usable switcher entry.
std::optional<std::filesystem::path> switcher_relative(const std::filesystem::path& path,
                                                       const std::filesystem::path& vault) {
  auto it = path.begin();
  for (const auto& part : vault) {
    if (part.empty()) continue;
    if (it == path.end() || *it != part) return std::nullopt;
    ++it;
  }
  std::filesystem::path relative;
  for (; it != path.end(); ++it) {
    const std::string& name = it->native();
    if (name.empty() || name == ".") continue;
    if (name == ".." || name == "/" || is_ignored_name(name)) return std::nullopt;
    relative /= *it;
  }
  if (relative.empty()) return std::nullopt;
  return relative;
}

}  // namespace

NoteFiles walk_vault_notes_stamped(const std::filesystem::path& vault) {
  NoteFiles notes;
  // Callers may hold locks: the walk's threads take up no other work of the pool meanwhile.
  tbb::this_task_arena::isolate([&] { walk_folder(vault, hidden_folder(vault), true, notes); });
  return notes;
}

std::vector<std::filesystem::path> walk_vault_notes(const std::filesystem::path& vault) {
  NoteFiles notes;
  tbb::this_task_arena::isolate([&] { walk_folder(vault, hidden_folder(vault), false, notes); });
  return std::move(notes.paths);
}

std::vector<records::NoteListItem> read_note_list_items(
    const std::vector<std::filesystem::path>& notes, const std::filesystem::path& vault) {
  std::vector<std::optional<records::NoteListItem>> slots(notes.size());
  tbb::parallel_for(size_t{0}, notes.size(), [&](size_t i) {
    auto head = read_note_head(notes[i]);
    if (head.ok()) slots[i] = build_note_list_item(*head, notes[i], vault);
  });
  std::vector<records::NoteListItem> rows;
  rows.reserve(notes.size());
  for (auto& slot : slots) {
    if (slot) rows.push_back(std::move(*slot));
  }
  return rows;
}

void sort_notes_newest_first(std::vector<records::NoteListItem>& rows) {
  std::stable_sort(rows.begin(), rows.end(),
                   [](const auto& a, const auto& b) { return a.meta.modified > b.meta.modified; });
}

namespace {

Status missing_inside_vault(const std::filesystem::path& vault,
                            const std::filesystem::path& folder) {
  for (const auto& part : folder) {
    if (part == "..") {
      ORV_TRY(resolve_vault_directory(vault, folder));
      return make_error("Path does not exist");
    }
  }
  const std::filesystem::path lexical = folder.lexically_normal();
  std::filesystem::path ancestor = lexical.parent_path();
  struct stat st {};
  while (!ancestor.empty() && ancestor != ancestor.root_path() &&
         ::stat(ancestor.c_str(), &st) != 0) {
    ancestor = ancestor.parent_path();
  }
  ORV_TRY(resolve_vault_item(vault, ancestor, VaultRoot::Allowed));
  return {};
}

}  // namespace

Result<NoteFiles> list_note_files_stamped(const std::filesystem::path& vault,
                                          const std::optional<std::filesystem::path>& notebook,
                                          bool stamped) {
  const std::filesystem::path folder = notebook.value_or(vault);
  struct stat st {};
  const bool exists = ::stat(folder.c_str(), &st) == 0;
  if (exists) {
    ORV_TRY(resolve_vault_directory(vault, folder));
  } else {
    // A folder removed outside the application is reported as missing, but only when the
    // closest folder that still exists lies inside the vault: paths elsewhere, or ones that
    // climb out with "..", keep the refusal they always got.
    ORV_TRY(missing_inside_vault(vault, folder));
  }
  auto log = base::logger("app_lib::vault::operations");
  if (log->should_log(spdlog::level::info)) {
    log->info("scan_notes: vault={}, scan={}, exists={}", path_text(vault), path_text(folder),
              exists);
  }
  if (!exists) return make_error("Path does not exist");
  if (notebook) return notebook_notes(folder, stamped);
  NoteFiles notes;
  tbb::this_task_arena::isolate([&] { walk_folder(vault, hidden_folder(vault), stamped, notes); });
  return notes;
}

Result<std::vector<std::filesystem::path>> list_note_files(
    const std::filesystem::path& vault, const std::optional<std::filesystem::path>& notebook) {
  ORV_ASSIGN(NoteFiles notes, list_note_files_stamped(vault, notebook, false));
  return std::move(notes.paths);
}

Result<std::vector<records::NoteListItem>> scan_notes(
    const std::filesystem::path& vault, const std::optional<std::filesystem::path>& notebook) {
  ORV_ASSIGN(std::vector<std::filesystem::path> candidates, list_note_files(vault, notebook));
  std::vector<records::NoteListItem> rows = read_note_list_items(candidates, vault);
  sort_notes_newest_first(rows);
  return rows;
}

Result<std::vector<records::NoteTitleEntry>> get_note_switcher_titles(
    const std::filesystem::path& vault, const std::vector<std::string>& recent_paths) {
  if (!is_directory_followed(vault)) return make_error("Vault path does not exist");
  // A link inside the vault may point elsewhere: only notes whose real place is inside the
  // vault (and outside its hidden folder) are shown.
  std::error_code ec;
  const std::filesystem::path canonical_vault = std::filesystem::canonical(vault, ec);
  std::vector<records::NoteTitleEntry> rows;
  std::set<std::string> tried;
  for (const std::string& text : recent_paths) {
    if (rows.size() >= kSwitcherRows) break;
    const std::filesystem::path path(text);
    std::optional<std::filesystem::path> relative = switcher_relative(path, vault);
    if (!relative || !has_note_extension(path) || !is_regular_file_followed(path)) continue;
    if (!tried.insert(relative->native()).second) continue;
    if (ec || !resolve_vault_item(canonical_vault, path, VaultRoot::Refused).ok()) continue;
    auto head = read_note_head(path);
    if (!head.ok()) continue;
    records::NoteListItem item = build_note_list_item(*head, path, vault);
    std::string relative_text = path_text(*relative);
    std::replace(relative_text.begin(), relative_text.end(), '\\', '/');
    rows.push_back(records::NoteTitleEntry{std::move(item.meta.title), std::move(relative_text)});
  }
  return rows;
}

}  // namespace orvelle::vault
