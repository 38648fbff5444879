// The application's half of the editor gate, against a fake window set: who must answer, what
// one refusal or silence does, the events around every request, and when quitting waits.
#include "mcp/editor_gate.h"

#include <gtest/gtest.h>

#include "app/mcp_edit_state.h"
#include "app/run_event.h"
#include "fake_windows.h"

namespace orvelle::mcp {
namespace {

using testing::Answer;
using testing::FakeWindows;

// For waits that are meant to run out, so a timeout costs 150 ms and not the full kEditorWait.
constexpr std::chrono::milliseconds kShortWait{150};

// The vault and path are the same throughout; requests differ only by id.
records::McpEditEvent request(const std::string& id) {
  return records::McpEditEvent{id, "/v", "/v/a.md"};
}

// What the worker does with the gate, up to and including the release.
Status run_request(EditorGate& gate, const std::shared_ptr<FakeWindows>& windows,
                   const std::string& id, std::chrono::milliseconds limit = kEditorWait) {
  // The guard lives until this function returns, so the request ends on success and also when the
  // wait below fails early.
  ORV_ASSIGN(EditorGate::FinishGuard finish, gate.open(windows, request(id)));
  ORV_TRY(gate.wait_for_editors(id, limit));
  // The windows are compared after the answers are in, because one may have opened during the
  // wait.
  return gate.check_after_wait(*windows, id);
}

// Gives success a word of its own, so a table can list it beside the error messages.
std::string outcome(const Status& status) {
  return status.ok() ? "done" : status.error();
}

TEST(EditorGate, EveryWindowAnswersAndEveryPrepareEndsWithAFinish) {
  struct Case {
    std::map<std::string, Answer> windows;
    std::chrono::milliseconds limit;
    std::string_view expected;
  };
  const std::vector<Case> cases = {
      {{{"main", Answer::Accept}, {"note-1", Answer::Accept}}, kEditorWait, "done"},
      // One refusal fails the request even though the other window accepted.
      {{{"main", Answer::Accept}, {"note-1", Answer::Decline}}, kEditorWait, kEditorDeclined},
      {{{"main", Answer::Accept}, {"note-1", Answer::Silent}}, kShortWait, kEditorTimedOut},
  };
  for (const Case& c : cases) {
    // Declared before the windows, which hold a pointer to it and so must be destroyed first.
    EditorGate gate;
    auto windows = std::make_shared<FakeWindows>(&gate);
    for (const auto& [label, answer] : c.windows) windows->add(label, answer);
    EXPECT_EQ(outcome(run_request(gate, windows, "r1", c.limit)), c.expected);
    std::vector<testing::SentEvent> sent = windows->events();
    ASSERT_EQ(sent.size(), 2u) << c.expected;
    EXPECT_EQ(sent[0].name, "mcp-prepare");
    EXPECT_EQ(sent[1].name, "mcp-finish");
    // The raw text also fixes the order of the keys, which the parsed payload would not show.
    EXPECT_EQ(sent[0].raw, R"({"id":"r1","vaultPath":"/v","path":"/v/a.md"})");
    EXPECT_EQ(sent[1].payload, sent[0].payload);
    EXPECT_FALSE(gate.is_active());
  }
}

TEST(EditorGate, NoWindowRefusesAtOnceWithoutEvents) {
  EditorGate gate;
  auto windows = std::make_shared<FakeWindows>(&gate);
  EXPECT_EQ(outcome(run_request(gate, windows, "r1")), kNoEditorWindow);
  EXPECT_TRUE(windows->events().empty());
  // No window set at all gets the same answer as an empty one.
  EXPECT_EQ(outcome(run_request(gate, nullptr, "r1")), kNoEditorWindow);
}

TEST(EditorGate, AFailedPrepareStillEndsTheRequest) {
  EditorGate gate;
  auto windows = std::make_shared<FakeWindows>(&gate);
  windows->add("main", Answer::Accept);
  // The prepare can no longer be delivered, so the request fails after it was entered and has to
  // be taken out again.
  windows->fail_emits();
  EXPECT_EQ(outcome(run_request(gate, windows, "r1")), kEditorsUnreachable);
  EXPECT_FALSE(gate.is_active());
  // An id that is not pending is an ordinary false and not an error.
  EXPECT_EQ(*gate.request_state("main", "r1"), false);
}

TEST(EditorGate, CountsOnlyTheFirstAnswerOfAnAskedWindow) {
  struct Case {
    bool first;
    bool second;
    std::string_view expected;
  };
  // Yes then no must still succeed, and no then yes must still be declined, so a second answer may
  // not overwrite the first.
  for (const Case& c : {Case{true, false, "done"}, Case{false, true, kEditorDeclined}}) {
    EditorGate gate;
    // The fake gets no gate and its windows are silent, so each answer comes from the test itself.
    auto windows = std::make_shared<FakeWindows>();
    windows->add("main", Answer::Silent);
    windows->add("note-1", Answer::Silent);
    Result<EditorGate::FinishGuard> finish = gate.open(windows, request("r1"));
    ASSERT_TRUE(finish.ok());
    ASSERT_TRUE(gate.editor_ready("main", "r1", c.first).ok());
    ASSERT_TRUE(gate.editor_ready("main", "r1", c.second).ok());
    // Neither an unknown id nor a window that was not asked counts.
    ASSERT_TRUE(gate.editor_ready("note-1", "other", true).ok());
    ASSERT_TRUE(gate.editor_ready("note-2", "r1", false).ok());
    // Only main has answered so far. Its yes leaves note-1 open and the wait runs out; its no is
    // reported as declined without an answer from note-1.
    EXPECT_EQ(outcome(gate.wait_for_editors("r1", kShortWait)),
              c.first ? kEditorTimedOut : kEditorDeclined);
    // In the first case a timeout has just been reported, yet the request is still pending: a late
    // answer counts and a new wait succeeds.
    ASSERT_TRUE(gate.editor_ready("note-1", "r1", true).ok());
    EXPECT_EQ(outcome(gate.wait_for_editors("r1", kShortWait)), c.expected);
  }
}

TEST(EditorGate, AnAnswerGivenBeforeTheWaitIsNotLost) {
  EditorGate gate;
  auto windows = std::make_shared<FakeWindows>();
  windows->add("main", Answer::Silent);
  Result<EditorGate::FinishGuard> finish = gate.open(windows, request("r1"));
  ASSERT_TRUE(finish.ok());
  ASSERT_TRUE(gate.editor_ready("main", "r1", true).ok());
  // The gate has to look at the stored answers before it sleeps. A wait that reacted only to a new
  // signal would run out here.
  EXPECT_TRUE(gate.wait_for_editors("r1", kEditorWait).ok());
}

TEST(EditorGate, AWindowOpenedMeanwhileIsNotAskedAndFailsTheCheck) {
  EditorGate gate;
  auto windows = std::make_shared<FakeWindows>(&gate);
  windows->add("main", Answer::Accept);
  // Runs while the prepare is sent, when the gate has already fixed which windows it asks.
  windows->on_prepare([&] { windows->add("note-new", Answer::Accept); });
  Result<EditorGate::FinishGuard> finish = gate.open(windows, request("r1"));
  ASSERT_TRUE(finish.ok());
  EXPECT_EQ(*gate.active_request("note-new"), std::nullopt);
  EXPECT_EQ(*gate.request_state("note-new", "r1"), false);
  EXPECT_EQ(*gate.active_request("main"), request("r1"));
  // Succeeds on main's answer alone, since the newcomer is not waited for. Only the comparison of
  // windows afterwards notices it.
  ASSERT_TRUE(gate.wait_for_editors("r1", kEditorWait).ok());
  EXPECT_EQ(outcome(gate.check_after_wait(*windows, "r1")), kWindowsChanged);
}

TEST(EditorGate, RequestStateLastsUntilTheGuardRemovesTheRequest) {
  EditorGate gate;
  auto windows = std::make_shared<FakeWindows>(&gate);
  windows->add("main", Answer::Accept);
  Result<EditorGate::FinishGuard> finish = gate.open(windows, request("r1"));
  ASSERT_TRUE(finish.ok());
  ASSERT_TRUE(gate.wait_for_editors("r1", kEditorWait).ok());
  // Still pending after the wait, because in an edit the write comes next and the editors must
  // stay frozen until the guard ends the request.
  EXPECT_EQ(*gate.request_state("main", "r1"), true);
  finish->release();
  EXPECT_EQ(*gate.request_state("main", "r1"), false);
  // With the request gone, both steps report it as expired and not as a timeout or a changed
  // window.
  EXPECT_EQ(outcome(gate.wait_for_editors("r1", kShortWait)), kRequestExpired);
  EXPECT_EQ(outcome(gate.check_after_wait(*windows, "r1")), kRequestExpired);
  // A second release sends nothing more.
  finish->release();
  EXPECT_EQ(windows->event_names(), (std::vector<std::string>{"mcp-prepare", "mcp-finish"}));
}

TEST(EditorGate, QuittingWaitsOnlyWhileARequestIsPending) {
  // Puts a real gate behind the interface that the exit decision asks, so the test covers the path
  // from a pending request to the answer.
  struct Edits final : app::McpEditState {
    EditorGate gate;
    bool edit_running() const override { return gate.is_active(); }
  } edits;
  // Evaluated anew on each call, so the same question can be asked before, during and after the
  // request.
  const auto quit = [&] {
    return app::decide_exit_request(std::nullopt, app::current_mcp_edit(&edits), 0);
  };
  EXPECT_EQ(quit(), app::ExitDecision::LetThrough);
  auto windows = std::make_shared<FakeWindows>();
  windows->add("main", Answer::Silent);
  {
    // The guard belongs to this block, and leaving the block is what ends the request.
    Result<EditorGate::FinishGuard> finish = edits.gate.open(windows, request("r1"));
    ASSERT_TRUE(finish.ok());
    EXPECT_EQ(quit(), app::ExitDecision::Prevent);
    EXPECT_EQ(outcome(edits.gate.wait_for_editors("r1", kShortWait)), kEditorTimedOut);
    // A timeout alone does not let the application go: the request counts until the guard is
    // destroyed, since the finish has not been sent yet.
    EXPECT_EQ(quit(), app::ExitDecision::Prevent);
  }
  EXPECT_EQ(quit(), app::ExitDecision::LetThrough);
}

TEST(EditorGate, APoisonedGateRefusesEditsButNeverHoldsTheApplication) {
  EditorGate gate;
  auto windows = std::make_shared<FakeWindows>();
  windows->add("main", Answer::Silent);
  // Opened before the poisoning, because a poisoned gate refuses to open a request, as r2 shows
  // below.
  Result<EditorGate::FinishGuard> finish = gate.open(windows, request("r1"));
  ASSERT_TRUE(finish.ok());
  gate.poison_for_testing();
  // Pending, yet a fault inside the gate must not keep the windows or the process alive.
  EXPECT_FALSE(gate.is_active());
  // From here each call that returns a result must report the fault, and none may pass for a yes,
  // a no or a timeout.
  EXPECT_EQ(outcome(gate.editor_ready("main", "r1", true)), kGateUnavailable);
  EXPECT_EQ(gate.request_state("main", "r1").error(), kGateUnavailable);
  EXPECT_EQ(gate.active_request("main").error(), kGateUnavailable);
  EXPECT_EQ(outcome(gate.wait_for_editors("r1", kShortWait)), kGateUnavailable);
  EXPECT_EQ(outcome(gate.check_after_wait(*windows, "r1")), kGateUnavailable);
  // Refused before any event is sent, so the list at the end holds only the pair that belongs to
  // r1.
  EXPECT_EQ(outcome(run_request(gate, windows, "r2")), kGateUnavailable);
  // The frozen windows still hear the end.
  finish->release();
  EXPECT_EQ(windows->event_names(), (std::vector<std::string>{"mcp-prepare", "mcp-finish"}));
}

}  // namespace
}  // namespace orvelle::mcp
