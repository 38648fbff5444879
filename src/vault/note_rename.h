#pragma once
// Giving a note a new title renames its file and retitles it; moving it changes its folder.
// Either way quick access and the links of every other note follow, and a step that fails is
// undone so the note is never left half-renamed.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "vault/link_rewrite.h"

namespace orvelle::vault {

// What a note rename did.
struct RenameNoteResult {
  std::string new_path;
  std::string old_raw;    // the note's text before
  std::string new_raw;    // the text written at new_path
  std::string old_title;  // the title links may still use: the old title, or the old file stem
                          // when the title did not change
  std::string new_title;
  LinkRewriteResult links;
};

// What a move (of a note or a notebook) did.
struct MoveResult {
  std::string new_path;
  LinkRewriteResult links;
};

// How quick-access entries are matched to a moved item.
enum class QuickAccessMatch {
  Exact,   // a note: the entry equal to it
  Prefix,  // a notebook: every entry below it
};

// A change of the quick-access list: the list as read and as it must become.
struct QuickAccessPlan {
  std::vector<std::string> before;
  std::vector<std::string> after;
};

// One note that has moved.
struct MovedPath {
  std::filesystem::path old_path;
  std::filesystem::path new_path;
};

class MoveJournal;
enum class MoveKind;

// What an operation answers when the test seam stopped its link rewrite like a crash would.
inline constexpr std::string_view kRewriteInterrupted = "The link rewrite was interrupted";

// Retitles the note (frontmatter title, a first heading repeating the old title, `modified`)
// and renames its file to the sanitised title in the same folder, never replacing another
// file. Quick access and the other notes' links follow; the note's own text is not link-
// rewritten. The whole operation is recorded in the move journal (move_journal.h); `before`
// runs before each other note is rewritten.
[[nodiscard]] Result<RenameNoteResult> rename_note(const std::filesystem::path& vault,
                                                   const std::filesystem::path& note,
                                                   std::string_view new_title,
                                                   const BeforeNoteRewrite& before = {});

// Moves the note into `destination` (a notebook folder or the vault) under its own file name;
// its text is untouched. Quick access and links follow, including the note's own relative
// links. Journaled like a rename.
[[nodiscard]] Result<MoveResult> move_note(const std::filesystem::path& vault,
                                           const std::filesystem::path& note,
                                           const std::filesystem::path& destination,
                                           const BeforeNoteRewrite& before = {});

// The quick-access change a move from `source` to `destination` needs, or nothing. Writes
// nothing. "prefix not found" when the list is not empty and the vault path does not lead
// both paths as written.
[[nodiscard]] Result<std::optional<QuickAccessPlan>> plan_quick_access_move(
    const std::filesystem::path& vault, const std::filesystem::path& source,
    const std::filesystem::path& destination, QuickAccessMatch match);

// Moves a note and keeps quick access in step; when the list cannot be saved the note is
// moved back. Returns the list as it was when the move changed it.
[[nodiscard]] Result<std::optional<std::vector<std::string>>> move_note_with_quick_access(
    const std::filesystem::path& vault, const std::filesystem::path& source,
    const std::filesystem::path& destination);

// Rename rules (bare names kept, `file_rules` when the name is unique in the vault) and
// moved-note entries for notes that have already moved, then one link-rewriting pass.
LinkRewriteResult rewrite_links_after_moves(const std::filesystem::path& vault,
                                            const std::vector<MovedPath>& moves);

// The pass of rewrite_links_after_moves, worked out but not written.
LinkRewritePlan plan_links_after_moves(const std::filesystem::path& vault,
                                       const std::vector<MovedPath>& moves);

// The rule of a note rename whose file already moved (and whose text is written): the flags
// come from `stems`, the stem counts of the vault now, the note's own new name not counted.
RenameRule note_rename_rule(const std::filesystem::path& vault,
                            const std::filesystem::path& old_path,
                            const std::filesystem::path& new_path, std::string_view old_link_title,
                            std::string_view new_title, const StemCounts& stems);

// The pass of a note rename: every note but the renamed one, under its rule. One walk of the
// vault serves the stem counts and the pass.
LinkRewritePlan plan_note_rename_links(const std::filesystem::path& vault,
                                       const std::filesystem::path& old_path,
                                       const std::filesystem::path& new_path,
                                       std::string_view old_link_title, std::string_view new_title);

// Records the plan's notes in the journal, then writes them. kRewriteInterrupted (the journal
// left in place) only when the test seam stopped the pass.
[[nodiscard]] Result<LinkRewriteResult> write_journaled_plan(LinkRewritePlan plan,
                                                             MoveJournal& journal,
                                                             const BeforeNoteRewrite& before);

// A move of a note or a notebook folder under a journal: `move` does it, then the links to the
// notes `moved` names (asked once they have moved) are rewritten. A failed move clears the
// journal; an interrupted rewrite leaves it, for the next open to finish.
[[nodiscard]] Result<MoveResult> journaled_move(
    const std::filesystem::path& vault, MoveKind kind, const std::filesystem::path& old_path,
    const std::filesystem::path& new_path, const std::function<Status()>& move,
    const std::function<std::vector<MovedPath>()>& moved, const BeforeNoteRewrite& before);

}  // namespace orvelle::vault
