// Search index figures on generated vaults:
//   BM_FullIndex           first fill of an empty index (parallel writers, merged), wall and
//                          processor time, and the time until a search answers; with
//                          ORVELLE_BENCH_ANSWERS=<file> it writes the answers of the fixed queries
//                          on the filled index there, so two builds can be compared byte for byte
//                          (cmp)
//   BM_NoteDocuments       reading the notes and making their engine documents on one thread,
//                          the part of a fill that is ours and not the engine's
//   BM_FirstFillMemory     memory (PSS, peak) of the process around that first fill
//   BM_SingleWriterBatch   the same notes queued one by one and indexed by the single writer
//   BM_PlainReference      a plain Xapian indexer with a simple tokenizer, 1 and N threads (N as
//                          for the full index: the processors it may use, at most eight)
//   BM_QueryLatency        p50/p99 of fixed queries per class: ordinary (words, phrases,
//                          longer prefixes, CJK), typos, one- and two-letter prefixes, digits
//   BM_OutsideWriteToSearchable  a note written by another program until a search finds it
//   BM_RefreshUnchanged    the refresh at vault open when no note changed (300 ms pause included)
// Each prints notes/s, MB/s and sizes as counters, and the machine's core count; the full index
// also the writers it ran, which follow the processors it may use (taskset -c 2,3 for two).
//
// The allocator is tuned first, as the application's main does (base/allocator.h), so the fill
// and its memory are measured with the application's malloc thresholds; setting one through the
// environment (GLIBC_TUNABLES, MALLOC_MMAP_THRESHOLD_, MALLOC_TRIM_THRESHOLD_) leaves it to glibc.
//
// Sizes come from ORVELLE_BENCH_SIZES (comma-separated note counts, default "1000,10000");
// vaults are generated once under the temporary folder and reused, and so is the index the
// query benchmarks search.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "base/allocator.h"
#include "base/command_executor.h"
#include "generator/vault_generator.h"
#include "plain_reference.h"
#include "records/search.h"
#include "search/index_schema.h"
#include "search/note_document.h"
#include "search/note_walk.h"
#include "search/parallel_build.h"
#include "search/search_index.h"
#include "search/watcher/vault_watcher.h"

namespace {

namespace fs = std::filesystem;
using orvelle::search::SearchIndex;
using Clock = std::chrono::steady_clock;

using orvelle::bench::bench_sizes;

struct Vault {
  fs::path root;
  std::vector<std::string> notes;
  uint64_t bytes = 0;
};

const Vault* vault_for(benchmark::State& state) {
  static std::map<int64_t, Vault> vaults;
  const int64_t size = state.range(0);
  if (auto it = vaults.find(size); it != vaults.end()) return &it->second;
  orvelle::bench::VaultOptions options;
  options.notes = static_cast<size_t>(size);
  auto generated = orvelle::bench::cached_vault(options);
  if (!generated.ok()) {
    state.SkipWithError(generated.error().c_str());
    return nullptr;
  }
  Vault vault;
  vault.root = generated->root;
  vault.notes = orvelle::search::walk_notes(vault.root.string()).notes;
  for (const auto& note : vault.notes) vault.bytes += fs::file_size(note);
  return &vaults.emplace(size, std::move(vault)).first->second;
}

uint64_t folder_bytes(const fs::path& folder) {
  uint64_t total = 0;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file(ec)) total += it->file_size(ec);
  }
  return total;
}

fs::path scratch(const std::string& name) {
  fs::path path = fs::temp_directory_path() / ("orvelle-bench-search-" + name);
  std::error_code ignored;
  fs::remove_all(path, ignored);
  return path;
}

void set_rates(benchmark::State& state, const Vault& vault) {
  state.counters["notes"] = static_cast<double>(vault.notes.size());
  state.counters["notes_per_s"] = benchmark::Counter(
      static_cast<double>(vault.notes.size()) * state.iterations(), benchmark::Counter::kIsRate);
  state.counters["MB_per_s"] = benchmark::Counter(
      static_cast<double>(vault.bytes) / 1e6 * state.iterations(), benchmark::Counter::kIsRate);
  state.counters["vault_MB"] = static_cast<double>(vault.bytes) / 1e6;
  state.counters["cores"] = std::thread::hardware_concurrency();
}

// Processor seconds (user and system) of every thread of the process so far.
double process_cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct FixedQuery;
const std::vector<FixedQuery>& fixed_queries();
void write_answers(SearchIndex& index, const char* file);

