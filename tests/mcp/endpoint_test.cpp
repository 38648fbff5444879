// The endpoint inside the process: access changing while requests are in flight, a grant
// revoked while its body is still arriving, the replay list's capacity and ageing, and stopping.
#include "mcp/bridge/endpoint.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "mcp/access.h"
#include "mcp/bridge/request_handler.h"
#include "mcp_fixture.h"

namespace orvelle::mcp {
namespace {

using records::Access;
using testing::HttpReply;
using testing::McpFixture;
using testing::port_of;
using testing::send_raw;
using testing::signed_request;

constexpr std::string_view kHealth = R"({"action":"health","args":{}})";

// Gives a test two grants, read on the fixture's own vault and write on a second one, so that one
// can be revoked while the other stays.
class EndpointTest : public McpFixture {
 protected:
  void SetUp() override {
    shared_ = ready();
    ASSERT_TRUE(shared_);
    other_ = add_vault("Other");
    ASSERT_TRUE(mcp_set_access(shared_, vault_ref(), Access::Read).ok());
    ASSERT_TRUE(mcp_set_access(shared_, other_, Access::Write).ok());
  }
  // The server's stop future is taken under bridge_lock and kept as a copy, so it can still be
  // waited on after stop_bridge. The lock is released first, so neither stop_bridge nor the wait
  // runs with it held.
  void TearDown() override {
    std::optional<std::shared_future<void>> stopped;
    {
      std::lock_guard<std::mutex> slot(shared_->bridge_lock);
      if (shared_->bridge) stopped = shared_->bridge->server->stop();
    }
    stop_bridge(*shared_);
    if (stopped) stopped->wait();
  }
  // Returns a copy made under the shared lock, so the secret is a snapshot that a later access
  // change can outdate. A vault without a grant gives an empty Grant.
  records::Grant grant_of(const records::VaultRef& vault) {
    std::shared_lock<std::shared_mutex> lock(shared_->grants_lock);
    for (const records::Grant& g : shared_->grants) {
      if (g.vault == vault) return g;
    }
    return {};
  }
  // Gives 0 while there is no bridge, which the clients of the deadlock test take as a sign to try
  // again.
  int port() {
    std::lock_guard<std::mutex> slot(shared_->bridge_lock);
    return shared_->bridge ? port_of(shared_->bridge->endpoint) : 0;
  }

