// Renaming a note that 1 % of the vault links to (every link rewritten, each changed note
// written atomically), renaming one that 12.4 % link to with a version snapshot of every
// rewritten note, the repair step of opening a vault, and counting every tag, on generated
// vaults, each beside its floor measured in the same run: reading every note whole, rewriting
// the same notes with no link work, the note walk, and reading every note's head.
//
// Sizes come from ORVELLE_BENCH_SIZES (comma-separated note counts, default "1000,10000"). The
// generated vault is copied once per size into a private folder, because renames change it.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <tbb/parallel_for.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/fs.h"
#include "bench_main.h"
#include "generator/vault_generator.h"
#include "history/snapshot.h"
#include "history/version_store.h"
#include "vault/frontmatter.h"
#include "vault/link_paths.h"
#include "vault/link_rewrite.h"
#include "vault/move_journal.h"
#include "vault/note_list.h"
#include "vault/note_list_cache.h"
#include "vault/note_rename.h"
#include "vault/note_rows.h"
#include "vault/tag_count.h"

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTitles[2] = {"Bench Target", "Bench Target Renamed"};

using orvelle::bench::bench_sizes;

// A private copy of the generated vault with a target note that every hundredth note links to
// by a wiki link and a relative Markdown link.
struct RenameVault {
  fs::path root;
  fs::path target;
  int current = 0;  // index into kTitles
  size_t linking_notes = 0;
};

// `per_100000` notes of every 100,000 link to the target, spread evenly over the walk.
orvelle::Result<RenameVault> prepare_rename_vault(size_t notes, size_t per_100000,
                                                  std::string_view suffix) {
  orvelle::bench::VaultOptions options;
  options.notes = notes;
  ORV_ASSIGN(auto generated, orvelle::bench::cached_vault(options));
  RenameVault vault;
  vault.root = fs::temp_directory_path() / fmt::format("orvelle-bench-vault2-{}{}", notes, suffix);
  std::error_code ec;
  fs::remove_all(vault.root, ec);
  fs::copy(generated.root, vault.root, fs::copy_options::recursive, ec);
  if (ec) return orvelle::make_error("cannot copy the generated vault: " + ec.message());
  vault.target = vault.root / "Bench Target.md";
  ORV_TRY(orvelle::base::atomic_write(
      vault.target, "---\ntitle: Bench Target\n---\n# Bench Target\n\nThe renamed note.\n",
      "save"));
  const auto all = orvelle::vault::walk_vault_notes(vault.root);
  for (size_t i = 0; i < all.size(); ++i) {
    if (all[i] == vault.target || i * per_100000 / 100000 == (i + 1) * per_100000 / 100000) {
      continue;
    }
    const std::string folder(
        orvelle::vault::reference_folder(orvelle::vault::link_reference(vault.root, all[i])));
    std::ofstream out(all[i], std::ios::app | std::ios::binary);
    out << "\nSee [[Bench Target]] and [the target]("
        << orvelle::vault::relative_folder_prefix(folder, "") << "Bench%20Target.md).\n";
    ++vault.linking_notes;
  }
  return vault;
}

RenameVault* rename_vault_for(benchmark::State& state, size_t per_100000 = 1000,
                              std::string_view suffix = "") {
  static std::map<std::pair<int64_t, size_t>, RenameVault> vaults;
  const std::pair<int64_t, size_t> key{state.range(0), per_100000};
  auto it = vaults.find(key);
  if (it == vaults.end()) {
    auto prepared = prepare_rename_vault(static_cast<size_t>(state.range(0)), per_100000, suffix);
    if (!prepared.ok()) {
      state.SkipWithError(prepared.error().c_str());
      return nullptr;
    }
    it = vaults.emplace(key, std::move(prepared).value()).first;
  }
  return &it->second;
}

fs::path cached_root(benchmark::State& state) {
  orvelle::bench::VaultOptions options;
  options.notes = static_cast<size_t>(state.range(0));
  auto vault = orvelle::bench::cached_vault(options);
  if (!vault.ok()) {
    state.SkipWithError(vault.error().c_str());
    return {};
  }
  return vault->root;
}

