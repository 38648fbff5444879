/*
 * Three kinds of decision meet here: whether a vault-relative path takes part in sync, whether its
 * name may be written, and which path a server href stands for. An href is decoded to UTF-8 first,
 * then cut down to the part below the configured folder, and last checked by the same name rules
 * that local names go through. Code points are read by one shared decoder that never fails, so the
 * control character test and the message escaping also cope with bytes that are not UTF-8. Results
 * depend on the arguments alone, so the functions need no call order.
 */
#include "sync/sync_paths.h"

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "base/percent.h"
#include "base/utf8.h"
#include "platform/web_url.h"

namespace orvelle::sync {

namespace {

constexpr std::string_view kHidden = ".orvelle";

// Full Unicode case mapping through ICU, so the result may differ in length from the input.
// Invalid UTF-8 turns into replacement characters, which is fine for comparing but not for writing
// a name back.
std::string unicode_case(std::string_view text, bool upper) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), text.size()));
  if (upper) {
    u.toUpper();
  } else {
    u.toLower();
  }
  std::string out;
  u.toUTF8String(out);
  return out;
}

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// Decodes one code point; invalid bytes come back as themselves with length 1.
char32_t next_code_point(std::string_view text, size_t& i) {
  const auto b = static_cast<unsigned char>(text[i]);
  size_t length = b < 0x80           ? 1
                  : (b >> 5) == 0x6  ? 2
                  : (b >> 4) == 0xE  ? 3
                  : (b >> 3) == 0x1E ? 4
                                     : 0;
  // A stray continuation byte, a sequence cut off by the end of the text and an overlong form all
  // end here. Moving on by one byte guarantees progress, so callers' loops end. `i` must be below
  // text.size() on entry.
  if (length == 0 || i + length > text.size() || !base::is_valid_utf8(text.substr(i, length))) {
    ++i;
    return b;
  }
  // The mask strips the length bits from the lead byte, then each continuation byte adds six bits.
  // For C3 A9: 0xC3 & 0x1F is 3, and (3 << 6) | 0x29 gives 0xE9.
  char32_t cp = length == 1 ? b : length == 2 ? (b & 0x1F) : length == 3 ? (b & 0x0F) : (b & 0x07);
  for (size_t k = 1; k < length; ++k)
    cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
  i += length;
  return cp;
}

bool has_control(std::string_view segment) {
  for (size_t i = 0; i < segment.size();) {
    const char32_t cp = next_code_point(segment, i);
    // Covers the C0 range, DEL and the C1 range. An invalid byte from 0x80 to 0x9F comes back as
    // its own value and so counts as a control character too.
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return true;
  }
  return false;
}

Result<std::string> decode_utf8(std::string_view encoded) {
  std::string decoded = base::percent_decode(encoded);
  if (base::is_valid_utf8(decoded)) return decoded;
  size_t i = 0;
  while (i < decoded.size()) {
    const size_t at = i;
    next_code_point(decoded, i);
    // A valid one-byte character is below 0x80, so a one-byte step over a higher value marks the
    // first bad byte. "a%FF" decodes to 61 FF and reports index 1.
    if (i == at + 1 && static_cast<unsigned char>(decoded[at]) >= 0x80) {
      return make_error(fmt::format("invalid utf-8 sequence of 1 bytes from index {}", at));
    }
  }
  return make_error("invalid utf-8");
}

std::string_view trim_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

}  // namespace

bool is_synced_path(std::string_view path) {
  const std::string_view first = path.substr(0, path.find('/'));
  if (first != kHidden) {
    // Only the exact spelling may reach the hidden folder's rules. On a file system that ignores
    // case, ".Orvelle" would open the same folder and get past the list below, so other spellings
    // are refused whatever follows them.
    if (unicode_case(first, false) == kHidden || unicode_case(first, true) == ".ORVELLE") {
      return false;
    }
  }
  // Inside the hidden folder this list decides alone: ".orvelle/x.md" is not synced although it
  // ends in ".md".
  if (starts_with(path, ".orvelle/")) {
    return starts_with(path, ".orvelle/attachments/") || path == ".orvelle/tag_styles.json" ||
           path == ".orvelle/daily-template.md" || path == ".orvelle/notebook_icons.json";
  }
  // The size test keeps the subtraction from wrapping around on shorter paths. The comparison is
  // case-sensitive, so "A.MD" is left out.
  return path.size() >= 3 && path.substr(path.size() - 3) == ".md";
}

