// Whole-vault note list, notebook tree and save on generated vaults, each beside its floor:
// reading every note's head with no parsing, and a bare write+fsync.
//
// Sizes come from ORVELLE_BENCH_SIZES (comma-separated note counts, default "1000,10000");
// vaults are generated once under the temporary folder and reused.

#include "generator/bench_vault.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <tbb/parallel_for.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "base/fs.h"
#include "bench_main.h"
#include "records/json_write.h"
#include "vault/frontmatter.h"
#include "vault/note_catalogue_file.h"
#include "vault/note_list.h"
#include "vault/note_list_cache.h"
#include "vault/notebooks.h"
#include "vault/notes.h"

namespace {

using orvelle::bench::bench_sizes;
using orvelle::bench::bench_vault;

void BM_NoteListWholeVault(benchmark::State& state) {
  const auto root = bench_vault(state);
  if (root.empty()) return;
  size_t rows = 0;
  for (auto _ : state) {
    auto list = orvelle::vault::scan_notes(root, std::nullopt);
    rows = list->size();
    benchmark::DoNotOptimize(list);
  }
  state.counters["notes"] = static_cast<double>(rows);
}

// The JSON text of the whole list, which get_notes answers with.
void BM_NoteListAnswer(benchmark::State& state) {
  const auto root = bench_vault(state);
  if (root.empty()) return;
  auto list = orvelle::vault::scan_notes(root, std::nullopt);
  if (!list.ok()) {
    state.SkipWithError(list.error().c_str());
    return;
  }
  size_t bytes = 0;
  for (auto _ : state) {
    std::string text = orvelle::records::to_compact(*list);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}

// get_notes's answer once the notes are known: a stat of every note and the rows joined.
void BM_NoteListCachedAnswer(benchmark::State& state) {
  const auto root = bench_vault(state);
  if (root.empty()) return;
  // What the kept rows hold, from the allocator's count of bytes in use.
  const size_t before = ::mallinfo2().uordblks;
  orvelle::vault::NoteListCache cache;
  if (auto first = cache.answer(root, std::nullopt); !first.ok()) {
    state.SkipWithError(first.error().c_str());
    return;
  }
  const size_t held = ::mallinfo2().uordblks - before;
  for (auto _ : state) benchmark::DoNotOptimize(cache.answer(root, std::nullopt));
  state.counters["cached"] = static_cast<double>(cache.size());
  state.counters["held_MB"] = static_cast<double>(held) / 1e6;
}

// A launch: a new catalogue answers the first get_notes, get_all_note_titles or get_all_tags,
// with the file kept by the launch before (kept:1) or with nothing (kept:0, every note read).
enum class LaunchAsk { kList, kTitles, kTags };

template <LaunchAsk kAsk>
void BM_CatalogueLaunch(benchmark::State& state) {
  const auto root = bench_vault(state);
  if (root.empty()) return;
  const bool kept = state.range(1) != 0;
  const std::filesystem::path file = root.parent_path() / (root.filename().native() + ".catalogue");
  auto make = [&] {
    auto cache = std::make_unique<orvelle::vault::NoteListCache>();
    if (kept) cache->keep_in([file](const std::filesystem::path&) { return std::optional(file); });
    return cache;
  };
  if (kept) {
    auto first = make();
    if (!first->answer(root, std::nullopt).ok() || !first->keep_now().ok()) {
      state.SkipWithError("cannot keep the catalogue");
      return;
    }
  }
  size_t reads = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto cache = make();
    state.ResumeTiming();
    if constexpr (kAsk == LaunchAsk::kList) {
      benchmark::DoNotOptimize(cache->answer(root, std::nullopt));
    } else if constexpr (kAsk == LaunchAsk::kTitles) {
      benchmark::DoNotOptimize(cache->titles(root));
    } else {
      benchmark::DoNotOptimize(cache->tags(root));
    }
    reads = cache->reads();
    state.PauseTiming();
    cache.reset();
    ::malloc_trim(0);
    state.ResumeTiming();
  }
  state.counters["reads"] = static_cast<double>(reads);
  std::error_code ignored;
  if (kept)
    state.counters["file_MB"] =
        static_cast<double>(std::filesystem::file_size(file, ignored)) / 1e6;
}

// A warm listing of the whole vault (every row kept), alone: get_notes, get_all_note_titles or
// get_all_tags. With watched:1 a watch of the vault is on and heard nothing since the last
// listing, so the listing may take that listing's walk again.
template <LaunchAsk kAsk>
void BM_CatalogueWarm(benchmark::State& state) {
  const auto root = bench_vault(state);
  if (root.empty()) return;
  const bool watched = state.range(1) != 0;
  orvelle::vault::NoteListCache cache;
  if (watched) cache.watch_began(root);
  auto ask = [&] {
    if constexpr (kAsk == LaunchAsk::kList) {
      benchmark::DoNotOptimize(cache.answer(root, std::nullopt));
    } else if constexpr (kAsk == LaunchAsk::kTitles) {
      benchmark::DoNotOptimize(cache.titles(root));
    } else {
      benchmark::DoNotOptimize(cache.tags(root));
    }
  };
  ask();
  const size_t reads = cache.reads();
  for (auto _ : state) ask();
  state.counters["reads"] = static_cast<double>(cache.reads() - reads);
  state.counters["walks_reused"] = static_cast<double>(cache.walks_reused());
}

// The kept walk taken again by a task listing while the watch heard nothing: its paths' texts
// made from the flat walk, as each of the Tasks view's two listings makes them.
void BM_KeptWalkTaken(benchmark::State& state) {
  const auto root = bench_vault(state);
  if (root.empty()) return;
  orvelle::vault::NoteListCache cache;
  cache.watch_began(root);
  if (!cache.answer(root, std::nullopt).ok()) {
    state.SkipWithError("cannot list the vault");
    return;
  }
  const size_t reused = cache.walks_reused();
  for (auto _ : state) benchmark::DoNotOptimize(cache.note_walk(root));
  state.counters["walks_reused"] = static_cast<double>(cache.walks_reused() - reused);
}

// The note list's full refresh after a note changed outside: get_notes and get_all_tags at once,
// as the page asks, with a watch that heard the change (watched:1) or without one.
void BM_CatalogueRefresh(benchmark::State& state) {
  const auto root = bench_vault(state);
  if (root.empty()) return;
  const bool watched = state.range(1) != 0;
  orvelle::vault::NoteListCache cache;
  if (watched) cache.watch_began(root);
  if (!cache.answer(root, std::nullopt).ok()) {
    state.SkipWithError("cannot list the vault");
    return;
  }
  for (auto _ : state) {
    cache.saw_change();
    std::thread tags([&] { benchmark::DoNotOptimize(cache.tags(root)); });
    benchmark::DoNotOptimize(cache.answer(root, std::nullopt));
    tags.join();
  }
  state.counters["walks_reused"] = static_cast<double>(cache.walks_reused());
}

// Taking up the kept file alone, without looking at the notes.
void BM_KeptCatalogueRead(benchmark::State& state) {
  const auto root = bench_vault(state);
  if (root.empty()) return;
  const std::filesystem::path file = root.parent_path() / (root.filename().native() + ".catalogue");
  {
    orvelle::vault::NoteListCache cache;
    cache.keep_in([file](const std::filesystem::path&) { return std::optional(file); });
    if (!cache.answer(root, std::nullopt).ok() || !cache.keep_now().ok()) {
      state.SkipWithError("cannot keep the catalogue");
      return;
    }
  }
  size_t rows = 0;
  for (auto _ : state) {
    auto kept = orvelle::vault::read_kept_catalogue(file, root);
    rows = kept ? kept->rows.size() : 0;
    benchmark::DoNotOptimize(kept);
  }
  state.counters["rows"] = static_cast<double>(rows);
}

// The floor: the same walk, then open, read 2048 bytes and close every note in parallel.
void BM_HeadReadFloor(benchmark::State& state) {
  const auto root = bench_vault(state);
  if (root.empty()) return;
  for (auto _ : state) {
    auto notes = orvelle::vault::walk_vault_notes(root);
    std::vector<size_t> sizes(notes.size());
    tbb::parallel_for(size_t{0}, notes.size(), [&](size_t i) {
      char buffer[2048];
      int fd = ::open(notes[i].c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) return;
      ssize_t n = ::read(fd, buffer, sizeof(buffer));
      ::close(fd);
      sizes[i] = n > 0 ? static_cast<size_t>(n) : 0;
    });
    benchmark::DoNotOptimize(sizes);
  }
}

// The walk, then one statx of every note in parallel: the floor of a list from kept rows.
void BM_WalkStatFloor(benchmark::State& state) {
  const auto root = bench_vault(state);
  if (root.empty()) return;
  for (auto _ : state) {
    auto notes = orvelle::vault::walk_vault_notes(root);
    std::vector<uint64_t> sizes(notes.size());
    tbb::parallel_for(size_t{0}, notes.size(), [&](size_t i) {
      struct statx stx {};
      if (::statx(AT_FDCWD, notes[i].c_str(), 0, STATX_BASIC_STATS, &stx) == 0) {
        sizes[i] = stx.stx_size;
      }
    });
    benchmark::DoNotOptimize(sizes);
  }
}

void BM_WalkOnly(benchmark::State& state) {
  const auto root = bench_vault(state);
  if (root.empty()) return;
  for (auto _ : state) benchmark::DoNotOptimize(orvelle::vault::walk_vault_notes(root));
}

void BM_NotebookTree(benchmark::State& state) {
  const auto root = bench_vault(state);
  if (root.empty()) return;
  size_t folders = 0;
  for (auto _ : state) {
    auto tree = orvelle::vault::get_notebooks(root);
    benchmark::DoNotOptimize(tree);
    folders = 0;
    std::vector<const orvelle::records::NotebookNode*> stack;
    for (const auto& node : *tree) stack.push_back(&node);
    while (!stack.empty()) {
      const auto* node = stack.back();
      stack.pop_back();
      ++folders;
      for (const auto& child : node->children) stack.push_back(&child);
    }
  }
  state.counters["folders"] = static_cast<double>(folders);
}

// One save of a ~2 KB note with a changed body: validate, read, compare, compose, atomic write
// (with its fsyncs).
void BM_SaveNote(benchmark::State& state) {
  const auto root = bench_vault(state);
  if (root.empty()) return;
  const auto note = root / "bench-save.md";
  if (!orvelle::base::atomic_write(note, "---\ntitle: Bench\n---\nstart\n", "save").ok()) {
    state.SkipWithError("cannot write the save note");
    return;
  }
  std::string body(2000, 'x');
  int flip = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto current = orvelle::vault::load_note(note, note.string());
    body[0] = static_cast<char>('a' + (flip++ % 26));
    state.ResumeTiming();
    auto outcome = orvelle::vault::save_note_checked(root, note, current->meta, body, current->raw);
    if (!outcome.ok()) state.SkipWithError(outcome.error().c_str());
  }
}

