// get_notes, save_note and search_notes as the dispatcher runs them (decode, check, lock, store
// work, JSON text), without the web view; vault_commands.mjs measures the same commands through
// the bridge of the real application. BM_StartupCommand times the other commands of a start-up
// warm (after one untimed call), with the core's PSS after the last call and a SHA-256 of the
// answer on stderr to compare builds; BM_GetNotesWhileIndexFills times get_notes while a
// second index of the vault fills from nothing.
//
// Sizes come from ORVELLE_BENCH_SIZES (default "10000"); vaults are generated once under the
// temporary folder and reused. The search index goes to a private cache folder.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/app_state.h"
#include "base/command_executor.h"
#include "base/hash.h"
#include "commands/command_registry.h"
#include "commands/host.h"
#include "commands/register_all.h"
#include "generator/vault_generator.h"
#include "search/search_index.h"

namespace {

namespace fs = std::filesystem;
using orvelle::commands::CommandCall;
using orvelle::commands::Responder;

class QuietHost final : public orvelle::commands::Host {
 public:
  void emit(std::string_view, std::string) override {}
  void run_on_main(std::function<void()> work) override { work(); }
  std::vector<orvelle::commands::WindowInfo> windows() override { return {}; }
};

struct Reply {
  bool ok = false;
  std::string text;
};

// One application with the vault of `notes` notes active and its index filled.
class Bench {
 public:
  static Bench& for_size(size_t notes) {
    static std::map<size_t, std::unique_ptr<Bench>> benches;
    auto& slot = benches[notes];
    if (!slot) slot.reset(new Bench(notes));
    return *slot;
  }

  Reply call(const std::string& name, nlohmann::json args) {
    std::promise<Reply> promise;
    std::future<Reply> answer = promise.get_future();
    dispatcher_->dispatch(
        CommandCall{name, std::move(args), "main", Responder([&promise](bool ok, std::string text) {
                      promise.set_value(Reply{ok, std::move(text)});
                    })});
    return answer.get();
  }

  const std::string& vault() const { return vault_; }
  const std::string& error() const { return error_; }

 private:
  explicit Bench(size_t notes) {
    orvelle::bench::VaultOptions options;
    options.notes = notes;
    auto generated = orvelle::bench::cached_vault(options);
    if (!generated.ok()) {
      error_ = generated.error();
      return;
    }
    vault_ = generated->root.string();
    const fs::path cache = fs::temp_directory_path() / "orvelle-bench-vault-commands-cache";
    ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    orvelle::records::AppConfig config;
    config.active_vault = vault_;
    orvelle::records::VaultConfig entry;
    entry.path = vault_;
    entry.name = "bench";
    config.vaults.push_back(entry);
    state_ = std::make_unique<orvelle::app::AppState>(std::move(config));
    auto index = orvelle::search::SearchIndex::open(vault_);
    if (!index.ok()) {
      error_ = index.error();
      return;
    }
    if (auto count = (*index)->document_count(); !count.ok() || *count < notes) {
      if (auto rebuilt = (*index)->rebuild(vault_); !rebuilt.ok()) error_ = rebuilt.error();
    }
    **state_->search_index.lock() = *index;
    orvelle::commands::register_all_commands(registry_);
    dispatcher_ =
        std::make_unique<orvelle::commands::Dispatcher>(registry_, *state_, host_, executor_);
  }

  std::string vault_;
  std::string error_;
  QuietHost host_;
  std::unique_ptr<orvelle::app::AppState> state_;
  orvelle::commands::CommandRegistry registry_;
  orvelle::base::CommandExecutor executor_;
  std::unique_ptr<orvelle::commands::Dispatcher> dispatcher_;
};

Bench* bench_for(benchmark::State& state) {
  Bench& bench = Bench::for_size(static_cast<size_t>(state.range(0)));
  if (!bench.error().empty()) {
    state.SkipWithError(bench.error().c_str());
    return nullptr;
  }
  return &bench;
}

void BM_GetNotesWholeVault(benchmark::State& state) {
  Bench* bench = bench_for(state);
  if (bench == nullptr) return;
  size_t bytes = 0;
  for (auto _ : state) {
    Reply reply = bench->call("get_notes", {{"notebookPath", nullptr}});
    if (!reply.ok) state.SkipWithError(reply.text.c_str());
    bytes = reply.text.size();
  }
  state.counters["json_bytes"] = static_cast<double>(bytes);
  state.counters["cores"] = static_cast<double>(std::thread::hardware_concurrency());
}

// One save after another of a scratch note, each carrying the raw text the previous returned.
void BM_SaveNote(benchmark::State& state) {
  Bench* bench = bench_for(state);
  if (bench == nullptr) return;
  Reply created = bench->call(
      "create_note",
      {{"vaultPath", bench->vault()}, {"notebookRelative", nullptr}, {"title", "Bench scratch"}});
  if (!created.ok) {
    state.SkipWithError(created.text.c_str());
    return;
  }
  auto row = nlohmann::json::parse(created.text);
  const std::string path = row["path"];
  Reply read = bench->call("read_note", {{"vaultPath", bench->vault()}, {"path", path}});
  auto note = nlohmann::json::parse(read.text);
  int n = 0;
  for (auto _ : state) {
    Reply saved =
        bench->call("save_note", {{"vaultPath", bench->vault()},
                                  {"path", path},
                                  {"meta", note["meta"]},
                                  {"body", "# Bench scratch\n\nEdit " + std::to_string(++n)},
                                  {"expectedRaw", note["raw"]}});
    if (!saved.ok) {
      state.SkipWithError(saved.text.c_str());
      break;
    }
    note = nlohmann::json::parse(saved.text);
  }
  std::error_code ignored;
  fs::remove(path, ignored);
}

void BM_SearchNotes(benchmark::State& state) {
  Bench* bench = bench_for(state);
  if (bench == nullptr) return;
  const char* queries[] = {"note", "project", "meeting notes", "task", "日本"};
  size_t i = 0;
  for (auto _ : state) {
    Reply reply = bench->call("search_notes", {{"query", queries[i++ % 5]}});
    if (!reply.ok) state.SkipWithError(reply.text.c_str());
  }
}

// The process's proportional set size in MB.
double pss_mb() {
  std::ifstream in("/proc/self/smaps_rollup");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Pss:", 0) == 0) return std::stod(line.substr(4)) / 1024.0;
  }
  return 0;
}

