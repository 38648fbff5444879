/*
 * Tracks each agent edit in a map of pending requests guarded by one mutex. open records the
 * windows to ask and sends the prepare event, editor_ready adds their answers, and
 * wait_for_editors sleeps on the condition until the request is settled. check_after_wait then
 * compares the windows again, and the guard that open returned erases the entry and sends the
 * finish event. An exception while an entry or answer is being stored poisons the gate for good:
 * later lookups are refused, while is_active answers false.
 */
#include "mcp/editor_gate.h"

#include <exception>

#include "base/log.h"
#include "records/json_write.h"

namespace orvelle::mcp {

namespace {

std::set<std::string> label_set(std::vector<std::string> labels) {
  return std::set<std::string>(std::make_move_iterator(labels.begin()),
                               std::make_move_iterator(labels.end()));
}

}  // namespace

// Nulling the source's gate pointer turns its destructor into a no-op, so only the guard that now
// holds the request ends it.
EditorGate::FinishGuard::FinishGuard(FinishGuard&& other) noexcept
    : gate_(std::exchange(other.gate_, nullptr)),
      windows_(std::move(other.windows_)),
      event_(std::move(other.event_)) {}

void EditorGate::FinishGuard::release() {
  // Cleared before finish runs, so a second call does nothing; run_native_edit releases explicitly
  // and the destructor then calls this again.
  EditorGate* gate = std::exchange(gate_, nullptr);
  if (gate == nullptr) return;
  gate->finish(event_, windows_.get());
}

void EditorGate::finish(const records::McpEditEvent& event, GateWindows* windows) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A poisoned map is left alone; the windows still hear the end below.
    if (!poisoned_) pending_.erase(event.id);
  }
  // Wakes a waiter whose entry was just erased, so it returns kRequestExpired instead of sleeping
  // until its deadline.
  answered_.notify_all();
  if (windows == nullptr) return;
  // This also runs from the guard's destructor, where an escaping exception would terminate the
  // process.
  try {
    (void)windows->emit(kFinishEvent, records::to_compact(event));
  } catch (const std::exception& e) {
    base::logger("app_lib::mcp")->error("Could not send mcp-finish: {}", e.what());
  }
}

Result<EditorGate::FinishGuard> EditorGate::open(const std::shared_ptr<GateWindows>& windows,
                                                 records::McpEditEvent event) {
  std::vector<std::string> labels;
  // With null windows the list stays empty, so an edit that comes before attach_windows is refused
  // with kNoEditorWindow.
  if (windows) labels = windows->labels();
  if (labels.empty()) return make_error(std::string(kNoEditorWindow));
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (poisoned_) return make_error(std::string(kGateUnavailable));
    try {
      Pending& entry = pending_[event.id];
      entry = Pending{event, label_set(std::move(labels)), {}, false};
    } catch (...) {
      // operator[] may already have inserted a blank entry when building the label set throws, so
      // the map is no longer relied on.
      poisoned_ = true;
      return make_error(std::string(kGateUnavailable));
    }
  }
  // The entry is in the map before the event goes out, so an answer that arrives while emit is
  // still running finds its request.
  FinishGuard guard(*this, windows, event);
  bool sent = false;
  try {
    sent = windows->emit(kPrepareEvent, records::to_compact(event));
  } catch (const std::exception&) {
    sent = false;
  }
  // Returning the error drops the guard, which ends the request and sends "mcp-finish".
  if (!sent) return make_error(std::string(kEditorsUnreachable));
  return guard;
}

Status EditorGate::wait_for_editors(const std::string& id, std::chrono::milliseconds limit) {
  // Fixed once, so wake-ups from single answers or spurious ones do not extend the limit.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::unique_lock<std::mutex> lock(mutex_);
  // The answers are counted under this mutex, so testing and then waiting on the condition with
  // it held loses none given in between.
  while (true) {
    if (poisoned_) return make_error(std::string(kGateUnavailable));
    // Looked up again after every wake, because the wait gives up the mutex and finish may have
    // erased the entry meanwhile.
    auto found = pending_.find(id);
    if (found == pending_.end()) return make_error(std::string(kRequestExpired));
    // One refusal fails the request even when every other window accepted.
    if (found->second.declined) return make_error(std::string(kEditorDeclined));
    // editor_ready admits only expected labels, so the sets are equal exactly when all have
    // answered: with {a, b} expected, {a} keeps waiting and {a, b} is done.
    if (found->second.answered == found->second.expected) return {};
    if (answered_.wait_until(lock, deadline) == std::cv_status::timeout) {
      return make_error(std::string(kEditorTimedOut));
    }
  }
}

Status EditorGate::check_after_wait(GateWindows& windows, const std::string& id) {
  std::set<std::string> now = label_set(windows.labels());
  std::lock_guard<std::mutex> lock(mutex_);
  if (poisoned_) return make_error(std::string(kGateUnavailable));
  auto found = pending_.find(id);
  if (found == pending_.end()) return make_error(std::string(kRequestExpired));
  // A window opened meanwhile was never asked; one closed meanwhile cannot resume.
  if (found->second.expected != now) return make_error(std::string(kWindowsChanged));
  return {};
}

Status EditorGate::editor_ready(const std::string& label, const std::string& id, bool accepted) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (poisoned_) return make_error(std::string(kGateUnavailable));
    auto found = pending_.find(id);
    if (found == pending_.end()) return {};
    Pending& request = found->second;
    // The first answer stands: a window that accepted cannot decline later, and a repeat or an
    // unasked label is dropped with a success status.
    if (!request.expected.contains(label) || request.answered.contains(label)) return {};
    try {
      request.answered.insert(label);
    } catch (...) {
      poisoned_ = true;
      return make_error(std::string(kGateUnavailable));
    }
    if (!accepted) request.declined = true;
  }
  answered_.notify_all();
  return {};
}

Result<bool> EditorGate::request_state(const std::string& label, const std::string& id) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (poisoned_) return make_error(std::string(kGateUnavailable));
  auto found = pending_.find(id);
  return found != pending_.end() && found->second.expected.contains(label);
}

Result<std::optional<records::McpEditEvent>> EditorGate::active_request(const std::string& label) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (poisoned_) return make_error(std::string(kGateUnavailable));
  // The map is ordered by id, so if several requests asked this window, the one with the lowest id
  // is returned, not the oldest.
  for (const auto& [id, request] : pending_) {
    if (request.expected.contains(label))
      return std::optional<records::McpEditEvent>(request.event);
  }
  return std::optional<records::McpEditEvent>();
}

bool EditorGate::is_active() const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (poisoned_) {
    // Logs the fault once, however often callers ask.
    if (!poison_logged_) {
      poison_logged_ = true;
      base::logger("app_lib::mcp")
          ->error("The editor gate is unavailable; quitting and closing windows go ahead");
    }
    return false;
  }
  return !pending_.empty();
}

void EditorGate::poison_for_testing() {
  std::lock_guard<std::mutex> lock(mutex_);
  poisoned_ = true;
}

}  // namespace orvelle::mcp
