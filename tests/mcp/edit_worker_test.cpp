// The edit worker's first checks: the connection must still hold the write grant, the vault locks
// are tried and never awaited, and every lock is given back on every path.
#include "mcp/edit_worker.h"

#include <gtest/gtest.h>

#include <thread>

#include "mcp/access.h"
#include "mcp_fixture.h"

namespace orvelle::mcp {
namespace {

using records::Access;

class EditWorkerTest : public testing::McpFixture {
 protected:
  void SetUp() override {
    shared_ = ready();
    ASSERT_TRUE(shared_);
    ASSERT_TRUE(mcp_set_access(shared_, vault_ref(), Access::Write).ok());
    grant_ = shared_->grants.back();
  }
  void TearDown() override { stop_bridge(*shared_); }
  std::string run(const std::string& id, const std::string& secret) {
    records::Edit edit;
    edit.path = "note.md";
    edit.expected_revision = std::string(64, '0');
    Result<nlohmann::json> r = run_native_edit(shared_, id, secret, edit);
    return r.ok() ? r->dump() : r.error();
  }

  std::shared_ptr<McpShared> shared_;
  records::Grant grant_;
};

TEST_F(EditWorkerTest, RefusesAConnectionThatNoLongerHoldsTheWriteGrant) {
  EXPECT_EQ(run(grant_.id, new_mcp_secret()), kEditNotAllowed);
  EXPECT_EQ(run(std::string(32, 'e'), grant_.secret), kEditNotAllowed);
  ASSERT_TRUE(mcp_set_access(shared_, vault_ref(), Access::Read).ok());
  const records::Grant lowered = shared_->grants.back();
  EXPECT_EQ(run(lowered.id, lowered.secret), kEditNotAllowed);
  // Granting write again makes a new secret: the old connection stays refused.
  ASSERT_TRUE(mcp_set_access(shared_, vault_ref(), Access::Write).ok());
  EXPECT_EQ(run(grant_.id, grant_.secret), kEditNotAllowed);
}

TEST_F(EditWorkerTest, TriesTheVaultLocksInOrderAndGivesThemBack) {
  app::AppState& app = shared_->app;
  {
    auto switching = app.vault_switch_lock->try_acquire();
    auto maintenance = app.maintenance_lock->try_acquire();
    ASSERT_TRUE(switching && maintenance);
    EXPECT_EQ(run(grant_.id, grant_.secret), kVaultSwitching);
  }
  {
    auto maintenance = app.maintenance_lock->try_acquire();
    ASSERT_TRUE(maintenance);
    EXPECT_EQ(run(grant_.id, grant_.secret), kVaultMaintenance);
    EXPECT_FALSE(app.vault_switch_lock->is_held());
  }
  testing::write_text(vault_dir() / ".orvelle" / "config.json", "{}");
  EXPECT_EQ(run(grant_.id, grant_.secret),
            "The vault or its metadata changed. Disable and re-enable MCP access in Settings.");
  EXPECT_FALSE(app.vault_switch_lock->is_held());
  EXPECT_FALSE(app.maintenance_lock->is_held());
  EXPECT_FALSE(shared_->edit_running());
}

TEST_F(EditWorkerTest, CountsAsRunningFromItsLocksToItsAnswer) {
  EXPECT_FALSE(shared_->edit_running());
  std::thread edit;
  {
    // The run stops at the settings lock, after it took the vault locks.
    auto settings = shared_->app.config.lock();
    ASSERT_TRUE(settings.ok());
    edit = std::thread([&] { (void)run(grant_.id, grant_.secret); });
    bool running = false;
    for (int i = 0; i < 500 && !running; ++i) {
      running = shared_->edit_running();
      if (!running) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(running);
    EXPECT_TRUE(shared_->app.vault_switch_lock->is_held());
  }
  edit.join();
  EXPECT_FALSE(shared_->edit_running());
  EXPECT_FALSE(shared_->app.vault_switch_lock->is_held());
}

}  // namespace
}  // namespace orvelle::mcp