// Checks segment by segment and returns the first fault found. The returned views point at string
// literals, so they stay valid after the call.
std::optional<std::string_view> sync_path_fault(std::string_view path) {
  if (path.empty()) return "empty path";
  size_t start = 0;
  while (true) {
    const size_t end = path.find('/', start);
    const std::string_view segment =
        path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (segment == "." || segment == "..") return "relative path segment";
    // Catches a leading, doubled or trailing slash: "/a", "a//b" and "a/" each contain an empty
    // segment. It must come before the segment.back() test below, which needs at least one
    // character.
    if (segment.empty()) return "empty path segment";
    if (segment.find('\\') != std::string_view::npos) return "backslash";
    if (has_control(segment)) return "control character";
    if (segment.find(':') != std::string_view::npos) return "not a valid Windows file name";
    // Windows drops trailing dots and spaces, so "a." and "a" would end up as one file there.
    if (segment.back() == '.' || segment.back() == ' ') return "not a valid Windows file name";
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return std::nullopt;
}

std::string escape_path_for_message(std::string_view path) {
  std::string out;
  for (size_t i = 0; i < path.size();) {
    const size_t at = i;
    const char32_t cp = next_code_point(path, i);
    switch (cp) {
      case '\\':
        out += "\\\\";
        continue;
      case '"':
        out += "\\\"";
        continue;
      case '\'':
        out += "\\'";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case 0:
        out += "\\0";
        continue;
      default:
        break;
    }
    // One byte consumed with a value of 0x80 or more means the decoder met an invalid byte. It
    // gets no Unicode category, because its value is a raw byte and not a character.
    const bool invalid_byte = i == at + 1 && cp >= 0x80;
    const int8_t type = invalid_byte ? U_UNASSIGNED : static_cast<int8_t>(u_charType(cp));
    // A combining mark at the start would attach itself to the quote character that the message
    // puts before the path.
    const bool combining_at_start =
        at == 0 && (type == U_NON_SPACING_MARK || type == U_ENCLOSING_MARK ||
                    type == U_COMBINING_SPACING_MARK);
    const bool printable = !invalid_byte && cp >= 0x20 && type != U_CONTROL_CHAR &&
                           type != U_FORMAT_CHAR && type != U_UNASSIGNED && type != U_SURROGATE &&
                           type != U_PRIVATE_USE_CHAR && type != U_LINE_SEPARATOR &&
                           type != U_PARAGRAPH_SEPARATOR &&
                           (type != U_SPACE_SEPARATOR || cp == ' ');
    if (printable && !combining_at_start) {
      out.append(path.substr(at, i - at));
    } else {
      out += fmt::format("\\u{{{:x}}}", static_cast<uint32_t>(cp));
    }
  }
  return out;
}

Status validate_sync_path(std::string_view path) {
  if (std::optional<std::string_view> fault = sync_path_fault(path)) {
    return make_error(fmt::format(
        "Sync stopped: \"{}\" is not a valid file path ({}). No file was written for it.",
        escape_path_for_message(path), *fault));
  }
  return {};
}

Result<HrefPath> remote_path_from_href(std::string_view href, std::string_view base_path) {
  std::string path(href);
  if (starts_with(href, "http://") || starts_with(href, "https://")) {
    Result<platform::WebUrl> url = platform::parse_web_url(href);
    if (!url.ok()) {
      return make_error(fmt::format("invalid remote href URL '{}': {}", href, url.error()));
    }
    path = url->path;
  }
  Result<std::string> decoded = decode_utf8(trim_trailing_slashes(path));
  // Both sides are decoded before they are compared, so "%7E" in one and "~" in the other still
  // match. Trimming first makes "/dav/" and "/dav" equal and turns a root folder "/" into the
  // empty string.
  if (!decoded.ok()) {
    return make_error(
        fmt::format("bad percent-encoding in remote path '{}': {}", path, decoded.error()));
  }
  Result<std::string> base = decode_utf8(trim_trailing_slashes(base_path));
  if (!base.ok()) {
    return make_error(
        fmt::format("bad percent-encoding in WebDAV base path '{}': {}", base_path, base.error()));
  }
  const std::string& p = *decoded;
  const std::string& b = *base;
  // The prefix must end at a segment boundary. With the base "/dav/notes", "/dav/notes2/a.md"
  // shares the prefix, but p[10] is '2' and it is refused. An empty base accepts every path.
  const bool under = starts_with(p, b) && (p.size() == b.size() || b.empty() || p[b.size()] == '/');
  if (!under) {
    return make_error(fmt::format(
        "remote path '{}' is not under the configured WebDAV folder '{}'. Aborting before "
        "deleting anything locally - please report this URL.",
        p, b));
  }
  size_t rest = b.size();
  while (rest < p.size() && p[rest] == '/') ++rest;
  if (rest == p.size()) return HrefPath(ConfiguredFolder{});
  std::string relative = p.substr(rest);
  // Runs on the decoded text, so an escaped "%2E%2E/a.md" is seen as "../a.md" and refused.
  ORV_TRY(validate_sync_path(relative));
  return HrefPath(std::move(relative));
}

std::string webdav_remote_url(std::string_view base_url, std::string_view path) {
  if (path.empty()) return std::string(base_url);
  // The joining slash is added without looking at base_url, so a base that already ends in one
  // would give two.
  return std::string(base_url) + '/' + base::percent_encode(path, "/");
}

std::string webdav_folder_url(std::string_view base_url, std::string_view path) {
  std::string url = webdav_remote_url(base_url, path);
  if (url.empty() || url.back() != '/') url.push_back('/');
  return url;
}

}  // namespace orvelle::sync
