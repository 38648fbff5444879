#pragma once
// The queue of Markdown files waiting for the interface to open them, first in first out.

#include <optional>
#include <string>

#include "app/app_state.h"
#include "base/result.h"

namespace orvelle::app {

// Appends the path under the next id.
[[nodiscard]] Result<uint64_t> queue_pending_open_file(AppState& state, std::string path);
// The front request, left in the queue.
[[nodiscard]] Result<std::optional<PendingOpenFile>> get_pending_open_file(AppState& state);
// Removes the front request when it has this id; false otherwise.
[[nodiscard]] Result<bool> ack_pending_open_file(AppState& state, uint64_t id);

inline constexpr std::string_view kNoLongerPending = "File-open request is no longer pending";

}  // namespace orvelle::app
