#pragma once
// A seeded generator of realistic vaults for benchmarks: nested notebooks (up to three deep),
// frontmatter with tags, task lines, wiki and Markdown links between notes, some Chinese and
// Japanese paragraphs, bodies around 2 KB with a long tail of large notes. The same options
// always give the same files, so figures from different runs and machines compare.
//
// Use:
//   orvelle::bench::VaultOptions options;
//   options.notes = 10000;
//   auto vault = orvelle::bench::generate_vault("/tmp/v10k", options);
//   // vault->notes: every note file written, vault->folders: every notebook folder
//
// or from the shell: orvelle-gen-vault --notes 10000 --seed 1 --out /tmp/v10k
// For reuse across runs, cached_vault() generates once into a folder named after the options
// under the system's temporary folder and hands back that folder afterwards.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/result.h"

namespace orvelle::bench {

// What to generate.
struct VaultOptions {
  size_t notes = 1000;
  uint64_t seed = 1;
  // Notebook folders; 0 means one for every ten notes (at least three).
  size_t notebooks = 0;
  // Share of the task-list blocks kept, in percent; the others become paragraphs. 100 gives
  // about 6.8 tasks a note, 33 about two.
  unsigned task_percent = 100;
};

// What was written.
struct GeneratedVault {
  std::filesystem::path root;
  std::vector<std::filesystem::path> notes;
  std::vector<std::filesystem::path> folders;
  uint64_t bytes = 0;
};

// Writes a new vault into `root`, which must not exist or be an empty folder. The vault gets
// an empty `.orvelle/trash` folder like an opened vault has.
[[nodiscard]] Result<GeneratedVault> generate_vault(const std::filesystem::path& root,
                                                    const VaultOptions& options);

// The folder of a vault generated for `options` under the temporary folder, generating it
// first when no complete one is there. Only the root is filled in when the vault was reused.
[[nodiscard]] Result<GeneratedVault> cached_vault(const VaultOptions& options);

// The vault sizes a benchmark runs at: ORVELLE_BENCH_SIZES ("1000,10000,100000"), by default
// 1000 and 10000.
std::vector<int64_t> bench_sizes();

}  // namespace orvelle::bench
