#pragma once
// Attachments that nothing in the vault names any more. A file counts as referenced when its
// exact name occurs in any Markdown file of the vault (hidden folders, the trash and the
// version history included), in that text after percent-decoding or after decoding HTML
// character references, or in the icon files. Erring towards "referenced" is the point: a
// used attachment must never be trashed.

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "vault/attachments.h"

namespace orvelle::vault {

// Every byte-exact occurrence of any of a fixed set of names, overlapping ones included, in
// one pass over a text (Aho-Corasick).
class NameMatcher {
 public:
  explicit NameMatcher(const std::vector<std::string>& names);
  // Sets found[i] for every name i that occurs in `text`.
  void mark(std::string_view text, std::vector<bool>& found) const;

 private:
  struct Node {
    std::vector<std::pair<unsigned char, int>> edges;  // few per node: names are sparse
    int fail = 0;
    int dense = -1;  // index into dense_ for nodes with many edges
    std::vector<int> outputs;  // names ending here, through fail links included
  };
  int child(int node, unsigned char byte) const;

  std::vector<Node> nodes_;
  // Nodes with many edges (the root, and the first levels where stored names' random prefixes
  // fan out) move through a table; the rest are short lists.
  std::vector<std::array<int, 256>> dense_;
};

// Marks the names `text` references: as written, percent-decoded, HTML-decoded, and both.
void mark_referenced_names(const NameMatcher& matcher, std::string_view text,
                           std::vector<bool>& found);

// `&amp;`, `&#38;`, `&#x26;` and the other character references, decoded; anything that is
// not a complete reference stays as written.
std::string decode_html_references(std::string_view text);

[[nodiscard]] Result<std::vector<OrphanAttachment>> scan_orphaned_attachments(
    const std::filesystem::path& vault);

// Moves the named files to the vault's trash when a fresh scan still finds them orphaned;
// answers how many moved.
[[nodiscard]] Result<uint64_t> trash_orphaned_attachments(const std::filesystem::path& vault,
                                                          const std::vector<std::string>& names);

}  // namespace orvelle::vault