nlohmann::json startup_args(const std::string& name, const std::string& vault) {
  if (name == "get_notes") return {{"notebookPath", nullptr}};
  if (name == "get_all_note_titles") return {{"vaultPath", vault}};
  if (name == "get_tasks") return {{"notePath", nullptr}};
  return nlohmann::json::object();
}

void BM_StartupCommand(benchmark::State& state, const std::string& name) {
  Bench* bench = bench_for(state);
  if (bench == nullptr) return;
  const nlohmann::json args = startup_args(name, bench->vault());
  Reply reply = bench->call(name, args);
  if (!reply.ok) {
    state.SkipWithError(reply.text.c_str());
    return;
  }
  for (auto _ : state) {
    reply = bench->call(name, args);
    if (!reply.ok) state.SkipWithError(reply.text.c_str());
  }
  std::fprintf(stderr, "answer %s/%lld sha256 %s bytes %zu\n", name.c_str(),
               static_cast<long long>(state.range(0)),
               orvelle::base::sha256_hex(reply.text).c_str(), reply.text.size());
  state.counters["json_bytes"] = static_cast<double>(reply.text.size());
  // What the core keeps once the answer has gone to the page.
  reply = Reply{};
  state.counters["pss_MB"] = pss_mb();
}

void BM_GetNotesWhileIndexFills(benchmark::State& state) {
  Bench* bench = bench_for(state);
  if (bench == nullptr) return;
  const fs::path cache = fs::temp_directory_path() / "orvelle-bench-vault-commands-fill";
  double fill_ms = 0;
  size_t calls = 0;
  for (auto _ : state) {
    std::error_code ignored;
    fs::remove_all(cache, ignored);
    auto index = orvelle::search::SearchIndex::open(bench->vault(), cache);
    if (!index.ok()) {
      state.SkipWithError(index.error().c_str());
      return;
    }
    const auto started = std::chrono::steady_clock::now();
    (void)(*index)->queue_index_refresh(bench->vault());
    auto idle = std::async(std::launch::async, [&] { (*index)->wait_until_idle(); });
    // Calls as long as the fill runs; the median is this iteration's time.
    std::vector<double> times;
    do {
      const auto before = std::chrono::steady_clock::now();
      Reply reply = bench->call("get_notes", {{"notebookPath", nullptr}});
      if (!reply.ok) state.SkipWithError(reply.text.c_str());
      times.push_back(
          std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count());
    } while (idle.wait_for(std::chrono::seconds(0)) != std::future_status::ready);
    idle.get();
    fill_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
                  .count();
    std::sort(times.begin(), times.end());
    state.SetIterationTime(times[times.size() / 2]);
    calls = times.size();
  }
  state.counters["fill_ms"] = fill_ms;
  state.counters["calls"] = static_cast<double>(calls);
  state.counters["pss_MB"] = pss_mb();
  std::error_code ignored;
  fs::remove_all(cache, ignored);
}

void size_args(benchmark::internal::Benchmark* b) {
  const char* env = std::getenv("ORVELLE_BENCH_SIZES");
  std::string text = env ? env : "10000";
  size_t start = 0;
  while (start < text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    b->Arg(std::stoll(text.substr(start, comma - start)));
    start = comma + 1;
  }
  b->Unit(benchmark::kMillisecond);
}

void sizes(benchmark::internal::Benchmark* b) {
  size_args(b);
  b->UseRealTime();
}

// The fill benchmark reports the median get_notes call itself.
void fill_sizes(benchmark::internal::Benchmark* b) {
  size_args(b);
  b->UseManualTime();
}

BENCHMARK(BM_GetNotesWholeVault)->Apply(sizes);
BENCHMARK(BM_SaveNote)->Apply(sizes);
BENCHMARK(BM_SearchNotes)->Apply(sizes);
BENCHMARK_CAPTURE(BM_StartupCommand, get_notes, std::string("get_notes"))
    ->Apply(sizes)
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_StartupCommand, get_all_note_titles, std::string("get_all_note_titles"))
    ->Apply(sizes)
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_StartupCommand, get_all_tags, std::string("get_all_tags"))
    ->Apply(sizes)
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_StartupCommand, get_vault_stats, std::string("get_vault_stats"))
    ->Apply(sizes)
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_StartupCommand, get_tasks, std::string("get_tasks"))
    ->Apply(sizes)
    ->Iterations(2);
BENCHMARK(BM_GetNotesWhileIndexFills)->Apply(fill_sizes)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
