#pragma once
// The closing steps of a conversion: every file that is not a note moves below
// `.orvelle/attachments` with its folder structure, links that pointed at it follow, and the
// folders this emptied go. Copies come first and sources last, so a failure in between leaves
// every file reachable at its old place.

#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "base/result.h"
#include "import/note_syntax.h"

namespace orvelle::imports {

// Source vault-relative path -> copy's vault-relative path.
using AttachmentMoves = std::map<std::string, std::string>;

// Copies every attachment (tool folders such as node_modules and dot entries are left alone)
// under a free name, except the vault-relative paths in `kept`. A failure removes the copies
// this run made, since nothing points at them.
[[nodiscard]] Result<AttachmentMoves> relocate_attachments(const std::filesystem::path& vault,
                                                           const std::set<std::string>& kept = {});

// The vault-relative paths of the attachments (`attachments`, vault-relative) that one note's
// links and wiki embeds name. The note is read line by line, so a note too large to convert is
// never held whole, and each line is read as prose even inside code: that can only keep more
// files in place, never break a link.
[[nodiscard]] Result<std::set<std::string>> attachments_named_by(
    const std::filesystem::path& note, const std::filesystem::path& vault, const NameIndex& names,
    const std::set<std::string>& attachments);

// Points the Markdown links and images of every note at the copies; the notes named in
// `left_alone` (vault-relative) are not touched.
[[nodiscard]] Status repoint_attachment_links(const std::filesystem::path& vault,
                                              const AttachmentMoves& moves,
                                              const std::set<std::string>& left_alone = {});

// Deletes the sources of the moves.
[[nodiscard]] Status delete_moved_sources(const std::filesystem::path& vault,
                                          const AttachmentMoves& moves);

// Removes the folders left empty, deepest first, except those empty before the run.
[[nodiscard]] Status remove_emptied_folders(const std::filesystem::path& vault,
                                            const std::set<std::filesystem::path>& empty_before);

// A link path joined to a vault-relative folder: "." skipped, ".." climbs (nothing when it
// would leave the vault), a root makes it nothing.
std::optional<std::string> join_link_path(std::string_view base, std::string_view link);

// The link text of one note with links to moved files re-pointed from `note_folder`.
// `hits`, when given, collects the sources of the moves that matched.
std::string repoint_note_text(std::string_view text, const std::filesystem::path& vault,
                              const std::filesystem::path& note_folder,
                              const AttachmentMoves& moves, std::set<std::string>* hits = nullptr);

}  // namespace orvelle::imports
