#pragma once
// Before an agent's edit writes a note, every open window saves and freezes its editor, and
// resumes once the edit is over. The gate is the application's half of that: the pending
// requests, the "mcp-prepare" and "mcp-finish" events, the windows' answers, and whether an
// edit holds quitting and window closes back. The mutex is held only for one map step, never
// across a wait or an event.

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "records/results.h"

namespace orvelle::mcp {

inline constexpr std::string_view kNoEditorWindow =
    "No application window can authorize this edit.";
inline constexpr std::string_view kGateUnavailable = "Editor gate is unavailable.";
inline constexpr std::string_view kRequestExpired = "Editor request expired.";
inline constexpr std::string_view kEditorDeclined =
    "An editor has unsaved changes, an active composition or another operation. Save your notes "
    "and retry.";
inline constexpr std::string_view kEditorTimedOut =
    "An editor did not respond. Reopen Orvelle and retry.";
inline constexpr std::string_view kWindowsChanged = "Application windows changed. Retry the edit.";
inline constexpr std::string_view kEditorsUnreachable = "Could not contact application editors.";

inline constexpr std::string_view kPrepareEvent = "mcp-prepare";
inline constexpr std::string_view kFinishEvent = "mcp-finish";

// How long an edit waits for every window to answer.
inline constexpr std::chrono::milliseconds kEditorWait{8000};

// The application's windows as the gate needs them; the shell in the application, a fake in
// tests.
class GateWindows {
 public:
  virtual ~GateWindows() = default;
  // Every open web-view window, a main window hidden to the tray included.
  virtual std::vector<std::string> labels() = 0;
  // Sends to every window in order; false when it could not be sent.
  virtual bool emit(std::string_view event, const std::string& payload_json) = 0;
};

class EditorGate {
  struct Pending {
    records::McpEditEvent event;
    std::set<std::string> expected;
    std::set<std::string> answered;
    bool declined = false;
  };

 public:
  // Ends one entered request exactly once: removes it and sends "mcp-finish", on every path.
  class FinishGuard {
   public:
    FinishGuard(FinishGuard&& other) noexcept;
    FinishGuard& operator=(FinishGuard&&) = delete;
    FinishGuard(const FinishGuard&) = delete;
    FinishGuard& operator=(const FinishGuard&) = delete;
    ~FinishGuard() { release(); }

    void release();

   private:
    friend class EditorGate;
    FinishGuard(EditorGate& gate, std::shared_ptr<GateWindows> windows, records::McpEditEvent event)
        : gate_(&gate), windows_(std::move(windows)), event_(std::move(event)) {}

    EditorGate* gate_;
    std::shared_ptr<GateWindows> windows_;
    records::McpEditEvent event_;
  };

  EditorGate() = default;
  EditorGate(const EditorGate&) = delete;
  EditorGate& operator=(const EditorGate&) = delete;

  // Enters a request for every open window and sends "mcp-prepare". A failed send still ends
  // the request through the guard, so the windows hear "mcp-finish" as well.
  [[nodiscard]] Result<FinishGuard> open(const std::shared_ptr<GateWindows>& windows,
                                         records::McpEditEvent event);

  // Until every asked window answered (done), one declined, the request is gone, or `limit`
  // passed.
  [[nodiscard]] Status wait_for_editors(const std::string& id, std::chrono::milliseconds limit);

  // After the wait: the request is still there and the open windows are the ones asked.
  [[nodiscard]] Status check_after_wait(GateWindows& windows, const std::string& id);

  // A window's answer; counted once per asked window, ignored otherwise.
  [[nodiscard]] Status editor_ready(const std::string& label, const std::string& id, bool accepted);
  // Whether `id` is pending and asked `label`, answered or not.
  [[nodiscard]] Result<bool> request_state(const std::string& label, const std::string& id);
  // A pending request that asked `label`.
  [[nodiscard]] Result<std::optional<records::McpEditEvent>> active_request(
      const std::string& label);

  // Whether quitting and window closes wait. A poisoned gate answers false (and logs it): a
  // fault inside the gate must never keep the application from closing.
  bool is_active() const;

  // Marks the gate as if a holder had failed inside it.
  void poison_for_testing();

 private:
  void finish(const records::McpEditEvent& event, GateWindows* windows);

  mutable std::mutex mutex_;
  std::condition_variable answered_;
  std::map<std::string, Pending> pending_;
  bool poisoned_ = false;
  mutable bool poison_logged_ = false;
};

}  // namespace orvelle::mcp
