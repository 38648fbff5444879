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
  // After this many notes the pass stops as a killed process would (see `while_staging`).
  size_t stop_after = std::numeric_limits<size_t>::max();
  // Sleeps before each note's write, so that a test can kill a process while a pass runs.
  std::chrono::milliseconds pause_each{0};
  // The pass writes every temporary file first and renames them all after one flush. By
  // default the stop falls among the renames: `stop_after` notes are in place and every other
  // one is left as its complete temporary file. Set, it falls among the temporary files
  // instead: no note is in place, those before the stop are complete temporary files and the
  // one at the stop is half-written.
  bool while_staging = false;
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

// Whether the armed seam stops the pass among its temporary files (RewriteSeam::while_staging).
bool rewrite_seam_stops_while_staging();

}  // namespace orvelle::vault
