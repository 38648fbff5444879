// orvelle-gen-vault --notes N --seed S --out DIR [--notebooks M] [--task-percent P]: writes a
// benchmark vault.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "generator/vault_generator.h"

int main(int argc, char** argv) {
  orvelle::bench::VaultOptions options;
  std::string out;
  // Takes arguments in pairs and stops before a flag that has no value. Such a flag makes argc
  // even, as in "--notes 10 --out" with argc 4, and is refused after the loop.
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string_view flag = argv[i];
    const char* value = argv[i + 1];
    if (flag == "--notes") {
      // Text that is not a number gives 0, which the check below answers with the usage message.
      options.notes = std::strtoull(value, nullptr, 10);
    } else if (flag == "--seed") {
      options.seed = std::strtoull(value, nullptr, 10);
    } else if (flag == "--notebooks") {
      options.notebooks = std::strtoull(value, nullptr, 10);
    } else if (flag == "--task-percent") {
      // The limit is applied before the cast: 4294967297 becomes 100, where narrowing it first
      // would give 1.
      options.task_percent = static_cast<unsigned>(std::min(100ULL, std::strtoull(value, nullptr, 10)));
    } else if (flag == "--out") {
      out = value;
    } else {
      std::fprintf(stderr, "unknown option %s\n", argv[i]);
      return 2;
    }
  }
  if (out.empty() || options.notes == 0 || argc % 2 == 0) {
    std::fprintf(stderr, "usage: orvelle-gen-vault --notes N --seed S --out DIR [--notebooks M] "
                 "[--task-percent P]\n");
    return 2;
  }
  // Exit status 1 means generation failed; 2 is kept for a wrong command line.
  auto vault = orvelle::bench::generate_vault(out, options);
  if (!vault.ok()) {
    std::fprintf(stderr, "%s\n", vault.error().c_str());
    return 1;
  }
  std::printf("%zu notes, %zu notebooks, %llu bytes in %s\n", vault->notes.size(),
              vault->folders.size(), static_cast<unsigned long long>(vault->bytes), out.c_str());
  return 0;
}
