// The bridge's costs: a signed read request's whole round trip over loopback (connect, head,
// body, checks, vault check, signed answer, close), the note reads agents make through it (a
// listing page and a search over a vault of 9,000 notes, a page of a 2 MiB note), and signing and
// verifying bodies of the sizes agents send, up to the 8 MiB cap.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <shared_mutex>
#include <thread>

#include "app/app_state.h"
#include "app/mcp_link.h"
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
  mcp::McpRuntime runtime = mcp::setup_mcp(app::mcp_host(app), tree.root() / "config" / "config.json");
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

// A granted vault of `notes` notes in folders of 500, with the endpoint running over it.
class BridgeVault {
 public:
  explicit BridgeVault(int notes) {
    const fs::path vault = tree_.root() / "vault";
    mcp::testing::write_text(vault / ".orvelle" / "config.json", "{}");
    const std::string body =
        "---\ntitle: Bench\ntags: [a, b]\n---\n" + std::string(1500, 'x') + "\nA closing line.\n";
    for (int i = 0; i < notes; ++i) {
      mcp::testing::write_text(vault / fmt::format("f{:02}/note-{:05}.md", i / 500, i), body);
    }
    mcp::testing::write_text(vault / "long.md", std::string(2097152 - 16, 'y'));
    fs::create_directories(tree_.root() / "config");
    records::AppConfig config;
    records::VaultConfig entry;
    entry.path = vault.string();
    entry.name = "Bench";
    config.vaults.push_back(entry);
    app_ = std::make_unique<app::AppState>(config);
    mcp::McpRuntime runtime = mcp::setup_mcp(app::mcp_host(*app_), tree_.root() / "config" / "config.json");
    shared_ = std::get<std::shared_ptr<mcp::McpShared>>(runtime);
    ok_ = mcp::mcp_set_access(shared_, {vault.string(), std::nullopt}, records::Access::Read).ok();
  }
  ~BridgeVault() {
    if (ok_) mcp::stop_bridge(*shared_);
  }

  // One signed exchange; the answer's body, or nothing when it failed.
  std::optional<std::string> call(const std::string& body) {
    const records::Grant grant = shared_->grants.front();
    const int port = mcp::testing::port_of(shared_->bridge->endpoint);
    mcp::testing::SignedRequest req = mcp::testing::signed_request(grant, body);
    mcp::testing::HttpReply reply = mcp::testing::send_raw(port, req.text(port));
    if (++calls_ % 2000 == 0) {
      auto list = shared_->replay_list.lock();
      (*list)->clear();
    }
    if (reply.status != 200) return std::nullopt;
    return reply.body;
  }
  bool ok() const { return ok_; }

 private:
  mcp::testing::TempTree tree_;
  std::unique_ptr<app::AppState> app_;
  std::shared_ptr<mcp::McpShared> shared_;
  bool ok_ = false;
  int64_t calls_ = 0;
};

void run_calls(benchmark::State& state, BridgeVault& vault, const std::string& body) {
  if (!vault.ok()) {
    state.SkipWithError("could not grant access");
    return;
  }
  size_t bytes = 0;
  for (auto _ : state) {
    std::optional<std::string> answer = vault.call(body);
    if (!answer) {
      state.SkipWithError("the call failed");
      break;
    }
    bytes += answer->size();
  }
  state.counters["answer_bytes"] =
      benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kAvgIterations);
}

// Every call walks the whole vault again: the listing's cost is the walk's, not the page's.
void BM_ListNotesPage(benchmark::State& state) {
  BridgeVault vault(9000);
  run_calls(state, vault, R"({"action":"list_notes","args":{"limit":200,"cursor":4000}})");
}
BENCHMARK(BM_ListNotesPage)->Unit(benchmark::kMillisecond)->UseRealTime();

// A query found nowhere: the call reads its full 100 notes.
void BM_SearchNotesMiss(benchmark::State& state) {
  BridgeVault vault(9000);
  run_calls(state, vault, R"({"action":"search_notes","args":{"query":"Nowhere"}})");
}
BENCHMARK(BM_SearchNotesMiss)->Unit(benchmark::kMillisecond)->UseRealTime();

// The largest page of the largest note, from its middle.
void BM_ReadNotePage(benchmark::State& state) {
  BridgeVault vault(0);
  run_calls(
      state, vault,
      R"({"action":"read_note","args":{"path":"long.md","bodyOffset":1000000,"maxChars":64000}})");
}
BENCHMARK(BM_ReadNotePage)->Unit(benchmark::kMillisecond)->UseRealTime();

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