void BM_FullIndex(benchmark::State& state) {
  const Vault* vault = vault_for(state);
  if (vault == nullptr) return;
  uint64_t index_bytes = 0;
  double cpu_seconds = 0;
  double searchable_seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path cache = scratch("full");
    state.ResumeTiming();
    const double cpu_before = process_cpu_seconds();
    const auto opened = Clock::now();
    auto index = SearchIndex::open(vault->root.string(), cache);
    if (!index.ok()) {
      state.SkipWithError(index.error().c_str());
      return;
    }
    (void)(*index)->queue_index_refresh(vault->root.string());
    // A search waits for the first fill; one CJK character is looked up as it is, so the
    // figure adds no work of its own (a word would also load the vocabulary of typing errors).
    (void)(*index)->query("\xE6\x9D\xB1", 1, 0);
    searchable_seconds += std::chrono::duration<double>(Clock::now() - opened).count();
    (*index)->wait_until_idle();
    cpu_seconds += process_cpu_seconds() - cpu_before;
    state.PauseTiming();
    if ((*index)->document_count().value() != vault->notes.size()) {
      state.SkipWithError("index is missing notes");
      return;
    }
    index_bytes = folder_bytes((*index)->paths().index_dir);
    if (const char* file = std::getenv("ORVELLE_BENCH_ANSWERS")) {
      write_answers(**index, (std::string(file) + "." + std::to_string(state.range(0))).c_str());
    }
    state.ResumeTiming();
  }
  set_rates(state, *vault);
  state.counters["index_MB"] = static_cast<double>(index_bytes) / 1e6;
  // Follows the processors the bench may use (taskset), which "cores" does not.
  state.counters["writers"] = orvelle::search::parallel_writer_count(vault->notes.size());
  // Steadier than the wall time on a shared machine.
  state.counters["cpu_s"] = cpu_seconds / static_cast<double>(state.iterations());
  // From the open until searches answer: the index is in place, what is left is clearing up.
  state.counters["searchable_s"] = searchable_seconds / static_cast<double>(state.iterations());
}

// Each note read and made into its engine document, on the calling thread, without an index.
void BM_NoteDocuments(benchmark::State& state) {
  const Vault* vault = vault_for(state);
  if (vault == nullptr) return;
  size_t terms = 0;
  for (auto _ : state) {
    terms = 0;
    for (const std::string& note : vault->notes) {
      auto built = orvelle::search::build_note_document(note);
      if (!built.ok() || !built->has_value()) {
        state.SkipWithError("a note could not be read");
        return;
      }
      Xapian::Document doc = orvelle::search::schema::make_document(**built);
      terms += doc.termlist_count();
      benchmark::DoNotOptimize(doc);
    }
  }
  set_rates(state, *vault);
  state.counters["terms"] = static_cast<double>(terms);
}

// A line of /proc/self/smaps_rollup or /proc/self/status, in megabytes.
double proc_megabytes(const char* file, std::string_view key) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(key) && line.size() > key.size() && line[key.size()] == ':') {
      return std::strtod(line.c_str() + key.size() + 1, nullptr) / 1024.0;
    }
  }
  return -1;
}

// Memory of the process around the first fill of an empty index: proportional set size before
// and after (the index open, filled and idle), and the peak resident size during the fill.
// Meant to run on its own (--benchmark_filter=BM_FirstFillMemory) so nothing else is counted.
void BM_FirstFillMemory(benchmark::State& state) {
  const Vault* vault = vault_for(state);
  if (vault == nullptr) return;
  double before = 0;
  double after = 0;
  double peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path cache = scratch("memory");
    before = proc_megabytes("/proc/self/smaps_rollup", "Pss");
    {
      // Writing 5 resets the peak resident size the kernel reports.
      std::ofstream reset("/proc/self/clear_refs");
      reset << "5";
    }
    state.ResumeTiming();
    auto index = SearchIndex::open(vault->root.string(), cache);
    if (!index.ok()) {
      state.SkipWithError(index.error().c_str());
      return;
    }
    (void)(*index)->queue_index_refresh(vault->root.string());
    (*index)->wait_until_idle();
    state.PauseTiming();
    // What a search after the fill adds (readers, the vocabulary of one-edit matches).
    (void)(*index)->query("projcet", 20, 0);
    after = proc_megabytes("/proc/self/smaps_rollup", "Pss");
    peak = proc_megabytes("/proc/self/status", "VmHWM");
    state.ResumeTiming();
  }
  state.counters["pss_before_MB"] = before;
  state.counters["pss_after_fill_MB"] = after;
  state.counters["peak_rss_MB"] = peak;
  state.counters["notes"] = static_cast<double>(vault->notes.size());
  state.counters["cores"] = std::thread::hardware_concurrency();
}

