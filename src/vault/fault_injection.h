#pragma once
// Renames, moves and imports undo a step when a later one fails. Some of those undo paths are
// reached only when two steps fail in a row, which no file-system state can arrange (and CI
// runs as root, which ignores permission bits), so tests arm a named step to fail instead.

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

}  // namespace orvelle::vault
