// The in-place conversion of a vault kept in the other tool's conventions: notes with wiki
// links, embeds, highlights, comments and frontmatter variants, and attachments in folders
// beside them. The conversion changes the vault, so each iteration converts a fresh copy
// (copied outside the timing).
//
// Sizes come from ORVELLE_BENCH_SIZES (comma-separated note counts, default "10000").

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "import/vault_conversion.h"

namespace {

namespace fs = std::filesystem;

// Splits the variable at commas, so "1000,10000" gives two sizes; std::stoll throws on an item
// that is not a number. It runs while the benchmarks are registered, before main.
std::vector<int64_t> sizes() {
  const char* text = std::getenv("ORVELLE_BENCH_SIZES");
  std::vector<int64_t> out;
  std::stringstream in(text ? text : "10000");
  for (std::string item; std::getline(in, item, ',');) out.push_back(std::stoll(item));
  return out;
}

fs::path scratch(const char* name) {
  // mkdtemp replaces the six X's inside the string it is given, so the pattern must be writable
  // and afterwards holds the real path. An empty path means the folder could not be made.
  std::string pattern = (fs::temp_directory_path() / (std::string(name) + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// One note in ten has an attachment of its own; notes link to their neighbours.
fs::path foreign_vault(int64_t notes) {
  fs::path root = scratch("orvelle-bench-foreign");
  for (int64_t i = 0; i < notes; ++i) {
    // 50 and 7 share no factor, so the notes spread over up to 350 folders: note 57 goes to "Area
    // 7/Topic 1", and 10,000 notes put 28 or 29 in each.
    const std::string folder = "Area " + std::to_string(i % 50) + "/Topic " + std::to_string(i % 7);
    std::string text;
    // The note number picks one of three forms: a quoted tag string with an alias, a tag list, or
    // no frontmatter (notes 2, 5, 8).
    if (i % 3 == 0) {
      text += "---\ntags: \"#project, idea\"\nalias: N" + std::to_string(i) +
              "\ndate: 2023-05-01\n---\n";
    } else if (i % 3 == 1) {
      text += "---\ntag: [travel, 2024]\ncreated: 2023-01-02\n---\n";
    }
    text += "# Note " + std::to_string(i) + "\n\n";
    for (int p = 0; p < 6; ++p) {
      // The modulo sends the last notes back to the first, so no link points past the end: of
      // 10,000 notes, note 9998 links to 9999 and then to 0 through 4.
      text += "A paragraph with ==a highlight== and a link to [[Note " +
              std::to_string((i + p + 1) % notes) +
              "|the next one]] and %%a comment%%, plus "
              "[an address](https://example.org/page).\n\n";
    }
    if (i % 10 == 0) {
      // The embed gives only the file name, although the image lies in an img folder below the
      // note's own.
      text += "![[image " + std::to_string(i) + ".png|300]]\n";
      write(root / folder / "img" / ("image " + std::to_string(i) + ".png"),
            std::string(4096, 'x'));
    }
    text += "```\n[[not a link]] ==kept==\n```\n";
    write(root / folder / ("Note " + std::to_string(i) + ".md"), text);
  }
  return root;
}

void BM_ConvertForeignVault(benchmark::State& state) {
  const int64_t notes = state.range(0);
  fs::path pristine = foreign_vault(notes);
  fs::path work_parent = scratch("orvelle-bench-convert");
  orvelle::imports::ImportSummary last;
  for (auto _ : state) {
    state.PauseTiming();
    fs::path work = work_parent / "vault";
    // fs::copy throws on files that already exist, so the previous round's converted copy has to
    // go first.
    fs::remove_all(work);
    fs::copy(pristine, work, fs::copy_options::recursive);
    state.ResumeTiming();
    auto done = orvelle::imports::convert_vault(work);
    if (!done.ok()) {
      state.SkipWithError(done.error().c_str());
      break;
    }
    last = *done;
  }
  state.counters["notes"] = static_cast<double>(notes);
  state.counters["links"] = static_cast<double>(last.links_converted);
  state.counters["moved"] = static_cast<double>(last.attachments_moved);
  // The library multiplies this by the iterations and divides by the time: three rounds of 10,000
  // notes in 6 s show 5,000.
  state.counters["notes_per_s"] =
      benchmark::Counter(static_cast<double>(notes), benchmark::Counter::kIsIterationInvariantRate);
  fs::remove_all(work_parent);
  fs::remove_all(pristine);
}

void BM_ConvertAfterBackup(benchmark::State& state) {
  const int64_t notes = state.range(0);
  fs::path pristine = foreign_vault(notes);
  fs::path work_parent = scratch("orvelle-bench-convert");
  fs::path backups = scratch("orvelle-bench-convert-backups");
  for (auto _ : state) {
    state.PauseTiming();
    fs::path work = work_parent / "vault";
    fs::remove_all(work);
    // Backups of earlier rounds would otherwise still lie there when the next one is timed.
    fs::remove_all(backups);
    fs::copy(pristine, work, fs::copy_options::recursive);
    state.ResumeTiming();
    auto done = orvelle::imports::convert_vault_after_backup(work, backups);
    if (!done.ok()) {
      state.SkipWithError(done.error().c_str());
      break;
    }
  }
  fs::remove_all(work_parent);
  fs::remove_all(backups);
  fs::remove_all(pristine);
}

void sized(benchmark::internal::Benchmark* b) {
  for (int64_t n : sizes()) b->Arg(n);
  // The count is fixed because each round also costs an untimed copy of the vault.
  b->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
}

BENCHMARK(BM_ConvertForeignVault)->Apply(sized);
BENCHMARK(BM_ConvertAfterBackup)->Apply(sized);

}  // namespace

BENCHMARK_MAIN();
