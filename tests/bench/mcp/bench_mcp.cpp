// The bridge's costs: a signed read request's whole round trip over loopback (connect, head,
// body, checks, vault check, signed answer, close), and signing and verifying bodies of the sizes
// agents send, up to the 8 MiB cap.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <shared_mutex>
#include <thread>

#include "app/app_state.h"
#include "mcp/access.h"
#include "mcp/bridge/signing.h"
#include "mcp/mcp_fixture.h"
#include "mcp/mcp_state.h"
#include "mcp/policy/credentials.h"

namespace {

namespace fs = std::filesystem;
using namespace orvelle;

void BM_SignedHealthRoundTrip(benchmark::State& state) {
  mcp::testing::TempTree tree;
  const fs::path vault = tree.root() / "vault";
  mcp::testing::write_text(vault / ".orvelle" / "config.json", "{}");
  fs::create_directories(tree.root() / "config");
  records::AppConfig config;
  records::VaultConfig entry;
  entry.path = vault.string();
  entry.name = "Bench";
  config.vaults.push_back(entry);
  app::AppState app(config);
  mcp::McpRuntime runtime = mcp::setup_mcp(app, tree.root() / "config" / "config.json");
  auto shared = std::get<std::shared_ptr<mcp::McpShared>>(runtime);
  const records::VaultRef ref{vault.string(), std::nullopt};
  if (!mcp::mcp_set_access(shared, ref, records::Access::Read).ok()) {
    state.SkipWithError("could not grant access");
    return;
  }
  const records::Grant grant = shared->grants.front();
  const int port = mcp::testing::port_of(shared->bridge->endpoint);
  const std::string body = R"({"action":"health","args":{}})";
  for (auto _ : state) {
    mcp::testing::SignedRequest req = mcp::testing::signed_request(grant, body);
    mcp::testing::HttpReply reply = mcp::testing::send_raw(port, req.text(port));
    if (reply.status != 200 || !reply.signature ||
        !mcp::mcp_verify_signature(grant.secret, "response:200", req.nonce_text(), reply.body,
                                   *reply.signature)) {
      state.SkipWithError("the round trip failed");
      break;
    }
    // The replay list holds 4096 requests per 64 s; the benchmark is not a replay.
    if (state.iterations() % 2000 == 0) {
      auto list = shared->replay_list.lock();
      (*list)->clear();
    }
  }
  state.counters["cores"] = std::thread::hardware_concurrency();
  mcp::stop_bridge(*shared);
}
BENCHMARK(BM_SignedHealthRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_SignAndVerify(benchmark::State& state) {
  const std::string secret = mcp::new_mcp_secret();
  const std::string nonce =
      mcp::mcp_request_nonce(mcp::new_hex_uuid(), "1700000000", mcp::new_hex_uuid());
  const std::string body(static_cast<size_t>(state.range(0)), 'x');
  for (auto _ : state) {
    std::string sig = mcp::mcp_sign_message(secret, "request", nonce, body);
    benchmark::DoNotOptimize(mcp::mcp_verify_signature(secret, "request", nonce, body, sig));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0) * 2);
}
BENCHMARK(BM_SignAndVerify)->Arg(64)->Arg(16 << 10)->Arg(8 << 20)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
