// An agent's edit from the worker's start to its answer, minus the HTTP exchange: the grant and
// vault checks, the gate with one window that answers at once, the revision check, the
// editor's own save with its version snapshot, and the re-read. Notes of 1 KiB and 1 MiB.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "app/app_state.h"
#include "app/mcp_link.h"
#include "base/hash.h"
#include "mcp/access.h"
#include "mcp/edit_worker.h"
#include "mcp/editor_gate.h"
#include "mcp/mcp_fixture.h"
#include "mcp/mcp_state.h"

namespace {

namespace fs = std::filesystem;
using namespace orvelle;

// One main window that accepts every request as soon as it hears of it.
class AcceptingWindow final : public mcp::GateWindows {
 public:
  explicit AcceptingWindow(mcp::EditorGate& gate) : gate_(gate) {}
  std::vector<std::string> labels() override { return {"main"}; }
  bool emit(std::string_view event, const std::string& payload) override {
    if (event == mcp::kPrepareEvent) {
      (void)gate_.editor_ready("main", nlohmann::json::parse(payload)["id"], true);
    }
    return true;
  }

 private:
  mcp::EditorGate& gate_;
};

void BM_EditNote(benchmark::State& state) {
  mcp::testing::TempTree tree;
  const fs::path vault = tree.root() / "vault";
  mcp::testing::write_text(vault / ".orvelle" / "config.json", "{}");
  const fs::path note = vault / "plan.md";
  mcp::testing::write_text(
      note,
      "---\nid: 5b0f3c1e-8f4e-4c2a-9a57-0d7a3e1b2c44\ntitle: Plan\ntags: []\n"
      "pinned: false\ncreated: 2026-01-02T03:04:05Z\nmodified: 2026-01-02T03:04:05Z\n---\n"
      "marker-0\n" +
          std::string(static_cast<size_t>(state.range(0)), 'x') + "\n");
  fs::create_directories(tree.root() / "config");
  records::AppConfig config;
  records::VaultConfig entry;
  entry.path = vault.string();
  entry.name = "Bench";
  config.vaults.push_back(entry);
  app::AppState app(config);
  mcp::McpRuntime runtime = mcp::setup_mcp(app::mcp_host(app), tree.root() / "config" / "config.json");
  auto shared = std::get<std::shared_ptr<mcp::McpShared>>(runtime);
  if (!mcp::mcp_set_access(shared, {vault.string(), std::nullopt}, records::Access::Write).ok()) {
    state.SkipWithError("could not grant access");
    return;
  }
  shared->attach_windows(std::make_shared<AcceptingWindow>(shared->editor_gate));
  const records::Grant grant = shared->grants.front();
  int64_t n = 0;
  std::string revision = base::sha256_hex(mcp::testing::read_text(note));
  for (auto _ : state) {
    records::Edit edit;
    edit.path = "plan.md";
    edit.expected_revision = revision;
    edit.find = fmt::format("marker-{}", n);
    edit.replace = fmt::format("marker-{}", ++n);
    Result<nlohmann::json> result = mcp::run_native_edit(shared, grant.id, grant.secret, edit);
    if (!result.ok() || !(*result)["revision"].is_string()) {
      state.SkipWithError(result.ok() ? "no revision" : result.error().c_str());
      break;
    }
    revision = (*result)["revision"];
  }
  mcp::stop_bridge(*shared);
}
BENCHMARK(BM_EditNote)->Arg(1024)->Arg(1 << 20)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