void BM_SingleWriterBatch(benchmark::State& state) {
  const Vault* vault = vault_for(state);
  if (vault == nullptr) return;
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path cache = scratch("single");
    state.ResumeTiming();
    auto index = SearchIndex::open(vault->root.string(), cache);
    if (!index.ok()) {
      state.SkipWithError(index.error().c_str());
      return;
    }
    for (const auto& note : vault->notes) (void)(*index)->queue_note_index(note);
    (*index)->wait_until_idle();
  }
  set_rates(state, *vault);
}

void BM_PlainReference(benchmark::State& state) {
  const Vault* vault = vault_for(state);
  if (vault == nullptr) return;
  const auto threads = static_cast<unsigned>(state.range(1));
  uint64_t index_bytes = 0;
  double cpu_seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path target = scratch("plain");
    state.ResumeTiming();
    const double cpu_before = process_cpu_seconds();
    orvelle::bench::plain_index(vault->notes, target, threads);
    cpu_seconds += process_cpu_seconds() - cpu_before;
    state.PauseTiming();
    index_bytes = folder_bytes(target);
    state.ResumeTiming();
  }
  set_rates(state, *vault);
  state.counters["index_MB"] = static_cast<double>(index_bytes) / 1e6;
  state.counters["threads"] = threads;
  state.counters["cpu_s"] = cpu_seconds / static_cast<double>(state.iterations());
}

// Forward declaration; defined below with the query benchmarks.
std::shared_ptr<SearchIndex> filled_index(benchmark::State& state, const Vault& vault);

// Opening a vault queues a refresh; with nothing changed it only compares stamps.
void BM_RefreshUnchanged(benchmark::State& state) {
  const Vault* vault = vault_for(state);
  if (vault == nullptr) return;
  auto index = filled_index(state, *vault);
  if (index == nullptr) return;
  for (auto _ : state) {
    (void)index->queue_index_refresh(vault->root.string());
    index->wait_until_idle();
  }
  set_rates(state, *vault);
}

// One filled index per vault size, kept in a fixed cache folder across runs.
std::shared_ptr<SearchIndex> filled_index(benchmark::State& state, const Vault& vault) {
  static std::map<std::string, std::shared_ptr<SearchIndex>> indexes;
  const std::string key = vault.root.string();
  if (auto it = indexes.find(key); it != indexes.end()) return it->second;
  auto index = SearchIndex::open(key, fs::temp_directory_path() / "orvelle-bench-search-cache");
  if (!index.ok()) {
    state.SkipWithError(index.error().c_str());
    return nullptr;
  }
  (void)(*index)->queue_index_refresh(key);
  (*index)->wait_until_idle();
  return indexes.emplace(key, index.value()).first->second;
}

// The query classes the figures are kept apart for: "ordinary" is what people type most
// (whole words, a few words, longer prefixes, CJK words, typing errors); one- and two-letter
// prefixes are what a search-as-you-type panel sends first; digit prefixes expand to
// thousands of terms in the generated vaults (note numbers) and show the cost of terms alone.
struct FixedQuery {
  const char* kind;
  const char* text;
};