// Renames the target back and forth; every iteration rewrites the same 1 % of the notes.
void BM_RenameLinkedNote(benchmark::State& state) {
  RenameVault* vault = rename_vault_for(state);
  if (vault == nullptr) return;
  size_t rewritten = 0;
  for (auto _ : state) {
    const int next = 1 - vault->current;
    const fs::path note = vault->root / fmt::format("{}.md", kTitles[vault->current]);
    auto result = orvelle::vault::rename_note(vault->root, note, kTitles[next]);
    if (!result.ok()) {
      state.SkipWithError(result.error().c_str());
      return;
    }
    rewritten = result->links.rewritten.size();
    vault->current = next;
  }
  state.counters["rewritten"] = static_cast<double>(rewritten);
  state.counters["linking"] = static_cast<double>(vault->linking_notes);
}

// The same rename of a note nothing links to: the scan of every note without the writes.
void BM_RenameUnlinkedNote(benchmark::State& state) {
  RenameVault* vault = rename_vault_for(state);
  if (vault == nullptr) return;
  constexpr std::string_view kLonely[2] = {"Bench Lonely", "Bench Lonely Renamed"};
  static int current = 0;
  const fs::path first = vault->root / "Bench Lonely.md";
  if (!fs::exists(first) && !fs::exists(vault->root / "Bench Lonely Renamed.md")) {
    if (!orvelle::base::atomic_write(first, "---\ntitle: Bench Lonely\n---\n", "save").ok()) {
      state.SkipWithError("cannot write the lonely note");
      return;
    }
    current = 0;
  }
  for (auto _ : state) {
    const int next = 1 - current;
    auto result = orvelle::vault::rename_note(
        vault->root, vault->root / fmt::format("{}.md", kLonely[current]), kLonely[next]);
    if (!result.ok()) {
      state.SkipWithError(result.error().c_str());
      return;
    }
    current = next;
  }
}

// The share of the vault that links to the widely linked target: 12,403 of 100,000 notes.
constexpr size_t kWidePer100000 = 12403;
// As many as the link rewrite writes with.
constexpr int kWriterThreads = 32;