  std::shared_ptr<McpShared> shared_;
  records::VaultRef other_;
};

TEST_F(EndpointTest, AnswersASignedHealthRequestWithASignedResult) {
  const records::Grant grant = grant_of(vault_ref());
  testing::SignedRequest req = signed_request(grant, std::string(kHealth));
  HttpReply reply = send_raw(port(), req.text(port()));
  ASSERT_EQ(reply.status, 200) << reply.head;
  EXPECT_EQ(reply.body, R"({"ok":true,"result":{"mode":"read"}})");
  ASSERT_TRUE(reply.signature);
  // The signature is checked against the status, the request's own nonce and the body, so a reply
  // to another request would not pass.
  EXPECT_TRUE(mcp_verify_signature(grant.secret, "response:200", req.nonce_text(), reply.body,
                                   *reply.signature));
}

TEST_F(EndpointTest, AGrantRevokedWhileItsBodyArrivesIsRefusedAfterTheBody) {
  const records::Grant grant = grant_of(vault_ref());
  const std::string text = signed_request(grant, std::string(kHealth)).text(port());
  int fd = testing::connect_to(port());
  ASSERT_GE(fd, 0);
  ::send(fd, text.data(), text.size() - 4, MSG_NOSIGNAL);
  // Give the endpoint time to pass its grant lookup and wait in the body.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // The head and all but the last four bytes of the body are sent by now, so this change falls
  // between the grant lookup and the end of the body.
  ASSERT_TRUE(mcp_set_access(shared_, vault_ref(), Access::Off).ok());
  ::send(fd, text.data() + text.size() - 4, 4, MSG_NOSIGNAL);
  HttpReply reply = testing::read_reply(fd);
  ::close(fd);
  EXPECT_EQ(reply.status, 401);
  EXPECT_EQ(reply.body, R"({"error":"MCP access is disabled.","ok":false})");
  EXPECT_FALSE(reply.signature);
}

TEST_F(EndpointTest, AFullReplayListRefusesUntilItsEntriesAge) {
  const records::Grant grant = grant_of(vault_ref());
  {
    // The guard lives in its own block because the endpoint needs this list to answer; holding it
    // across send_raw would block the request.
    auto list = shared_->replay_list.lock();
    for (size_t i = 0; i < kReplayCapacity; ++i) {
      (*list)->push_back({"filler-" + std::to_string(i), boottime_now()});
    }
  }
  testing::SignedRequest req = signed_request(grant, std::string(kHealth));
  HttpReply refused = send_raw(port(), req.text(port()));
  EXPECT_EQ(refused.status, 429);
  // Unlike the 401 for a revoked grant, this refusal is signed.
  ASSERT_TRUE(refused.signature);
  {
    auto list = shared_->replay_list.lock();
    // Moving the entries 65 seconds into the past ages them without making the test wait.
    for (ReplayEntry& e : **list) e.recorded -= std::chrono::seconds(65);
  }
  testing::SignedRequest fresh = signed_request(grant, std::string(kHealth));
  EXPECT_EQ(send_raw(port(), fresh.text(port())).status, 200);
  auto list = shared_->replay_list.lock();
  // One entry is left, the fresh request's own: the aged fillers were dropped to make room.
  EXPECT_EQ((*list)->size(), 1u);
}

// Access flips on and off while clients keep sending and some connections stall mid-head: every
// change must finish, and every client must get an answer or a closed connection.
TEST_F(EndpointTest, ChangingAccessWhileRequestsAreInFlightNeverDeadlocks) {
  std::atomic<bool> running{true};
  std::atomic<int> answered{0};
  std::mutex seen_mutex;
  std::set<int> seen;
  std::vector<std::thread> clients;
  for (int i = 0; i < 6; ++i) {
    clients.emplace_back([&, i] {
      while (running.load()) {
        // The port is read again on each pass, since turning access off and on can take the bridge
        // away or bring it back elsewhere.
        int p = port();
        if (p == 0) {
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
          continue;
        }
        const records::Grant grant = grant_of(i % 2 == 0 ? vault_ref() : other_);
        if (i == 5) {
          // A connection that never finishes its head.
          int fd = testing::connect_to(p);
          if (fd >= 0) {
            ::send(fd, "POST /v1/mcp HTTP/1.1\r\n", 23, MSG_NOSIGNAL);
            // Longer than the 20 ms pause between rounds, so the stalled connection is still open
            // while access changes.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            ::close(fd);
          }
          continue;
        }
        // The grant was copied earlier and may be revoked by now, which is why 401 is an accepted
        // outcome.
        HttpReply reply = send_raw(p, signed_request(grant, std::string(kHealth)).text(p));
        answered.fetch_add(1);
        std::lock_guard<std::mutex> lock(seen_mutex);
        seen.insert(reply.status);
      }
    });
  }
  // Even rounds turn both vaults off and odd rounds turn them on again, so round 19 leaves both
  // granted.
  for (int round = 0; round < 20; ++round) {
    const Access mode = round % 2 == 0 ? Access::Off : Access::Read;
    ASSERT_TRUE(mcp_set_access(shared_, vault_ref(), mode).ok());
    ASSERT_TRUE(
        mcp_set_access(shared_, other_, mode == Access::Off ? Access::Off : Access::Write).ok());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  running.store(false);
  for (auto& t : clients) t.join();
  EXPECT_GT(answered.load(), 0);
  // Status 0 is accepted for a connection that ended without an answer, as happens when the
  // endpoint stops under a client.
  for (int status : seen) {
    EXPECT_TRUE(status == 0 || status == 200 || status == 401) << status;
  }
}

TEST_F(EndpointTest, AStoppedEndpointClosesItsListenerAndReportsItself) {
  std::unique_ptr<Endpoint> endpoint;
  {
    // Started directly rather than through an access change, so the test owns this endpoint and
    // can stop it without touching the fixture's bridge.
    Result<std::unique_ptr<Endpoint>> started = Endpoint::start(shared_);
    ASSERT_TRUE(started.ok());
    endpoint = std::move(started).value();
  }
  const int p = port_of(endpoint->url());
  EXPECT_EQ(endpoint->host(), "127.0.0.1:" + std::to_string(p));
  EXPECT_TRUE(endpoint->accepting());
  // A connection stalled in its head does not hold the stop back.
  int stalled = testing::connect_to(p);
  ASSERT_GE(stalled, 0);
  std::shared_future<void> stopped = endpoint->stop();
  // The bounded wait turns a stop that hangs on the stalled connection into a failure instead of a
  // test that never ends.
  EXPECT_EQ(stopped.wait_for(std::chrono::seconds(3)), std::future_status::ready);
  EXPECT_FALSE(endpoint->accepting());
  EXPECT_EQ(testing::connect_to(p), -1);
  ::close(stalled);
}

}  // namespace
}  // namespace orvelle::mcp
