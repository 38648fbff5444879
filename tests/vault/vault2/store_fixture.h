#pragma once
// Helpers shared by the tests of renames, moves, trash and the vault's small state files.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "vault/fault_injection.h"
#include "vault/temp_vault.h"

namespace orvelle::vault::testing {

// A note text with a full frontmatter block and a heading repeating the title.
inline std::string note_text(std::string_view title, std::string_view body = "",
                             std::string_view id = "11111111-2222-4333-8444-555555555555") {
  return fmt::format(
      "---\nid: {}\ntitle: {}\ntags: []\npinned: false\ncreated: 2024-01-01T00:00:00+00:00\n"
      "modified: 2024-01-01T00:00:00+00:00\n---\n# {}\n\n{}",
      id, title, title, body);
}

// Removes every write bit: write_atomic refuses such a file whoever runs the test.
inline void make_read_only(const std::filesystem::path& path) {
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
}

// Faults armed by a test never leak into the next one.
struct FaultGuard {
  ~FaultGuard() { disarm_faults(); }
};

inline bool running_as_root() {
  return ::geteuid() == 0;
}

}  // namespace orvelle::vault::testing
