/*
 * Walks the vault's folders on the calling thread, reads the note heads in parallel, then adds up
 * the tags on the calling thread again. Both functions that gather note paths share one recursive
 * walk, which appends to the caller's vector, and the final sort makes the result independent of
 * hash order.
 */
#include "vault/tag_count.h"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <unordered_map>

#include "vault/dir_listing.h"
#include "vault/frontmatter.h"
#include "vault/ignored_names.h"
#include "vault/note_head.h"
#include "vault/note_rows.h"
#include "vault/paths.h"

namespace orvelle::vault {
namespace {

// Unlike the note walk, folders with ignored names are entered: only each note's own name is
// tested.
void collect_tagged_notes(const std::filesystem::path& folder, const std::filesystem::path& hidden,
                          std::vector<std::filesystem::path>& out) {
  auto entries = list_directory(folder);
  if (!entries.ok()) return;
  for (const DirEntry& entry : *entries) {
    std::filesystem::path path = folder / entry.name;
    switch (entry.kind) {
      case EntryKind::Directory:
        // Whole paths are compared, so `hidden` and `folder` must be built from the same spelling
        // of the vault's path, or the hidden folder would be entered.
        if (path != hidden) collect_tagged_notes(path, hidden, out);
        break;
      case EntryKind::File:
        if (has_note_extension(path) && !is_ignored_entry_name(path))
          out.push_back(std::move(path));
        break;
      case EntryKind::Symlink:  // its note is counted at its own place
      case EntryKind::Other:
        break;
    }
  }
}

}  // namespace

std::vector<std::filesystem::path> tagged_note_files(const std::filesystem::path& vault) {
  std::vector<std::filesystem::path> notes;
  collect_tagged_notes(vault, hidden_folder(vault), notes);
  return notes;
}

std::vector<std::filesystem::path> tagged_left_out(
    const std::filesystem::path& vault, const std::vector<std::filesystem::path>& folders,
    const std::vector<std::filesystem::path>& notes) {
  std::vector<std::filesystem::path> out = notes;
  const std::filesystem::path hidden = hidden_folder(vault);
  // The given folders are entered without a test of their own; only what lies below them is
  // compared with `hidden`.
  for (const std::filesystem::path& folder : folders) collect_tagged_notes(folder, hidden, out);
  return out;
}

std::vector<TagCount> sorted_tag_counts(std::unordered_map<std::string, uint64_t> counts) {
  std::vector<TagCount> out(std::make_move_iterator(counts.begin()),
                            std::make_move_iterator(counts.end()));
  // Ties need the second key, as equal counts would otherwise follow the map's iteration order:
  // b=2, c=5, a=2 becomes c, a, b.
  std::sort(out.begin(), out.end(), [](const TagCount& a, const TagCount& b) {
    if (a.second != b.second) return a.second > b.second;
    return a.first < b.first;
  });
  return out;
}

std::vector<TagCount> get_all_tags(const std::filesystem::path& vault) {
  const std::vector<std::filesystem::path> notes = tagged_note_files(vault);

  // One slot per note, sized before the loop: each task writes only to its own slot, so no lock is
  // needed, and a failed read leaves its slot empty.
  std::vector<std::vector<std::string>> tags(notes.size());
  tbb::parallel_for(size_t{0}, notes.size(), [&](size_t i) {
    auto head = read_note_head(notes[i]);
    if (!head.ok()) return;
    tags[i] = std::move(parse_note(*head, path_text(notes[i].filename())).meta.tags);
  });

  std::unordered_map<std::string, uint64_t> counts;
  for (auto& note_tags : tags) {
    for (auto& tag : note_tags) ++counts[std::move(tag)];
  }
  return sorted_tag_counts(std::move(counts));
}

}  // namespace orvelle::vault
