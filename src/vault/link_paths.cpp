/*
 * Converts between note paths, vault-relative references and the text of link destinations. To
 * read a link, parse_link_destination splits off the fragment, percent_decode_link decodes the
 * path and normalize_link_path resolves it; splitting comes before decoding so that "%23" stays
 * part of a file name. To write one, relative_folder_prefix gives the way to the target folder and
 * encode_link_path escapes it. Functions that return a string_view point into their argument,
 * which must outlive the result.
 */
#include "vault/link_paths.h"

#include <algorithm>
#include <vector>

#include "base/hex.h"
#include "base/percent.h"
#include "base/utf8.h"
#include "vault/note_rows.h"

namespace orvelle::vault {
namespace {

bool is_ascii_alpha(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}

// Needs two hex digits after the "%", so "%4" at the end of the text is no escape.
bool starts_escape(std::string_view text, size_t pos) {
  return pos + 2 < text.size() && text[pos] == '%' && base::hex_digit_value(text[pos + 1]) >= 0 &&
         base::hex_digit_value(text[pos + 2]) >= 0;
}

void append_escape(std::string& out, unsigned char c) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  out += '%';
  // High half first: a space is 0x20 and gives "%20". The unsigned parameter keeps bytes from 0x80
  // up from becoming negative indexes.
  out += kDigits[c >> 4];
  out += kDigits[c & 0x0F];
}

// Non-empty segments of a "/"-separated path.
std::vector<std::string_view> segments(std::string_view path) {
  std::vector<std::string_view> out;
  size_t start = 0;
  // "a//b/" gives "a" and "b". After the last segment start becomes size + 1, which ends the loop.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) out.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

}  // namespace

// The bare name ".md" counts too, so a caller that cuts the extension can be left with an empty
// stem.
bool ends_with_md_extension(std::string_view text) {
  if (text.size() < 3) return false;
  std::string_view tail = text.substr(text.size() - 3);
  return tail[0] == '.' && (tail[1] == 'm' || tail[1] == 'M') && (tail[2] == 'd' || tail[2] == 'D');
}

std::string link_reference(const std::filesystem::path& vault, const std::filesystem::path& note) {
  std::string text = relative_path_text(note, vault);
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  if (ends_with_md_extension(text)) text.resize(text.size() - 3);
  return text;
}

std::optional<std::string> vault_relative_reference(const std::filesystem::path& vault,
                                                    const std::filesystem::path& path) {
  auto it = path.begin();
  for (const auto& part : vault) {
    // A vault path written with a trailing "/" ends in an empty component; skipping it makes "/v/"
    // and "/v" strip alike.
    if (part.empty()) continue;
    // Whole components are compared, so "/v/notes2/a.md" is not under "/v/notes". A path equal to
    // the vault gives an empty string, not nullopt.
    if (it == path.end() || *it != part) return std::nullopt;
    ++it;
  }
  std::string text;
  for (; it != path.end(); ++it) {
    if (it->empty()) continue;
    if (!text.empty()) text += '/';
    text += path_text(*it);
  }
  std::replace(text.begin(), text.end(), '\\', '/');
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

std::string_view reference_folder(std::string_view reference) {
  size_t slash = reference.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : reference.substr(0, slash);
}

std::string_view reference_name(std::string_view reference) {
  size_t slash = reference.rfind('/');
  return slash == std::string_view::npos ? reference : reference.substr(slash + 1);
}

std::optional<LinkDestination> parse_link_destination(std::string_view destination) {
  LinkDestination out;
  // "<>" becomes empty here and is turned away by the next test.
  if (destination.size() > 1 && destination.front() == '<' && destination.back() == '>') {
    destination = destination.substr(1, destination.size() - 2);
    out.angle = AngleBrackets::Yes;
  }
  if (destination.empty() || destination.front() == '#') return std::nullopt;
  size_t colon = destination.find(':');
  if (colon != std::string_view::npos && colon > 0 && is_ascii_alpha(destination[0])) {
    bool scheme = true;
    // Every character before the first colon must suit a scheme: "mailto:x" and "C:/x" are
    // refused, while the "/" in "a/b:c.md" and the "#" in "a.md#x:y" keep those as paths.
    for (size_t i = 1; i < colon; ++i) {
      char c = destination[i];
      if (!is_ascii_alpha(c) && !is_ascii_digit(c) && c != '+' && c != '-' && c != '.') {
        scheme = false;
        break;
      }
    }
    if (scheme) return std::nullopt;
  }
  size_t hash = destination.find('#');
  if (hash == std::string_view::npos) {
    out.path = std::string(destination);
  } else {
    out.path = std::string(destination.substr(0, hash));
    // The fragment keeps its "#", so path and fragment joined give the destination back.
    out.fragment = std::string(destination.substr(hash));
  }
  return out;
}

std::string percent_decode_link(std::string_view text) {
  if (text.find('%') == std::string_view::npos) return std::string(text);
  std::string out = base::percent_decode(text);
  // The fallback covers the whole text: in "a%20%FF" the invalid last byte leaves "%20" undecoded
  // as well.
  if (!base::is_valid_utf8(out)) return std::string(text);
  return out;
}

std::optional<std::string> normalize_link_path(std::string_view path) {
  std::vector<std::string_view> kept;
  for (std::string_view segment : segments(path)) {
    if (segment == ".") continue;
    if (segment == "..") {
      // "a/../b" gives "b", but "a/../../b" finds nothing left to drop at the second ".." and
      // fails. A leading "/" is ignored, so rooted paths count from the vault.
      if (kept.empty()) return std::nullopt;
      kept.pop_back();
      continue;
    }
    kept.push_back(segment);
  }
  std::string out;
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out += '/';
    out += kept[i];
  }
  return out;
}

std::string relative_folder_prefix(std::string_view source, std::string_view target) {
  std::vector<std::string_view> from = segments(source);
  std::vector<std::string_view> to = segments(target);
  size_t common = 0;
  while (common < from.size() && common < to.size() && from[common] == to[common]) ++common;
  std::string out;
  // One "../" for each source folder below the shared part, then the way down: from "a/b" to
  // "a/c/d" gives "../c/d/". Equal folders give an empty prefix.
  for (size_t i = common; i < from.size(); ++i) out += "../";
  for (size_t i = common; i < to.size(); ++i) {
    out += to[i];
    out += '/';
  }
  return out;
}

std::string encode_link_segment(std::string_view segment) {
  std::string out;
  out.reserve(segment.size());
  for (char c : segment) {
    switch (c) {
      case '\t':
      case ' ':
      case '#':
      // "%" is escaped too, so that a file name holding "%20" is written "%2520" and decodes to
      // itself, not to a space.
      case '%':
      case '(':
      case ')':
      case '<':
      case '>':
        append_escape(out, static_cast<unsigned char>(c));
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string encode_link_path(std::string_view path, AngleBrackets angle) {
  std::string out;
  out.reserve(path.size());
  if (angle == AngleBrackets::Yes) {
    // Inside brackets spaces and parentheses may stand as they are, but a "#" would start the
    // fragment, "<" or ">" would end the brackets, and "%41" would be read back as "A".
    for (size_t i = 0; i < path.size(); ++i) {
      char c = path[i];
      // A "%" without two hex digits after it stays: "50% off" is unchanged.
      if (c == '#' || c == '<' || c == '>' || starts_escape(path, i)) {
        append_escape(out, static_cast<unsigned char>(c));
      } else {
        out += c;
      }
    }
    return out;
  }
  size_t start = 0;
  while (true) {
    size_t end = path.find('/', start);
    // Empty segments are kept, so a prefix keeps its final "/": "../my notes/" becomes
    // "../my%20notes/".
    out += encode_link_segment(
        path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    out += '/';
    start = end + 1;
  }
  return out;
}

}  // namespace orvelle::vault
