#pragma once
// The link graph reads every note of the vault; these per-note steps use a plain line and byte
// scan instead of the full note parser so the graph stays cheap on large vaults.

#include <filesystem>
#include <string>
#include <vector>

namespace orvelle::vault {

// Title and wiki-link targets of one note, as the graph shows them.
struct GraphNote {
  std::string title;
  // Lower-case link targets in the order they occur, duplicates and empty targets included.
  std::vector<std::string> links;
};

// The note's canonical path as text, or the path unchanged when it cannot be resolved;
// ill-formed UTF-8 becomes U+FFFD.
std::string graph_note_canonical_path(const std::filesystem::path& note);

// Title from the first non-empty "title:" line of the frontmatter (one pair of surrounding
// quotes removed), else the file stem; and the targets of every "[[...]]" in the text. An
// unreadable file gives the stem and no links.
GraphNote graph_note_title_and_links(const std::filesystem::path& note);

// The same scan over text already read; `stem` is the title fallback.
GraphNote graph_note_from_text(std::string_view text, std::string_view stem);

// Appends two lower-case hexadecimal digits per byte of `bytes` to `out`.
void to_hex_lower(std::string_view bytes, std::string& out);

}  // namespace orvelle::vault
