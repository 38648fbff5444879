#pragma once
// The note list of the interface: the notes of one notebook or of the whole vault, read from
// the heads of their files in parallel and shown newest first.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "records/note.h"
#include "vault/dir_listing.h"

namespace orvelle::vault {

// Most rows the note switcher shows.
inline constexpr size_t kSwitcherRows = 6;

// Every note file of the vault, depth first in listing order. Ignored names and the hidden
// folder are skipped and not entered, links to folders are not entered, unreadable entries and
// folders are skipped. The shared note walk of lists, titles, the graph and link rewriting.
// Only regular files are notes: a link's note, when it lies in the vault, is listed at its own
// place (commands given the link work there, see note_link_target). Names that are not UTF-8
// are left out, with one log line each.
std::vector<std::filesystem::path> walk_vault_notes(const std::filesystem::path& vault);

// The note files of a walk, and the stamp of each read while its folder was listed (empty
// when not asked for; an entry is empty for a file whose stamp could not be read).
struct NoteFiles {
  std::vector<std::filesystem::path> paths;
  std::vector<std::optional<FileStamp>> stamps;
};

// walk_vault_notes with the stamp of each note.
NoteFiles walk_vault_notes_stamped(const std::filesystem::path& vault);

// Rows for `notes` in their order, read from their heads on the shared worker pool; a note that
// cannot be read is left out.
std::vector<records::NoteListItem> read_note_list_items(
    const std::vector<std::filesystem::path>& notes, const std::filesystem::path& vault);

// Stable sort by `modified`, latest first.
void sort_notes_newest_first(std::vector<records::NoteListItem>& rows);

// The note files scan_notes reads, in walk order, after its checks of `notebook`.
[[nodiscard]] Result<std::vector<std::filesystem::path>> list_note_files(
    const std::filesystem::path& vault, const std::optional<std::filesystem::path>& notebook);

// list_note_files, with the stamp of each note when `stamped`.
[[nodiscard]] Result<NoteFiles> list_note_files_stamped(
    const std::filesystem::path& vault, const std::optional<std::filesystem::path>& notebook,
    bool stamped);

// The notes lying directly in `notebook` (every name, dot files included), or of the whole
// vault when it is absent, newest first.
[[nodiscard]] Result<std::vector<records::NoteListItem>> scan_notes(
    const std::filesystem::path& vault, const std::optional<std::filesystem::path>& notebook);

// Title rows for the first six usable notes of `recent_paths` (absolute, most recent first):
// notes inside the vault, outside ignored folders, existing, each once.
[[nodiscard]] Result<std::vector<records::NoteTitleEntry>> get_note_switcher_titles(
    const std::filesystem::path& vault, const std::vector<std::string>& recent_paths);

}  // namespace orvelle::vault
