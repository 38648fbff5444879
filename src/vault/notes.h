#pragma once
// The store's note I/O: reading notes, creating them under a free name, duplicating them and
// saving edits without overwriting a change made on disk since the editor read the note.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "records/note.h"

namespace orvelle::vault {

// The note text of a save whose file changed since the editor read it.
inline constexpr std::string_view kSaveConflict =
    "Save conflict: note changed on disk. Your edits have not been written.";

// Refusal of a metadata change that an unreadable frontmatter block cannot hold.
inline constexpr std::string_view kUnreadableFrontmatter =
    "The frontmatter of this note cannot be read, so its title, tags or pinned state cannot be "
    "saved. Fix the block between the --- lines at the top of the file; your edits have not been "
    "written.";

// What a save did.
struct SaveOutcome {
  enum class Kind { Written, Unchanged };
  Kind kind = Kind::Unchanged;
  // Written: the id the note now carries (empty when its block cannot hold one, so no version is
  // taken) and its text from before the save (for versions).
  std::string id;
  std::string previous_raw;
};

// Reads a note whole; `path_text` is what the result's `path` carries.
[[nodiscard]] Result<records::NoteContent> load_note(const std::filesystem::path& file,
                                                     std::string_view path_text);

// Reads a note of the vault, or a note in the vault's trash.
[[nodiscard]] Result<records::NoteContent> read_note_in_vault(const std::filesystem::path& vault,
                                                              const std::filesystem::path& note);

// Creates an empty note titled `title` in the vault or in `notebook_relative`, under
// "{stem}.md" or the first free "{stem} {n}.md". Never replaces an existing file.
[[nodiscard]] Result<records::NoteListItem> create_note(
    const std::filesystem::path& vault, const std::optional<std::string>& notebook_relative,
    std::string_view title);

// Copies a note beside itself as "{title} copy" (then "copy 2", "copy 3"…) with a new id, its
// other frontmatter keys kept. Never replaces an existing file.
[[nodiscard]] Result<records::NoteListItem> duplicate_note(const std::filesystem::path& vault,
                                                           const std::filesystem::path& note);

// Saves an edited note. Refuses with kSaveConflict when the file's text is not `expected_raw`
// byte for byte; writes nothing when body and metadata (all but `modified`) are unchanged.
[[nodiscard]] Result<SaveOutcome> save_note_checked(const std::filesystem::path& vault,
                                                    const std::filesystem::path& note,
                                                    const records::NoteMeta& meta,
                                                    std::string_view body,
                                                    std::string_view expected_raw);

}  // namespace orvelle::vault
