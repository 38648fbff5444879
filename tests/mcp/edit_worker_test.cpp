// The edit worker from start to answer: the write grant is checked again, the vault locks are
// tried and never awaited, the windows are asked before the write, and every lock and request
// is given back on every path.
#include "mcp/edit_worker.h"

#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "app/mcp_edit_state.h"
#include "base/hash.h"
#include "fake_windows.h"
#include "mcp/access.h"
#include "mcp/tools/note_paths.h"
#include "mcp_fixture.h"

namespace orvelle::mcp {
namespace {

using records::Access;
using testing::Answer;

// Held as exact text, because its hash is the expected revision of every edit and the refusal
// tests compare the file with it. The word to be replaced occurs once.
constexpr std::string_view kNote =
    "---\nid: 5b0f3c1e-8f4e-4c2a-9a57-0d7a3e1b2c44\ntitle: Plan\ntags: []\npinned: false\n"
    "created: 2026-01-02T03:04:05Z\nmodified: 2026-01-02T03:04:05Z\n---\nHello world\n";

// Gives each test a running bridge, a vault with one note, a write grant for that vault and one
// window that accepts. Tests add windows or change the grant from there.
class EditWorkerTest : public testing::McpFixture {
 protected:
  void SetUp() override {
    testing::write_text(vault_dir() / "plan.md", kNote);
    shared_ = ready();
    ASSERT_TRUE(shared_);
    ASSERT_TRUE(mcp_set_access(shared_, vault_ref(), Access::Write).ok());
    // A copy of the newest grant. It keeps its id and secret when a test changes access later,
    // which is how a stale connection is played.
    grant_ = shared_->grants.back();
    // The fakes get a plain pointer to the gate inside shared_, so they must not be used once
    // shared_ is gone.
    windows_ = std::make_shared<testing::FakeWindows>(&shared_->editor_gate);
    windows_->add("main", Answer::Accept);
    shared_->attach_windows(windows_);
    // Long enough for a loaded machine to deliver the fakes' answers; the silent cases wait it out.
    shared_->editor_wait = std::chrono::milliseconds(1000);
  }
  void TearDown() override { stop_bridge(*shared_); }

  records::Edit edit_of(const std::string& path = "plan.md") {
    records::Edit edit;
    edit.path = path;
    // Hashes the constant and not the file, so after a successful write this edit would name an
    // outdated revision.
    edit.expected_revision = base::sha256_hex(kNote);
    edit.find = "world";
    edit.replace = "agents";
    return edit;
  }
  // Folds both outcomes into one string: the result as JSON text, or the bare error message. Tests
  // can then compare a refusal directly.
  std::string run(const std::string& id, const std::string& secret, const records::Edit& edit) {
    Result<nlohmann::json> r = run_native_edit(shared_, id, secret, edit);
    return r.ok() ? r->dump() : r.error();
  }
  std::string run() { return run(grant_.id, grant_.secret, edit_of()); }
  // The worker tries its locks without waiting, so one left held would have later edits refused.
  void expect_all_released() {
    McpHost& app = shared_->app;
    EXPECT_FALSE(app.vault_switch_lock->is_held());
    EXPECT_FALSE(app.maintenance_lock->is_held());
    EXPECT_FALSE(app.write_lock->is_held());
    EXPECT_FALSE(shared_->edit_running());
  }

