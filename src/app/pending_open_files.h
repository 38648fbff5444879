#pragma once
// The queue of Markdown files waiting for the interface to open them, first in first out.

#include <optional>
#include <string>

#include "app/app_state.h"
#include "base/result.h"

namespace orvelle::app {

// Appends the path under the next id (ids start at 1 and are never reused in a run). A path whose
// file does not exist is queued all the same; get_pending_open_file passes it over.
[[nodiscard]] Result<uint64_t> queue_pending_open_file(AppState& state, std::string path);

// The front request, left in the queue. Front requests whose file no longer exists are dropped
// first: the interface could never open them, and acknowledging only ever removes the front, so
// one of them would hold back every file queued behind it.
[[nodiscard]] Result<std::optional<PendingOpenFile>> get_pending_open_file(AppState& state);

// Removes the front request when it has this id; false otherwise.
[[nodiscard]] Result<bool> ack_pending_open_file(AppState& state, uint64_t id);

inline constexpr std::string_view kNoLongerPending = "File-open request is no longer pending";

}  // namespace orvelle::app
