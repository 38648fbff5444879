#pragma once
// The interface's layout and view state for one vault, kept as `state.json` in the vault's
// hidden folder. The core never interprets the values; it keeps them exactly as sent.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "records/json_read.h"
#include "records/json_write.h"

namespace orvelle::records {

// Manual orders: a notebook or note path to its 0-based position.
using PositionMap = std::map<std::string, int32_t>;

struct VaultState {
  std::optional<std::string> last_open_note;
  double sidebar_width = 220.0;   // required on reading
  double notelist_width = 280.0;  // required on reading
  double outline_width = 220.0;
  bool sidebar_collapsed = false;  // required on reading
  bool notelist_collapsed = false;
  StringList collapsed_notebooks;
  std::string notebook_sort_mode;
  PositionMap notebook_order;
  PositionMap note_order;
  std::string sort_mode;
  std::string last_view_mode;
  std::optional<std::string> last_notebook;
  std::optional<std::string> last_tag;
  std::string tasks_layout;
  bool tasks_hide_completed = true;
  bool tasks_only_flagged = false;
  std::string tasks_sort;
  // The note list's date grouping. The interface sends it with every save and applies it only
  // when it comes back as a boolean, so it is kept when given as one (any other value reads as
  // absent) and otherwise left out of the file; it has no place in the array form.
  std::optional<bool> group_notes_by_date;

  bool operator==(const VaultState&) const = default;
};

// The record used when a vault has no state.json.
VaultState default_vault_state();

// Object form: `sidebar_width`, `notelist_width` and `sidebar_collapsed` are required, unknown
// keys are skipped. Array form: the 18 values in field order, the first five required.
[[nodiscard]] Result<VaultState> read(Source& src, Tag<VaultState>);

// The 18 keys in declared order (plus `group_notes_by_date` when it is set).
OrderedJson to_json(const VaultState& state);

}  // namespace orvelle::records
