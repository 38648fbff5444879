// sync_now as the interface calls it, against a real server: what its events carry when the
// vault holds names that are not UTF-8.
#include <gtest/gtest.h>
#include <unistd.h>

#include "commands/vault_command_fixture.h"
#include "webdav_servers.h"

namespace orvelle::commands {
namespace {

namespace fs = std::filesystem;

// Each test syncs against its own new server folder, so files left by an earlier run cannot affect
// the upload counts.
class SyncCommands : public testing::VaultCommandTest {
 protected:
  SyncCommands() { register_sync_commands(registry_); }

  void SetUp() override {
    const auto servers = sync::testing::load_servers();
    auto it = servers.find("apache");
    ASSERT_NE(it, servers.end()) << "apache not started (ORVELLE_WEBDAV_SERVERS)";
    const sync::testing::DavServer& server = it->second;
    const std::string folder = "cmd-" + base::random_alphanumeric(10);
    // Integer division keeps only the status class: 201 / 100 is 2, while 405 for an existing
    // folder gives 4 and stops the setup.
    ASSERT_EQ(sync::testing::raw_request(server, "MKCOL", server.url + "/" + folder + "/") / 100,
              2);
    activate(vault_);
    auto config = state_.config.lock();
    ASSERT_TRUE(config.ok());
    // back() needs a non-empty list and is taken as the entry for vault_, so activate has to run
    // first.
    records::VaultConfig& entry = (*config)->vaults.back();
    entry.sync_provider = "webdav";
    entry.webdav_url = server.url + "/" + folder;
    entry.webdav_username = server.user;
    entry.webdav_password = server.password;
  }

  // The payload of the run's closing event ("sync-done" or "sync-error").
  testing::FakeHost::Event finished() {
    // Polls 3000 times with 10 ms pauses, so a run gets roughly 30 seconds before the test fails.
    for (int i = 0; i < 3000; ++i) {
      for (const auto& e : host_.events()) {
        // The first closing event in the list wins, so calling this after a second sync in the
        // same test would return the first run's event again.
        if (e.name == "sync-done" || e.name == "sync-error") return e;
      }
      ::usleep(10000);
    }
    ADD_FAILURE() << "the sync did not finish";
    return {};
  }
};

TEST_F(SyncCommands, AnErrorNamingABadNameStillReachesTheWindow) {
  write_note("ok.md", "ok");
  // The byte 0xff can never occur in UTF-8. The expected text below has EF BF BD (U+FFFD) in its
  // place, which lets the message travel as JSON.
  fs::create_symlink(vault_ / "ok.md", vault_ / "link\xff.md");
  // An ok reply only says the run began; the symbolic link is reported later, through the event.
  testing::Reply started = call("sync_now");
  ASSERT_TRUE(started.ok) << started.text;
  const testing::FakeHost::Event done = finished();
  ASSERT_EQ(done.name, "sync-error");
  EXPECT_EQ(
      done.payload["error"].get<std::string>(),
      "Cannot sync vault containing symbolic link " + vault_.string() + "/link\xef\xbf\xbd.md");
  // There is no wait here, so the flag must already be down when the closing event becomes
  // visible.
  EXPECT_FALSE(state_.sync_running.load());
}

TEST_F(SyncCommands, ABadNameSyncsAndItsChangeEventsArrive) {
  // 0xe9 announces a three-byte UTF-8 sequence, but a plain dot follows, so the name is invalid.
  write_note("caf\xe9.md", "v1");
  ASSERT_TRUE(call("sync_now").ok);
  const testing::FakeHost::Event done = finished();
  ASSERT_EQ(done.name, "sync-done") << done.payload.dump();
  EXPECT_EQ(done.payload["summary"]["uploaded"], 1);
}

}  // namespace
}  // namespace orvelle::commands
