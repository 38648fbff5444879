// get_notes, save_note and search_notes as the dispatcher runs them (decode, check, lock, store
// work, JSON text), without the web view; vault_commands.mjs measures the same commands through
// the bridge of the real application. BM_StartupCommand times the other commands of a start-up
// warm (after one untimed call), with the core's PSS after the last call and a SHA-256 of the
// answer on stderr to compare builds; BM_GetNotesWhileIndexFills times get_notes while a
// second index of the vault fills from nothing. BM_CommandMemory runs one command once and
// reports the core's PSS before it, right after it, after the core's own delayed release of
// free heap, after the reindexing it queued and a forced malloc_trim, and the peak resident size;
// run each command in a process of its own (--benchmark_filter) so the figures of one do not carry
// into the next. Its hub rename works on a private copy of the vault in which 12.4 % of the notes
// link to one note. As in the application, the start-up's listing has the link names of every
// note learnt behind it before the command (fill_s: how long that took, its second's pause
// included); ORVELLE_BENCH_NO_LINK_FILL=1 leaves them unlearnt, so the rename reads every note.
//
// Sizes come from ORVELLE_BENCH_SIZES (default "10000"); vaults are generated once under the
// temporary folder and reused. The search index goes to a private cache folder.

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <malloc.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/app_state.h"
#include "base/command_executor.h"
#include "base/fs.h"
#include "base/hash.h"
#include "commands/command_registry.h"
#include "commands/host.h"
#include "commands/register_all.h"
#include "commands/vault_runtime.h"
#include "generator/vault_generator.h"
#include "search/search_index.h"
#include "vault/link_paths.h"
#include "vault/note_list.h"
#include "vault/note_list_cache.h"

namespace {

namespace fs = std::filesystem;
using orvelle::commands::CommandCall;
using orvelle::commands::Responder;

// Drops the events but counts them by name, so a benchmark can wait for one.
class QuietHost final : public orvelle::commands::Host {
 public:
  void emit(std::string_view name, std::string) override {
    std::lock_guard lock(mutex_);
    ++counts_[std::string(name)];
    changed_.notify_all();
  }
  void run_on_main(std::function<void()> work) override { work(); }
  std::vector<orvelle::commands::WindowInfo> windows() override { return {}; }