// The floor of a save: write 2 KB to a new file, fsync it and rename it over the old one.
void BM_WriteFsyncFloor(benchmark::State& state) {
  const auto root = bench_vault(state);
  if (root.empty()) return;
  const std::string bytes(2100, 'y');
  const auto target = root / "bench-floor.md";
  const auto temp = root / ".bench-floor.tmp";
  for (auto _ : state) {
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    benchmark::DoNotOptimize(::write(fd, bytes.data(), bytes.size()));
    ::fsync(fd);
    ::close(fd);
    ::rename(temp.c_str(), target.c_str());
  }
}

void BM_ComposeOnly(benchmark::State& state) {
  orvelle::records::NoteMeta meta;
  meta.id = "5b0c7a52-2f1e-4d3b-9a61-0c8e2d4f7b19";
  meta.title = "Meeting notes";
  meta.tags = {"work", "ideas"};
  const std::string current = orvelle::vault::compose_new_note_text(meta, "# Meeting notes\n\nx");
  const std::string body(2000, 'x');
  for (auto _ : state) {
    benchmark::DoNotOptimize(orvelle::vault::compose_note_text(current, meta, body));
  }
}

}  // namespace

void register_all() {
  for (int64_t size : bench_sizes()) {
    benchmark::RegisterBenchmark("BM_NoteListWholeVault", BM_NoteListWholeVault)
        ->Arg(size)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->MinTime(2.0);
    benchmark::RegisterBenchmark("BM_NoteListAnswer", BM_NoteListAnswer)
        ->Arg(size)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("BM_NoteListCachedAnswer", BM_NoteListCachedAnswer)
        ->Arg(size)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    for (int64_t kept : {0, 1}) {
      benchmark::RegisterBenchmark("BM_CatalogueLaunchList", BM_CatalogueLaunch<LaunchAsk::kList>)
          ->Args({size, kept})
          ->ArgNames({"", "kept"})
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
      benchmark::RegisterBenchmark("BM_CatalogueLaunchTitles",
                                   BM_CatalogueLaunch<LaunchAsk::kTitles>)
          ->Args({size, kept})
          ->ArgNames({"", "kept"})
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
      benchmark::RegisterBenchmark("BM_CatalogueLaunchTags", BM_CatalogueLaunch<LaunchAsk::kTags>)
          ->Args({size, kept})
          ->ArgNames({"", "kept"})
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
    for (int64_t watched : {0, 1}) {
      benchmark::RegisterBenchmark("BM_CatalogueWarmList", BM_CatalogueWarm<LaunchAsk::kList>)
          ->Args({size, watched})
          ->ArgNames({"", "watched"})
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
      benchmark::RegisterBenchmark("BM_CatalogueWarmTitles", BM_CatalogueWarm<LaunchAsk::kTitles>)
          ->Args({size, watched})
          ->ArgNames({"", "watched"})
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
      benchmark::RegisterBenchmark("BM_CatalogueWarmTags", BM_CatalogueWarm<LaunchAsk::kTags>)
          ->Args({size, watched})
          ->ArgNames({"", "watched"})
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
      benchmark::RegisterBenchmark("BM_CatalogueRefresh", BM_CatalogueRefresh)
          ->Args({size, watched})
          ->ArgNames({"", "watched"})
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
    benchmark::RegisterBenchmark("BM_KeptWalkTaken", BM_KeptWalkTaken)
        ->Arg(size)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("BM_KeptCatalogueRead", BM_KeptCatalogueRead)
        ->Arg(size)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("BM_HeadReadFloor", BM_HeadReadFloor)
        ->Arg(size)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->MinTime(2.0);
    benchmark::RegisterBenchmark("BM_WalkStatFloor", BM_WalkStatFloor)
        ->Arg(size)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("BM_WalkOnly", BM_WalkOnly)
        ->Arg(size)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("BM_NotebookTree", BM_NotebookTree)
        ->Arg(size)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("BM_SaveNote", BM_SaveNote)
        ->Arg(size)
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("BM_WriteFsyncFloor", BM_WriteFsyncFloor)
        ->Arg(size)
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
  }
  benchmark::RegisterBenchmark("BM_ComposeOnly", BM_ComposeOnly)->Unit(benchmark::kMicrosecond);
}