  std::shared_ptr<McpShared> shared_;
  records::Grant grant_;
  std::shared_ptr<testing::FakeWindows> windows_;
};

TEST_F(EditWorkerTest, WritesBetweenPrepareAndFinishAndTellsTheWindowsInOrder) {
  std::string answer = run();
  const std::string after = testing::read_text(vault_dir() / "plan.md");
  // Checked before parsing, because after a failure the answer is an error message and not JSON.
  ASSERT_NE(after.find("Hello agents\n"), std::string::npos) << answer;
  nlohmann::json result = nlohmann::json::parse(answer);
  EXPECT_EQ(result["changed"], true);
  // The revision is that of the text now on disk, so the agent can use it as the expected revision
  // of its next edit.
  EXPECT_EQ(result["revision"], base::sha256_hex(after));
  std::vector<testing::SentEvent> sent = windows_->events();
  // The change is announced before the finish, while the editors are still frozen. The check is
  // fatal because sent is indexed up to 2 below.
  ASSERT_EQ(windows_->event_names(),
            (std::vector<std::string>{"mcp-prepare", "file-changed", "mcp-finish"}));
  const std::string note = (vault_dir() / "plan.md").string();
  EXPECT_EQ(sent[0].payload["path"], note);
  EXPECT_EQ(sent[0].payload["vaultPath"], vault_dir().string());
  EXPECT_EQ(sent[1].payload["path"], note);
  // The finish repeats the prepare's payload, id included, so a window can tell which request has
  // ended.
  EXPECT_EQ(sent[2].payload, sent[0].payload);
  EXPECT_TRUE(
      std::regex_match(sent[0].payload["id"].get<std::string>(), std::regex("^[a-f0-9]{32}$")));
  expect_all_released();
}

TEST_F(EditWorkerTest, RefusesAConnectionThatNoLongerHoldsTheWriteGrant) {
  // First the right id with a foreign secret, then the right secret under an unknown id: both must
  // belong to the same grant.
  EXPECT_EQ(run(grant_.id, new_mcp_secret(), edit_of()), kEditNotAllowed);
  EXPECT_EQ(run(std::string(32, 'e'), grant_.secret, edit_of()), kEditNotAllowed);
  ASSERT_TRUE(mcp_set_access(shared_, vault_ref(), Access::Read).ok());
  // These credentials are current, so the refusal below comes from the read mode alone.
  const records::Grant lowered = shared_->grants.back();
  EXPECT_EQ(run(lowered.id, lowered.secret, edit_of()), kEditNotAllowed);
  // Granting write again makes a new secret: the old connection stays refused.
  ASSERT_TRUE(mcp_set_access(shared_, vault_ref(), Access::Write).ok());
  EXPECT_EQ(run(grant_.id, grant_.secret, edit_of()), kEditNotAllowed);
  EXPECT_TRUE(windows_->events().empty());
}

TEST_F(EditWorkerTest, RefusalsBeforeTheGateSendNoEvent) {
  McpHost& app = shared_->app;
  {
    // The switch comes before the maintenance test.
    auto switching = app.vault_switch_lock->try_acquire();
    auto maintenance = app.maintenance_lock->try_acquire();
    ASSERT_TRUE(switching && maintenance);
    EXPECT_EQ(run(), kVaultSwitching);
  }
  {
    auto maintenance = app.maintenance_lock->try_acquire();
    ASSERT_TRUE(maintenance);
    EXPECT_EQ(run(), kVaultMaintenance);
    // The test holds only the maintenance lock here, so a held switch lock would be one the worker
    // took and did not give back.
    EXPECT_FALSE(app.vault_switch_lock->is_held());
  }
  EXPECT_EQ(run(grant_.id, grant_.secret, edit_of("missing.md")), kPathUnavailable);
  // Replaces metadata that the grant depends on. This stands last because the change is not
  // undone.
  testing::write_text(vault_dir() / ".orvelle" / "config.json", "{}");
  EXPECT_EQ(run(),
            "The vault or its metadata changed. Disable and re-enable MCP access in Settings.");
  EXPECT_TRUE(windows_->events().empty());
  EXPECT_EQ(testing::read_text(vault_dir() / "plan.md"), kNote);
  expect_all_released();
}

TEST_F(EditWorkerTest, FailuresAfterThePrepareEndWithAFinishAndNoWrite) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string_view expected;
  };
  // Declared outside the table so that the guard filled in by the last case keeps the lock through
  // the run.
  std::optional<base::VaultLock::Guard> writing;
  // The lambdas reach windows_ through the fixture when they are called, so they act on the new
  // set made in the loop and not on the one from SetUp.
  const std::vector<Case> cases = {
      {"declined", [&] { windows_->add("note-1", Answer::Decline); }, kEditorDeclined},
      {"silent", [&] { windows_->add("note-1", Answer::Silent); }, kEditorTimedOut},
      {"window opened",
       [&] { windows_->on_prepare([&] { windows_->add("note-2", Answer::Accept); }); },
       kWindowsChanged},
      // A note command holds the write lock when the editors are frozen.
      {"write busy", [&] { writing = shared_->app.write_lock->try_acquire(); }, kWriteBusy},
  };
  for (const Case& c : cases) {
    // A new set has no events yet and lacks the extra window or callback of the case before.
    windows_ = std::make_shared<testing::FakeWindows>(&shared_->editor_gate);
    windows_->add("main", Answer::Accept);
    shared_->attach_windows(windows_);
    c.arrange();
    EXPECT_EQ(run(), c.expected) << c.name;
    EXPECT_EQ(windows_->event_names(), (std::vector<std::string>{"mcp-prepare", "mcp-finish"}))
        << c.name;
    EXPECT_EQ(testing::read_text(vault_dir() / "plan.md"), kNote) << c.name;
    // The test's own write lock has to go first, or the check below would find it held.
    writing.reset();
    expect_all_released();
  }
}

TEST_F(EditWorkerTest, HoldsQuittingOnlyWhileItsRequestIsPending) {
  // The silent window keeps the request pending until the 1500 ms have passed, which leaves time
  // to look at it from this thread.
  windows_->add("note-1", Answer::Silent);
  shared_->editor_wait = std::chrono::milliseconds(1500);
  std::thread edit([&] { (void)run(); });
  // The request is entered just before the windows are asked: wait for both.
  bool running = false;
  bool asked = false;
  // At most 250 rounds of 5 ms, nominally 1.25 s, so the polling is meant to end before the
  // editors' wait does.
  for (int i = 0; i < 250 && !(running && asked); ++i) {
    running = shared_->edit_running();
    asked = !windows_->event_names().empty();
    if (!(running && asked)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Not fatal on purpose: returning before the join would destroy a running std::thread, which
  // terminates the process.
  EXPECT_TRUE(running);
  // A request is pending exactly when the windows were asked.
  EXPECT_EQ(windows_->event_names(), std::vector<std::string>{"mcp-prepare"});
  edit.join();
  EXPECT_FALSE(shared_->edit_running());
  expect_all_released();
}

TEST_F(EditWorkerTest, WithoutWindowsNoEditIsAuthorized) {
  // A null set is answered like a set without windows, and the locks must come back here too.
  shared_->attach_windows(nullptr);
  EXPECT_EQ(run(), kNoEditorWindow);
  EXPECT_TRUE(windows_->events().empty());
  expect_all_released();
}

// The fixture shortens the wait to a second, so the default needs a check of its own.
TEST(EditWorkerDefaults, WaitsEightSecondsForTheEditors) {
  EXPECT_EQ(kEditorWait, std::chrono::seconds(8));
}

}  // namespace
}  // namespace orvelle::mcp