  size_t count(const std::string& name) {
    std::lock_guard lock(mutex_);
    return counts_[name];
  }
  void wait_for(const std::string& name, size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return counts_[name] >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, size_t> counts_;
};

// The share of the hub vault's notes that link to the hub: 12,403 of 100,000.
constexpr size_t kHubPer100000 = 12403;
constexpr std::string_view kHubTitles[2] = {"Bench Hub", "Bench Hub Renamed"};

struct Reply {
  bool ok = false;
  std::string text;
};

// One application with the vault of `notes` notes active and its index filled.
class Bench {
 public:
  static Bench& for_size(size_t notes, bool hub = false) {
    static std::map<std::pair<size_t, bool>, std::unique_ptr<Bench>> benches;
    auto& slot = benches[{notes, hub}];
    if (!slot) slot.reset(new Bench(notes, hub));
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
  QuietHost& host() { return host_; }
  orvelle::search::SearchIndex& index() { return *index_; }
  // The hub note's path now, and the title it is renamed to next.
  std::pair<std::string, std::string> hub() const {
    const fs::path first = fs::path(vault_) / fmt::format("{}.md", kHubTitles[0]);
    const int now = fs::exists(first) ? 0 : 1;
    return {(fs::path(vault_) / fmt::format("{}.md", kHubTitles[now])).string(),
            std::string(kHubTitles[1 - now])};
  }

 private:
  Bench(size_t notes, bool hub) {
    orvelle::bench::VaultOptions options;
    options.notes = notes;
    auto generated = orvelle::bench::cached_vault(options);
    if (!generated.ok()) {
      error_ = generated.error();
      return;
    }
    vault_ = generated->root.string();
    if (hub) {
      auto copied = copy_with_hub(generated->root, notes);
      if (!copied.ok()) {
        error_ = copied.error();
        return;
      }
      vault_ = copied->string();
    }
    const fs::path cache = fs::temp_directory_path() / "orvelle-bench-vault-commands-cache";
    ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    // The backups and the settings file they stamp stay beside the cache.
    ::setenv("XDG_CONFIG_HOME", (cache / "config").c_str(), 1);
    orvelle::records::AppConfig config;
    config.backup_location = (cache / "backups").string();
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
    index_ = *index;
    **state_->search_index.lock() = *index;
    orvelle::commands::register_all_commands(registry_);
    dispatcher_ =
        std::make_unique<orvelle::commands::Dispatcher>(registry_, *state_, host_, executor_);
  }

  // A copy of `generated` in which every note of kHubPer100000 links to the hub note by a wiki
  // link and a relative Markdown link; made once and kept.
  static orvelle::Result<fs::path> copy_with_hub(const fs::path& generated, size_t notes) {
    const fs::path root =
        fs::temp_directory_path() / fmt::format("orvelle-bench-vault-commands-hub-{}", notes);
    const fs::path marker = root / ".orvelle" / "hub-complete";
    if (fs::exists(marker)) return root;
    std::error_code ec;
    fs::remove_all(root, ec);
    fs::copy(generated, root, fs::copy_options::recursive, ec);
    if (ec) return orvelle::make_error("cannot copy the generated vault: " + ec.message());
    ORV_TRY(orvelle::base::atomic_write(root / fmt::format("{}.md", kHubTitles[0]),
                                        "---\ntitle: Bench Hub\n---\n# Bench Hub\n\nLinked.\n",
                                        "save"));
    const auto all = orvelle::vault::walk_vault_notes(root);
    for (size_t i = 0; i < all.size(); ++i) {
      if (i * kHubPer100000 / 100000 == (i + 1) * kHubPer100000 / 100000) continue;
      if (all[i].filename() == fmt::format("{}.md", kHubTitles[0])) continue;
      const std::string folder(
          orvelle::vault::reference_folder(orvelle::vault::link_reference(root, all[i])));
      std::ofstream out(all[i], std::ios::app | std::ios::binary);
      out << "\nSee [[Bench Hub]] and [the hub]("
          << orvelle::vault::relative_folder_prefix(folder, "") << "Bench%20Hub.md).\n";
    }
    ORV_TRY(orvelle::base::atomic_write(marker, "complete\n", "save"));
    return root;
  }

  std::string vault_;
  std::string error_;
  std::shared_ptr<orvelle::search::SearchIndex> index_;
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

// read_note of notes spread over the vault, as opening one from the list asks for it.
void BM_ReadNote(benchmark::State& state) {
  Bench* bench = bench_for(state);
  if (bench == nullptr) return;
  const auto notes = orvelle::vault::walk_vault_notes(bench->vault());
  if (notes.empty()) {
    state.SkipWithError("empty vault");
    return;
  }
  size_t i = 0;
  for (auto _ : state) {
    const fs::path& note = notes[(i++ * 7919) % notes.size()];
    Reply reply =
        bench->call("read_note", {{"vaultPath", bench->vault()}, {"path", note.string()}});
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

// Resident peak of the process in MB.
double peak_rss_mb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

// One call of `name` as the window makes it, with what it needs made first (untimed).
struct MemoryCall {
  std::string name;
  nlohmann::json args;
  std::string event;  // an event that ends the command's work, when it goes on after the answer
};

orvelle::Result<MemoryCall> memory_call(Bench& bench, const std::string& name) {
  const std::string& vault = bench.vault();
  if (name == "read_note") {
    const auto notes = orvelle::vault::walk_vault_notes(vault);
    if (notes.empty()) return orvelle::make_error("empty vault");
    return MemoryCall{name, {{"vaultPath", vault}, {"path", notes[notes.size() / 2].string()}}, {}};
  }
  if (name == "save_note") {
    Reply created = bench.call(
        "create_note",
        {{"vaultPath", vault}, {"notebookRelative", nullptr}, {"title", "Bench memory scratch"}});
    if (!created.ok) return orvelle::make_error(created.text);
    const std::string path = nlohmann::json::parse(created.text)["path"];
    Reply read = bench.call("read_note", {{"vaultPath", vault}, {"path", path}});
    if (!read.ok) return orvelle::make_error(read.text);
    auto note = nlohmann::json::parse(read.text);
    return MemoryCall{name,
                      {{"vaultPath", vault},
                       {"path", path},
                       {"meta", note["meta"]},
                       {"body", "# Bench memory scratch\n\nEdited."},
                       {"expectedRaw", note["raw"]}},
                      {}};
  }
  if (name == "search_notes") return MemoryCall{name, {{"query", "project"}}, {}};
  if (name == "get_graph_data") return MemoryCall{name, {{"vaultPath", vault}}, {}};
  if (name == "create_backup") return MemoryCall{name, {{"vaultPath", vault}}, "backup-done"};
  if (name == "rename_note") {
    auto [path, title] = bench.hub();
    return MemoryCall{name, {{"vaultPath", vault}, {"path", path}, {"newTitle", title}}, {}};
  }
  return MemoryCall{name, startup_args(name, vault), {}};
}

// The commands a window runs on opening the vault, which every other command follows.
const char* const kStartupCommands[] = {"get_notes", "get_all_note_titles", "get_all_tags",
                                        "get_vault_stats"};

// Waits for the core's delayed release of free heap when one was asked for since `requests` was
// read; `releases` is the count of releases when the asking work ended.
void await_heap_release(size_t requests, size_t releases) {
  if (orvelle::commands::heap_release().requests() <= requests) return;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (orvelle::commands::heap_release().releases() <= releases &&
         std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void BM_CommandMemory(benchmark::State& state, const std::string& name) {
  const bool startup = std::find(std::begin(kStartupCommands), std::end(kStartupCommands), name) !=
                       std::end(kStartupCommands);
  Bench& bench = Bench::for_size(static_cast<size_t>(state.range(0)), name == "rename_note");
  if (!bench.error().empty()) {
    state.SkipWithError(bench.error().c_str());
    return;
  }
  // Made first, so what making it held goes with the start-up's release.
  auto call = memory_call(bench, name);
  if (!call.ok()) {
    state.SkipWithError(call.error().c_str());
    return;
  }
  const size_t startup_requests = orvelle::commands::heap_release().requests();
  orvelle::vault::note_catalogue().fill_link_names_later(
      std::getenv("ORVELLE_BENCH_NO_LINK_FILL") == nullptr);
  const auto listed = std::chrono::steady_clock::now();
  if (!startup) {
    for (const char* first : kStartupCommands) {
      if (Reply r = bench.call(first, startup_args(first, bench.vault())); !r.ok) {
        state.SkipWithError(r.text.c_str());
        return;
      }
    }
  }
  orvelle::vault::note_catalogue().wait_for_link_fill();
  state.counters["fill_s"] =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - listed).count();
  // What the start-up left, once the release it asked for last has run.
  await_heap_release(startup_requests, orvelle::commands::heap_release().releases());
  bench.index().wait_until_idle();
  state.counters["pss_before_MB"] = pss_mb();
  size_t bytes = 0;
  const size_t requests = orvelle::commands::heap_release().requests();
  size_t releases = 0;
  for (auto _ : state) {
    const size_t events = call->event.empty() ? 0 : bench.host().count(call->event);
    Reply reply = bench.call(call->name, call->args);
    if (!reply.ok) {
      state.SkipWithError(reply.text.c_str());
      return;
    }
    if (!call->event.empty()) bench.host().wait_for(call->event, events + 1);
    bytes = reply.text.size();
    releases = orvelle::commands::heap_release().releases();
  }
  state.counters["json_bytes"] = static_cast<double>(bytes);
  state.counters["pss_MB"] = pss_mb();
  // The core's own release of free heap a moment after the command, when it asked for one.
  await_heap_release(requests, releases);
  state.counters["pss_released_MB"] = pss_mb();
  // The reindexing the command queued, then what is left once free heap goes back.
  bench.index().wait_until_idle();
  state.counters["pss_idle_MB"] = pss_mb();
  ::malloc_trim(0);
  state.counters["pss_trimmed_MB"] = pss_mb();
  state.counters["peak_rss_MB"] = peak_rss_mb();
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
BENCHMARK(BM_ReadNote)->Apply(sizes);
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
#define ORVELLE_MEMORY_BENCH(command) \
  BENCHMARK_CAPTURE(BM_CommandMemory, command, std::string(#command))->Apply(sizes)->Iterations(1)
ORVELLE_MEMORY_BENCH(get_notes);
ORVELLE_MEMORY_BENCH(get_all_note_titles);
ORVELLE_MEMORY_BENCH(get_all_tags);
ORVELLE_MEMORY_BENCH(get_vault_stats);
ORVELLE_MEMORY_BENCH(read_note);
ORVELLE_MEMORY_BENCH(save_note);
ORVELLE_MEMORY_BENCH(search_notes);
ORVELLE_MEMORY_BENCH(get_graph_data);
ORVELLE_MEMORY_BENCH(create_backup);
ORVELLE_MEMORY_BENCH(rename_note);

}  // namespace

BENCHMARK_MAIN();