// Every rewritten note gets its version snapshot, as the rename command takes them. The
// history is emptied before each iteration (untimed), so every snapshot is written rather than
// skipped as too young.
//
// `beside_writer`: another program keeps writing to the same file system meanwhile (a build, a
// download, the search index), up to 512 MB it never flushes, as on a machine in use.
// `known_links`: the catalogue already holds what every note's links name, as after an earlier
// rename or move of this launch or a kept catalogue of one (learnt by an untimed plan that
// changes nothing); otherwise the rename reads every note. `fresh_start`: before each
// rename the catalogue holds nothing and lists the whole vault again, as a launch without a kept
// catalogue does; with `filled` it learns every note's names behind that listing, as the
// application does, and the fill has ended when the rename begins (all untimed).
void rename_widely_linked(benchmark::State& state, bool beside_writer, bool known_links = false,
                          bool fresh_start = false, bool filled = false) {
  RenameVault* vault = rename_vault_for(state, kWidePer100000, "-wide");
  if (vault == nullptr) return;
  const fs::path root = vault->root;
  // As the command takes them: the versions of one rewrite made durable together.
  auto batch = std::make_shared<orvelle::history::VersionBatch>();
  const orvelle::vault::BeforeNoteRewrite snapshot(
      [root, batch](const fs::path& path, std::string_view old_raw) {
        orvelle::history::snapshot_note_version(root, orvelle::vault::parse_note_id(old_raw),
                                                old_raw, 0, orvelle::history::system_now,
                                                batch.get());
      },
      [batch] { batch->flush(); });
  size_t rewritten = 0;
  double release_ms = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::error_code ec;
    fs::remove_all(vault->root / ".orvelle" / "history", ec);
    if (fresh_start) {
      orvelle::vault::NoteListCache& catalogue = orvelle::vault::note_catalogue();
      const fs::path elsewhere = root.parent_path() / (root.filename().string() + ".empty");
      fs::create_directories(elsewhere, ec);
      catalogue.fill_link_names_later(filled);
      (void)catalogue.answer(elsewhere, std::nullopt);
      (void)catalogue.answer(root, std::nullopt);
      catalogue.wait_for_link_fill();
      catalogue.fill_link_names_later(false);
    }
    if (known_links) {
      (void)orvelle::vault::plan_note_rename_links(root, root / "Bench Lonely.md",
                                                   root / "Bench Lonely Renamed.md", "Bench Lonely",
                                                   "Bench Lonely Renamed");
    }
    // The copy of the vault made for the benchmark is still being written out; the rename is
    // timed on a file system with nothing else to flush.
    ::sync();
    state.ResumeTiming();
    std::atomic<bool> done{false};
    std::jthread writer;
    const fs::path scratch =
        vault->root.parent_path() / (vault->root.filename().string() + ".busy");
    if (beside_writer) {
      writer = std::jthread([&] {
        std::ofstream out(scratch, std::ios::binary | std::ios::trunc);
        const std::string block(1 << 20, 'w');
        for (int i = 0; i < 512 && !done.load(); ++i) out.write(block.data(), block.size());
      });
    }
    const int next = 1 - vault->current;
    const fs::path note = vault->root / fmt::format("{}.md", kTitles[vault->current]);
    auto result = orvelle::vault::rename_note(vault->root, note, kTitles[next], snapshot);
    done.store(true);
    if (writer.joinable()) writer.join();
    state.PauseTiming();
    fs::remove(scratch, ec);
    // The old texts the rename still holds are closed after it has returned; their close is
    // where the disk gets their blocks back.
    const auto releasing = std::chrono::steady_clock::now();
    orvelle::vault::wait_for_old_texts_released();
    release_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - releasing)
            .count();
    state.ResumeTiming();
    if (!result.ok()) {
      state.SkipWithError(result.error().c_str());
      return;
    }
    rewritten = result->links.rewritten.size();
    vault->current = next;
  }
  state.counters["rewritten"] = static_cast<double>(rewritten);
  state.counters["linking"] = static_cast<double>(vault->linking_notes);
  state.counters["release_ms"] = release_ms;
  // What the process holds once the rename has returned.
  std::ifstream rollup("/proc/self/smaps_rollup");
  for (std::string line; std::getline(rollup, line);) {
    if (line.rfind("Pss:", 0) == 0) state.counters["pss_MB"] = std::stod(line.substr(4)) / 1024.0;
  }
}

void BM_RenameWidelyLinkedNote(benchmark::State& state) {
  rename_widely_linked(state, false);
}
void BM_RenameWidelyLinkedNoteBesideAWriter(benchmark::State& state) {
  rename_widely_linked(state, true);
}
void BM_RenameWidelyLinkedNoteKnownLinks(benchmark::State& state) {
  rename_widely_linked(state, false, true);
}
void BM_RenameWidelyLinkedNoteFreshStart(benchmark::State& state) {
  rename_widely_linked(state, false, false, true, false);
}
void BM_RenameWidelyLinkedNoteFreshStartFilled(benchmark::State& state) {
  rename_widely_linked(state, false, false, true, true);
}

// The floor of that rename: one walk, every note read whole in parallel, then every linking
// note written back atomically after a flushed copy of its old text went into a folder of its
// own, on as many writer threads as the rename uses: the reads and fsynced writes the rename
// cannot do without, with no link work.
void BM_WideRewriteFloor(benchmark::State& state) {
  RenameVault* vault = rename_vault_for(state, kWidePer100000, "-wide");
  if (vault == nullptr) return;
  const fs::path scratch = vault->root / ".orvelle" / "bench-floor";
  for (auto _ : state) {
    state.PauseTiming();
    std::error_code ec;
    fs::remove_all(scratch, ec);
    fs::create_directories(scratch, ec);
    state.ResumeTiming();
    auto notes = orvelle::vault::walk_vault_notes(vault->root);
    std::vector<std::string> texts(notes.size());
    tbb::parallel_for(size_t{0}, notes.size(), [&](size_t i) {
      auto text = orvelle::base::read_file(notes[i]);
      if (text.ok()) texts[i] = std::move(text).value();
    });
    std::atomic<size_t> next{0};
    auto writer = [&] {
      for (size_t i = next++; i < notes.size(); i = next++) {
        if (texts[i].find("Bench Target") == std::string::npos) continue;
        const fs::path folder = scratch / std::to_string(i);
        std::error_code made;
        fs::create_directories(folder, made);
        (void)orvelle::base::atomic_write(folder / "old", texts[i], "save");
        (void)orvelle::base::atomic_write(notes[i], texts[i], "save");
      }
    };
    std::vector<std::jthread> writers;
    for (int t = 0; t < kWriterThreads; ++t) writers.emplace_back(writer);
  }
}

