#pragma once
// The sidebar lists every tag of the vault with the number of times notes use it, most used
// first; counting reads only the head of each note, in parallel.

#include <cstdint>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace orvelle::vault {

// A tag and how often it occurs (a tag listed twice in one note counts twice).
using TagCount = std::pair<std::string, uint64_t>;

// Tags of every note below the vault (all folders but the top-level `.orvelle`; a note whose
// own name is ignored, such as ".draft.md", does not count), compared byte for byte, ordered
// by count and then by text. Unreadable folders and notes are skipped; never fails.
std::vector<TagCount> get_all_tags(const std::filesystem::path& vault);

// The notes get_all_tags reads, in walk order.
std::vector<std::filesystem::path> tagged_note_files(const std::filesystem::path& vault);

// The notes of tagged_note_files that a stamped walk of the vault left out: those inside its
// left-out folders, walked now, and its left-out notes (NoteFiles). With the walk's notes, the
// notes get_all_tags reads, so the catalogue counts tags over the note list's walk.
std::vector<std::filesystem::path> tagged_left_out(
    const std::filesystem::path& vault, const std::vector<std::filesystem::path>& folders,
    const std::vector<std::filesystem::path>& notes);

// `counts` in the order of get_all_tags.
std::vector<TagCount> sorted_tag_counts(std::unordered_map<std::string, uint64_t> counts);

}  // namespace orvelle::vault