const std::vector<FixedQuery>& fixed_queries() {
  static const std::vector<FixedQuery> queries = {// words
                                                  {"ordinary", "project"},
                                                  {"ordinary", "meeting"},
                                                  {"ordinary", "budget"},
                                                  {"ordinary", "garden"},
                                                  {"ordinary", "travel"},
                                                  {"ordinary", "recipe"},
                                                  {"ordinary", "summary"},
                                                  {"ordinary", "client"},
                                                  {"ordinary", "design"},
                                                  {"ordinary", "system"},
                                                  {"ordinary", "memory"},
                                                  {"ordinary", "river"},
                                                  {"ordinary", "journal"},
                                                  {"ordinary", "research"},
                                                  {"ordinary", "quarter"},
                                                  {"ordinary", "launch"},
                                                  {"ordinary", "archive"},
                                                  {"ordinary", "history"},
                                                  {"ordinary", "lesson"},
                                                  {"ordinary", "window"},
                                                  // several words
                                                  {"ordinary", "weekly report"},
                                                  {"ordinary", "project meeting"},
                                                  {"ordinary", "client budget"},
                                                  {"ordinary", "design review"},
                                                  {"ordinary", "garden journal"},
                                                  {"ordinary", "quick sketch"},
                                                  {"ordinary", "shared notes"},
                                                  {"ordinary", "final answer"},
                                                  {"ordinary", "market signal"},
                                                  {"ordinary", "open problem"},
                                                  // prefixes of three letters or more
                                                  {"ordinary", "proj"},
                                                  {"ordinary", "meet"},
                                                  {"ordinary", "bud"},
                                                  {"ordinary", "gar"},
                                                  {"ordinary", "trav"},
                                                  {"ordinary", "sum"},
                                                  {"ordinary", "cli"},
                                                  {"ordinary", "des"},
                                                  // CJK
                                                  {"ordinary", "会议"},
                                                  {"ordinary", "项目"},
                                                  {"ordinary", "日本語"},
                                                  {"ordinary", "打ち合わせ"},
                                                  {"ordinary", "検索"},
                                                  {"ordinary", "设计"},
                                                  // typing errors
                                                  {"typo", "projcet"},
                                                  {"typo", "meetign"},
                                                  {"typo", "buget"},
                                                  {"typo", "desing"},
                                                  // short prefixes
                                                  {"prefix1", "s"},
                                                  {"prefix1", "p"},
                                                  {"prefix1", "m"},
                                                  {"prefix1", "r"},
                                                  {"prefix1", "c"},
                                                  {"prefix1", "d"},
                                                  {"prefix2", "st"},
                                                  {"prefix2", "re"},
                                                  {"prefix2", "pr"},
                                                  {"prefix2", "me"},
                                                  {"prefix2", "co"},
                                                  {"prefix2", "de"},
                                                  // prefixes standing for thousands of terms
                                                  {"digits", "1"},
                                                  {"digits", "12"},
                                                  {"digits", "4"}};
  return queries;
}

// Every fixed query's first two pages of hits, in the form the bridge sends them, one per line.
void write_answers(SearchIndex& index, const char* file) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  for (const FixedQuery& query : fixed_queries()) {
    for (uint64_t offset : {uint64_t{0}, uint64_t{50}}) {
      auto answer = index.query(query.text, 50, offset);
      out << query.text << ' ' << offset << ' '
          << (answer.ok() ? orvelle::records::to_json(*answer).dump() : answer.error()) << '\n';
    }
  }
}

double percentile(std::vector<double> samples, double p) {
  std::sort(samples.begin(), samples.end());
  const size_t at =
      std::min(samples.size() - 1, static_cast<size_t>(p * (samples.size() - 1) + 0.5));
  return samples[at];
}

void BM_QueryLatency(benchmark::State& state) {
  const Vault* vault = vault_for(state);
  if (vault == nullptr) return;
  auto index = filled_index(state, *vault);
  if (index == nullptr) return;
  // The first pass over the queries warms the page cache and is kept apart.
  bool first_pass = true;
  double first_pass_max = 0;
  std::map<std::string, std::vector<double>> by_kind;
  std::map<std::string, std::vector<double>> by_query;
  std::map<std::string, uint64_t> totals;
  for (auto _ : state) {
    for (const FixedQuery& query : fixed_queries()) {
      const auto start = Clock::now();
      auto answer = index->query(query.text, 20, 0);
      const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      if (!answer.ok()) {
        state.SkipWithError(answer.error().c_str());
        return;
      }
      totals[query.text] = answer->total;
      if (first_pass) {
        first_pass_max = std::max(first_pass_max, ms);
        continue;
      }
      by_kind[query.kind].push_back(ms);
      by_query[query.text].push_back(ms);
    }
    first_pass = false;
  }
  // ORVELLE_BENCH_VERBOSE=1 lists each query's median, maximum and total, to see which kind of
  // query is slow.
  if (std::getenv("ORVELLE_BENCH_VERBOSE") != nullptr) {
    for (const FixedQuery& query : fixed_queries()) {
      const auto& times = by_query[query.text];
      if (times.empty()) continue;
      std::fprintf(stderr, "  %-9s %-16s %8.2f ms  max %8.2f ms  total %llu\n", query.kind,
                   query.text, percentile(times, 0.5), percentile(times, 1.0),
                   static_cast<unsigned long long>(totals[query.text]));
    }
  }
  for (const auto& [kind, times] : by_kind) {
    state.counters[kind + "_p50_ms"] = percentile(times, 0.50);
    state.counters[kind + "_p99_ms"] = percentile(times, 0.99);
  }
  state.counters["first_pass_max_ms"] = first_pass_max;
  state.counters["cores"] = std::thread::hardware_concurrency();
}

