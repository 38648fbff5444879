#pragma once
// What the top of a whole-vault list is, from a fresh read of every note.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "records/json_write.h"
#include "vault/note_list.h"

namespace orvelle::vault::testing {

// The list's first `first` rows and every pinned row after them, in its order.
inline std::string top_as_read(const std::filesystem::path& vault, size_t first) {
  auto rows = scan_notes(vault, std::nullopt);
  EXPECT_TRUE(rows.ok()) << rows.error();
  if (!rows.ok()) return {};
  std::vector<records::NoteListItem> top;
  for (size_t i = 0; i < rows->size(); ++i) {
    if (i < first || (*rows)[i].meta.pinned) top.push_back((*rows)[i]);
  }
  return records::to_compact(top);
}

}  // namespace orvelle::vault::testing
