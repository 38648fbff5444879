/*
 * Extracts a title and outgoing wiki-link targets from a note by searching for byte patterns,
 * without parsing YAML or Markdown. Text read from disk has its UTF-8 repaired first, then goes
 * through the title scan and a separate link scan that covers the whole text, frontmatter
 * included. No state is shared between calls, and a failed read or path lookup yields a fallback
 * value instead of an error.
 */
#include "vault/graph_note_scan.h"

#include <optional>
#include <system_error>

#include "base/fs.h"
#include "base/utf8.h"
#include "vault/frontmatter.h"
#include "vault/unicode_text.h"

namespace orvelle::vault {
namespace {

std::optional<std::string> frontmatter_title_line(std::string_view text) {
  text.remove_prefix(byte_order_mark_size(text));
  if (text.substr(0, 3) != "---") return std::nullopt;
  // Keeps the newline that ends the opening fence, so the search for "\n---" also closes an empty
  // block: "---\n---" matches at offset 0.
  std::string_view rest = text.substr(3);
  size_t close = rest.find("\n---");
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view block = rest.substr(0, close);
  size_t start = 0;
  while (start <= block.size()) {
    size_t end = block.find('\n', start);
    if (end == std::string_view::npos) end = block.size();
    std::string_view line = block.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = base::trim_whitespace(line);
    if (line.substr(0, 6) == "title:") {
      std::string_view value = base::trim_whitespace(line.substr(6));
      if (!value.empty()) {
        // A lone quote character has no pair to remove and stays the title.
        if (value.size() >= 2 && ((value.front() == '"' && value.back() == '"') ||
                                  (value.front() == '\'' && value.back() == '\''))) {
          value = value.substr(1, value.size() - 2);
        }
        return std::string(value);
      }
    }
    if (end == block.size()) break;
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace

std::string graph_note_canonical_path(const std::filesystem::path& note) {
  std::error_code ec;
  // The error_code overload reports a missing file through ec instead of throwing.
  std::filesystem::path canonical = std::filesystem::canonical(note, ec);
  return base::to_valid_utf8_lossy(ec ? note.native() : canonical.native());
}

GraphNote graph_note_from_text(std::string_view text, std::string_view stem) {
  GraphNote result;
  result.title = frontmatter_title_line(text).value_or(std::string(stem));
  size_t pos = 0;
  while (true) {
    size_t open = text.find("[[", pos);
    if (open == std::string_view::npos || open + 4 > text.size()) break;
    size_t close = text.find("]]", open + 2);
    if (close == std::string_view::npos) break;
    std::string_view target = text.substr(open + 2, close - open - 2);
    // The alias goes first, because an escaped pipe leaves its backslash at the end only after
    // this cut: "Plan#Goals\|x" becomes "Plan#Goals\", then "Plan#Goals", then "Plan", stored as
    // "plan". Without a separator, find gives npos and substr keeps everything.
    target = target.substr(0, target.find('|'));
    if (!target.empty() && target.back() == '\\') target.remove_suffix(1);
    target = target.substr(0, target.find('#'));
    target = target.substr(0, target.find('^'));
    result.links.push_back(to_unicode_lower(base::trim_whitespace(target)));
    pos = close + 2;
  }
  return result;
}

GraphNote graph_note_title_and_links(const std::filesystem::path& note) {
  auto bytes = base::read_file(note);
  std::string text = bytes.ok() ? base::to_valid_utf8_lossy(*bytes) : std::string();
  return graph_note_from_text(text, base::to_valid_utf8_lossy(note.stem().native()));
}

void to_hex_lower(std::string_view bytes, std::string& out) {
  static constexpr char kDigits[] = "0123456789abcdef";
  out.reserve(out.size() + bytes.size() * 2);
  // Bytes are taken as unsigned so that 0xE9 shifts to index 14; a negative char would index
  // before kDigits.
  for (unsigned char byte : bytes) {
    out.push_back(kDigits[byte >> 4]);
    out.push_back(kDigits[byte & 0x0F]);
  }
}

}  // namespace orvelle::vault