// The application state as the watcher needs it, for one vault and its index.
class BenchHost : public orvelle::watcher::WatcherHost, public orvelle::base::EventSink {
 public:
  explicit BenchHost(std::shared_ptr<SearchIndex> index) : index_(std::move(index)) {}
  orvelle::base::VaultLock::Guard acquire_write_lock() override { return lock_->acquire(); }
  bool maintenance_running() override { return false; }
  orvelle::Status ensure_known_vault(const std::string&) override { return {}; }
  orvelle::Result<std::shared_ptr<SearchIndex>> search_index_for_vault(
      const std::string&) override {
    return index_;
  }
  orvelle::base::EventSink& events() override { return *this; }
  void emit(std::string_view, std::string) override {}

 private:
  std::shared_ptr<orvelle::base::VaultLock> lock_ = orvelle::base::VaultLock::create();
  std::shared_ptr<SearchIndex> index_;
};

void BM_OutsideWriteToSearchable(benchmark::State& state) {
  const Vault* vault = vault_for(state);
  if (vault == nullptr) return;
  auto index = filled_index(state, *vault);
  if (index == nullptr) return;
  auto watcher = orvelle::watcher::start_vault_watcher(std::make_shared<BenchHost>(index),
                                                       vault->root.string());
  if (!watcher.ok()) {
    state.SkipWithError(watcher.error().c_str());
    return;
  }
  const fs::path folder = vault->root / "bench-outside-writes";
  fs::create_directories(folder);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::vector<double> samples;
  int round = 0;
  for (auto _ : state) {
    const fs::path note = folder / ("outside-" + std::to_string(round++) + ".md");
    const std::string word = "zqxoutside" + std::to_string(round);
    const auto start = Clock::now();
    {
      std::ofstream out(note, std::ios::trunc);
      out << "Written by another program: " << word << "\n";
    }
    bool found = false;
    while (!found && Clock::now() - start < std::chrono::seconds(30)) {
      auto answer = index->query(word, 5, 0);
      if (answer.ok()) {
        for (const auto& hit : answer->results) found = found || hit.path == note.string();
      }
      if (!found) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);
    samples.push_back(seconds * 1000);
    if (!found) {
      state.SkipWithError("the note never became searchable");
      break;
    }
  }
  watcher->reset();
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  if (!samples.empty()) {
    state.counters["p50_ms"] = percentile(samples, 0.5);
    state.counters["max_ms"] = percentile(samples, 1.0);
  }
  index->wait_until_idle();
}

void register_all() {
  for (int64_t size : bench_sizes()) {
    benchmark::RegisterBenchmark("BM_FullIndex", BM_FullIndex)
        ->Arg(size)
        ->Iterations(1)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_NoteDocuments", BM_NoteDocuments)
        ->Arg(size)
        ->Iterations(1)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_FirstFillMemory", BM_FirstFillMemory)
        ->Arg(size)
        ->Iterations(1)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    if (size <= 10000) {
      benchmark::RegisterBenchmark("BM_SingleWriterBatch", BM_SingleWriterBatch)
          ->Arg(size)
          ->Iterations(1)
          ->UseRealTime()
          ->Unit(benchmark::kMillisecond);
    }
    // As many threads as our writers get: the processors the bench may use, at most eight.
    for (int64_t threads :
         {int64_t{1}, int64_t{std::min(8u, orvelle::base::usable_processors())}}) {
      if (threads == 1 && size > 10000 && std::getenv("ORVELLE_BENCH_SLOW") == nullptr) continue;
      benchmark::RegisterBenchmark("BM_PlainReference", BM_PlainReference)
          ->Args({size, threads})
          ->Iterations(1)
          ->UseRealTime()
          ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("BM_RefreshUnchanged", BM_RefreshUnchanged)
        ->Arg(size)
        ->Iterations(3)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_QueryLatency", BM_QueryLatency)
        ->Arg(size)
        ->Iterations(7)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_OutsideWriteToSearchable", BM_OutsideWriteToSearchable)
        ->Arg(size)
        ->Iterations(10)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
}

}  // namespace

int main(int argc, char** argv) {
  orvelle::base::tune_allocator();
  register_all();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