// The floor of a rename: one walk, then open, read whole and close every note in parallel.
void BM_ReadEveryNoteFloor(benchmark::State& state) {
  RenameVault* vault = rename_vault_for(state);
  if (vault == nullptr) return;
  for (auto _ : state) {
    auto notes = orvelle::vault::walk_vault_notes(vault->root);
    std::vector<size_t> sizes(notes.size());
    tbb::parallel_for(size_t{0}, notes.size(), [&](size_t i) {
      auto text = orvelle::base::read_file(notes[i]);
      sizes[i] = text.ok() ? text->size() : 0;
    });
    benchmark::DoNotOptimize(sizes);
  }
}

// What opening a vault adds: looking for a move journal (there is none) and sweeping every
// folder of the note walk and the hidden folder for left-over temporary files.
void BM_OpenRepair(benchmark::State& state) {
  const fs::path root = cached_root(state);
  if (root.empty()) return;
  for (auto _ : state) {
    benchmark::DoNotOptimize(orvelle::vault::recover_interrupted_move(root, {}));
    benchmark::DoNotOptimize(orvelle::vault::remove_leftover_temporaries(root));
  }
}

// Its floor: the note walk alone, which lists the same folders but the hidden one.
void BM_WalkFloor(benchmark::State& state) {
  const fs::path root = cached_root(state);
  if (root.empty()) return;
  for (auto _ : state) benchmark::DoNotOptimize(orvelle::vault::walk_vault_notes(root));
}

void BM_CountAllTags(benchmark::State& state) {
  const fs::path root = cached_root(state);
  if (root.empty()) return;
  size_t tags = 0;
  for (auto _ : state) {
    auto counts = orvelle::vault::get_all_tags(root);
    tags = counts.size();
    benchmark::DoNotOptimize(counts);
  }
  state.counters["tags"] = static_cast<double>(tags);
}

// The floor of the tag count: one walk, then open, read 2048 bytes and close every note.
void BM_HeadReadFloor(benchmark::State& state) {
  const fs::path root = cached_root(state);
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

}  // namespace

void register_all() {
  for (int64_t size : bench_sizes()) {
    const struct {
      const char* name;
      void (*function)(benchmark::State&);
    } benches[] = {
        {"BM_RenameLinkedNote", BM_RenameLinkedNote},
        {"BM_RenameUnlinkedNote", BM_RenameUnlinkedNote},
        {"BM_RenameWidelyLinkedNote", BM_RenameWidelyLinkedNote},
        {"BM_RenameWidelyLinkedNoteBesideAWriter", BM_RenameWidelyLinkedNoteBesideAWriter},
        {"BM_RenameWidelyLinkedNoteKnownLinks", BM_RenameWidelyLinkedNoteKnownLinks},
        {"BM_RenameWidelyLinkedNoteFreshStart", BM_RenameWidelyLinkedNoteFreshStart},
        {"BM_RenameWidelyLinkedNoteFreshStartFilled", BM_RenameWidelyLinkedNoteFreshStartFilled},
        {"BM_WideRewriteFloor", BM_WideRewriteFloor},
        {"BM_ReadEveryNoteFloor", BM_ReadEveryNoteFloor},
        {"BM_OpenRepair", BM_OpenRepair},
        {"BM_WalkFloor", BM_WalkFloor},
        {"BM_CountAllTags", BM_CountAllTags},
        {"BM_HeadReadFloor", BM_HeadReadFloor}};
    for (const auto& [name, function] : benches) {
      benchmark::RegisterBenchmark(name, function)
          ->Arg(size)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime()
          ->MinTime(1.0);
    }
  }
}
