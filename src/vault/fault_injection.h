#pragma once
// Renames, moves and imports undo a step when a later one fails. Some of those undo paths are
// reached only when two steps fail in a row, which no file-system state can arrange (and CI
// runs as root, which ignores permission bits), so tests arm a named step to fail instead.

#include <chrono>
#include <cstddef>
#include <limits>
#include <optional>
#include <string>

#include "base/result.h"

namespace orvelle::vault {

// The steps a test can make fail.
enum class FaultSite {
  ItemMove,            // move_vault_item
  TrashMove,           // the move of an item into the trash
  QuickAccessWrite,    // reorder_quick_access
  NotebookIconsWrite,  // write_notebook_icons
  AttachmentRemove,    // removing an imported icon again
};

// Makes the `nth` next use of `site` on this thread fail with `message` (1 = the next use).
void arm_fault(FaultSite site, int nth, std::string message);

// Forgets every armed fault of this thread.
void disarm_faults();

// The injected error for this use of `site`, when one is armed for it; counts the use.
std::optional<Error> injected_fault(FaultSite site);

// A crash in the middle of a link rewrite, for the tests of the move journal. The rewrite writes
// from threads of its own, so unlike the faults above this is process-wide. Inert (one relaxed
// load per note) unless a test sets it.
struct RewriteSeam {
  // After this many notes were written the pass stops as a killed process would: the next note
  // is left behind as a half-written ".orvelle-save-" file and nothing after it is written.
  size_t stop_after = std::numeric_limits<size_t>::max();
  // Sleeps before each note's write, so that a test can kill a process while a pass runs.
  std::chrono::milliseconds pause_each{0};
};

void set_rewrite_seam(const RewriteSeam& seam);
void clear_rewrite_seam();

// What the writers ask before each note: whether to pause, and whether this note (counted
// from 0) is where the pass stops.
struct RewriteSeamStep {
  std::chrono::milliseconds pause{0};
  bool stop = false;
  bool leave_temporary = false;
};
RewriteSeamStep rewrite_seam_step();

}  // namespace orvelle::vault
