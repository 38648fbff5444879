#pragma once
// A rename or move first moves the note or notebook and then rewrites the links of every note
// that names it; a crash in between would leave links naming a place that exists nowhere. So
// the operation records what it is about to do in "<vault>/.orvelle/move-journal.json" before
// its first write (written atomically and held under an flock while the operation runs), adds
// the notes it will rewrite before it writes them, and removes the record when it is done. The
// next opening of the vault finishes what a left-over record names, or undoes it when the item
// itself never moved, and removes the temporary files a killed process leaves behind.

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/result.h"
#include "base/unique_fd.h"
#include "records/json_write.h"
#include "vault/link_rewrite.h"

namespace orvelle::vault {

inline constexpr std::string_view kMoveJournalName = "move-journal.json";
inline constexpr std::string_view kMoveStillRunning =
    "Another rename or move of this vault is still running";

// Which operation a journal belongs to; each knows how to finish itself.
enum class MoveKind { RenameNote, MoveNote, MoveNotebook };

// What an operation is about to do, recorded before it moves anything.
struct MoveIntent {
  MoveKind kind = MoveKind::MoveNote;
  std::filesystem::path old_path;  // the note, or the notebook folder
  std::filesystem::path new_path;
  // A note rename only: the title links may still use, the new title, and the note's text
  // before (kept as a hash) and after (kept whole, so the rename can be completed).
  std::string old_link_title;
  std::string new_title;
  std::string old_raw;
  std::string new_raw;
};

// The record of one running operation. Destroying it without done() leaves the record on disk,
// as a crash would; the operation then counts as interrupted.
class MoveJournal {
 public:
  // Finishes a record an earlier process left (see recover_interrupted_move), then records
  // `intent`. Fails when the record cannot be written (nothing has moved then), or with
  // kMoveStillRunning while another process runs an operation on this vault.
  [[nodiscard]] static Result<MoveJournal> begin(const std::filesystem::path& vault,
                                                 const MoveIntent& intent,
                                                 const BeforeNoteRewrite& before);

  // A record recovery found and holds; recovery records its own plan through it.
  MoveJournal(std::filesystem::path vault, records::OrderedJson intent,
              std::unique_ptr<base::UniqueFd> lock);
  MoveJournal(MoveJournal&&) noexcept = default;
  MoveJournal& operator=(MoveJournal&&) noexcept = default;
  ~MoveJournal() = default;

  // Adds the notes the pass is about to write; from then on recovery finishes that pass. When
  // that cannot be written the record goes (logged): a recovery that re-planned notes already
  // written would re-base a moved note's relative links twice, and the move has happened, so
  // the pass still runs, unguarded.
  void record_plan(const LinkRewritePlan& plan);

  // The operation ended, done or rolled back: the record goes.
  void done();

 private:
  std::filesystem::path vault_;
  records::OrderedJson intent_;  // the record without its plan
  std::unique_ptr<base::UniqueFd> lock_;
};

// What opening a vault found and did.
struct MoveRecovery {
  bool found = false;     // a record was there
  bool finished = false;  // its operation was completed
  bool undone = false;    // its item had not moved; what was written is undone
  size_t rewritten = 0;   // notes whose links recovery rewrote
};

// Whether a record is there (left over, or of a running operation).
bool has_move_journal(const std::filesystem::path& vault);

// Finishes or undoes the operation a left-over record names: the item moved (or is parked
// under a ".orvelle-rename-" name) means quick access, notebook icons, the renamed note's text
// and every link are completed; the item still at its old place means the quick-access and icon
// changes are put back. Leaves a record alone while a live operation holds it. `before` runs
// before each note recovery rewrites, like the operation's own.
MoveRecovery recover_interrupted_move(const std::filesystem::path& vault,
                                      const BeforeNoteRewrite& before);

// Removes the temporary files our atomic writes, versions, attachments and file copies leave
// when the process dies mid-write: regular files named ".orvelle-<kind>-" + six letters or
// digits, in the folders the note walk visits and in the hidden folder. Nothing else is
// touched; ".orvelle-rename-" entries hold a user's note or notebook and stay. Returns how many
// went. The caller holds the vault write lock, so no write of ours is running.
size_t remove_leftover_temporaries(const std::filesystem::path& vault);

}  // namespace orvelle::vault
