/*
 * Parses an address into its parts and writes it back as text, following the browser rules for
 * lenient input. parse_web_url cleans the text and finds the scheme, then passes the remainder to
 * parse_relative, to parse_authority_and_rest or to its own handling of file and opaque addresses.
 * Hosts go through parse_host, which tries bracketed IPv6, then numeric IPv4, then a domain name.
 * Paths are held as a list of segments while dots are resolved, then joined. The pieces are stored
 * already encoded, so href only has to put them together.
 */
#include "platform/web_url.h"

#include "base/hex.h"
#include "base/percent.h"

#include <arpa/inet.h>
#include <idn2.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace orvelle::platform {

namespace {

// The one message for each refusal made here, so a caller learns that the address failed but not
// at which step.
constexpr std::string_view kInvalid = "Invalid URL";

// These three helpers work on ASCII ranges and ignore the C locale, so a scheme or host reads the
// same under any language setting.
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Used in both directions: parsing drops a port equal to this value, and effective_port puts it
// back. file is special but has no port, so it ends in nullopt.
std::optional<uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// Special schemes take '\' as a slash and, file aside, must have a host. The answer also picks the
// host rules and the query's encode set.
bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

// Which characters are escaped depends on where the text stands. Path builds on Query and Userinfo
// builds on Path, so a character added to Query is escaped in all three.
enum class EncodeSet { C0, Fragment, Query, SpecialQuery, Path, Userinfo };

bool in_set(unsigned char c, EncodeSet set) {
  // Control characters, DEL and bytes of 0x80 and up are escaped in every set, so the UTF-8 letter
  // é (C3 A9) becomes %C3%A9. '%' is in no set, which leaves existing escapes as they are instead
  // of encoding them twice.
  if (c < 0x20 || c > 0x7e) return true;
  switch (set) {
    case EncodeSet::C0:
      return false;
    case EncodeSet::Fragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::Query:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::SpecialQuery:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '\'';
    case EncodeSet::Path:
      return in_set(c, EncodeSet::Query) || c == '?' || c == '^' || c == '`' || c == '{' ||
             c == '}';
    case EncodeSet::Userinfo:
      return in_set(c, EncodeSet::Path) || c == '/' || c == ':' || c == ';' || c == '=' ||
             c == '@' || (c >= '[' && c <= ']') || c == '|';
  }
  // Reached only by a value outside the enum; escaping is the fallback.
  return true;
}

void percent_encode(std::string& out, std::string_view text, EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (in_set(c, set)) {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    } else {
      out.push_back(ch);
    }
  }
}


// Characters that would end or split the authority if they appeared in a host. '%' is not among
// them, because an opaque host keeps its escapes.
bool forbidden_host_char(unsigned char c) {
  return c == 0 || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '#' || c == '/' ||
         c == ':' || c == '<' || c == '>' || c == '?' || c == '@' || c == '[' || c == '\\' ||
         c == ']' || c == '^' || c == '|';
}

// The stricter list for special schemes. Their host has been percent-decoded by the time this
// runs, so a '%' still there is refused.
bool forbidden_domain_char(unsigned char c) {
  return forbidden_host_char(c) || c <= 0x1f || c == '%' || c == 0x7f;
}

// One dotted part in decimal, octal (leading 0) or hex (leading 0x).
std::optional<uint64_t> parse_ipv4_number(std::string_view part) {
  // An empty part comes from doubled dots, as in `1..2`, and makes the whole address invalid.
  if (part.empty()) return std::nullopt;
  int radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    part.remove_prefix(2);
    radix = 16;
  } else if (part.size() >= 2 && part[0] == '0') {
    part.remove_prefix(1);
    radix = 8;
  }
  // Only a bare `0x` gets here, and it counts as zero. A lone `0` is too short for the octal
  // branch and is read as decimal.
  if (part.empty()) return 0;
  uint64_t value = 0;
  for (char c : part) {
    int d = base::hex_digit_value(c);
    // A digit outside the radix fails the part: `08` is refused as octal, not reread as decimal.
    if (d < 0 || d >= radix || (radix != 16 && !is_digit(c))) return std::nullopt;
    value = value * static_cast<uint64_t>(radix) + static_cast<uint64_t>(d);
    // Capping in each round keeps the next multiplication within 64 bits, so a long run of digits
    // cannot wrap round to a small number. The cap lies above 2^32, the largest limit
    // parse_ipv4_host applies.
    if (value > 0xFFFFFFFFull * 256) value = 0xFFFFFFFFull * 256;  // saturate: too big anyway
  }
  return value;
}

// The result has at least one part, even for empty text, so callers may use back() unchecked. The
// parts are views into `text`, which must outlive them.
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t at = text.find(sep, start);
    if (at == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

// Decides whether a host must be an IPv4 address by its last part alone, after dropping one
// trailing dot. `a.b.09` counts as numeric and then fails to parse, whereas `1.2.3.com` stays a
// domain.
bool ends_in_number(std::string_view host) {
  std::vector<std::string_view> parts = split(host, '.');
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  if (last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X')) {
    // A bare `0x` passes too, since nothing after the prefix is a wrong digit; parse_ipv4_number
    // reads it as zero.
    return last.substr(2).find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
  }
  return false;
}

std::string serialize_ipv4(uint32_t address) {
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 255) + "." +
         std::to_string((address >> 8) & 255) + "." + std::to_string(address & 255);
}

// The host of a URL, serialised, with its kind.
Result<std::pair<HostKind, std::string>> parse_host(std::string_view input, bool special) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return make_error(std::string(kInvalid));
    auto bytes = parse_ipv6_literal(input.substr(1, input.size() - 2));
    if (!bytes) return make_error(std::string(kInvalid));
    // Writing the address out again from its bytes gives different spellings one text: `[0:0::1]`
    // becomes `[::1]`.
    return std::pair{HostKind::Ipv6, "[" + serialize_ipv6(*bytes) + "]"};
  }
  if (!special) {
    for (char c : input) {
      if (forbidden_host_char(static_cast<unsigned char>(c))) {
        return make_error(std::string(kInvalid));
      }
    }
    std::string out;
    percent_encode(out, input, EncodeSet::C0);
    return std::pair{out.empty() ? HostKind::Empty : HostKind::Opaque, out};
  }
  // Decoding has to come before the checks below, because an escape can hide a separator: `%2F`
  // turns into '/', which the forbidden list then catches.
  std::string domain = base::percent_decode(input);
  bool ascii = true;
  for (char c : domain) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  std::string ascii_domain;
  if (ascii) {
    for (char c : domain) ascii_domain.push_back(lower(c));
  } else {
    char* converted = nullptr;
    // Nontransitional processing keeps letters such as ß distinct instead of mapping them to ss,
    // and the NFC flag normalises the input first, so composed and decomposed accents give the
    // same name.
    int rc = idn2_to_ascii_8z(domain.c_str(), &converted, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
    if (rc != IDN2_OK || converted == nullptr) return make_error(std::string(kInvalid));
    ascii_domain = converted;
    // The library allocated this buffer; the string above holds its own copy, so it can be
    // released here.
    idn2_free(converted);
    for (char& c : ascii_domain) c = lower(c);
  }
  if (ascii_domain.empty()) return make_error(std::string(kInvalid));
  for (char c : ascii_domain) {
    if (forbidden_domain_char(static_cast<unsigned char>(c))) {
      return make_error(std::string(kInvalid));
    }
  }
  ORV_ASSIGN(std::optional<uint32_t> v4, parse_ipv4_host(ascii_domain));
  if (v4) return std::pair{HostKind::Ipv4, serialize_ipv4(*v4)};
  return std::pair{HostKind::Domain, ascii_domain};
}

bool is_single_dot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }
// The escaped spellings count as dots as well, so `%2e%2E/` climbs a level just as `../` does.
// With two characters only the plain form can match.
bool is_double_dot(std::string_view s) {
  if (s.size() == 2) return s == "..";
  std::string l;
  for (char c : s) l.push_back(lower(c));
  return l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

// Accepts the old '|' spelling beside ':'; the caller rewrites it to ':'.
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

// Appends `input` (a path without query or fragment) to the segments, resolving dots.
void parse_path_into(std::vector<std::string>& segments, std::string_view input, bool special) {
  size_t start = 0;
  // `<=` lets the loop run once more after a final separator, and once for empty input. `a/`
  // therefore gives `a` and an empty segment, which join_path turns into `/a/`.
  while (start <= input.size()) {
    size_t end = start;
    while (end < input.size() && input[end] != '/' && !(special && input[end] == '\\')) ++end;
    std::string_view raw = input.substr(start, end - start);
    const bool last = end >= input.size();
    if (is_double_dot(raw)) {
      // At the root there is nothing left to remove, so surplus `..` segments are dropped without
      // an error.
      if (!segments.empty()) segments.pop_back();
      // A final dot segment names a folder, so an empty segment keeps the closing slash: `a/b/..`
      // becomes `/a/`.
      if (last) segments.emplace_back();
    } else if (is_single_dot(raw)) {
      if (last) segments.emplace_back();
    } else {
      std::string encoded;
      percent_encode(encoded, raw, EncodeSet::Path);
      segments.push_back(std::move(encoded));
    }
    start = end + 1;
  }
}

// Each segment brings its own leading '/': no segments give an empty path, one empty segment gives
// `/`.
std::string join_path(const std::vector<std::string>& segments) {
  std::string out;
  for (const std::string& s : segments) {
    out.push_back('/');
    out += s;
  }
  return out;
}

// The reverse of join_path. The first '/' is removed before splitting, as it would otherwise
// produce an extra empty segment. Not for opaque paths, which parse_relative handles earlier.
std::vector<std::string> path_segments(const WebUrl& url) {
  std::vector<std::string> segments;
  if (url.path.empty()) return segments;
  std::string_view p(url.path);
  p.remove_prefix(1);
  for (std::string_view s : split(p, '/')) segments.emplace_back(s);
  return segments;
}

// Query and fragment from `rest` (which starts at '?' or '#' or is empty).
void parse_query_fragment(WebUrl& url, std::string_view rest) {
  if (!rest.empty() && rest.front() == '?') {
    size_t hash = rest.find('#');
    std::string_view q = rest.substr(1, hash == std::string_view::npos ? rest.npos : hash - 1);
    std::string out;
    percent_encode(out, q, url.special() ? EncodeSet::SpecialQuery : EncodeSet::Query);
    // Set even when nothing follows the '?', because a present but empty query differs from an
    // absent one and href writes its '?' back.
    url.query = std::move(out);
    rest = hash == std::string_view::npos ? std::string_view() : rest.substr(hash);
  }
  if (!rest.empty() && rest.front() == '#') {
    std::string out;
    percent_encode(out, rest.substr(1), EncodeSet::Fragment);
    url.fragment = std::move(out);
  }
}

// Whichever of the two comes first ends the path; a '?' after a '#' is part of the fragment.
size_t find_path_end(std::string_view text) {
  size_t at = text.find_first_of("?#");
  return at == std::string_view::npos ? text.size() : at;
}

// Authority, then path, query and fragment. `rest` starts right after the slashes.
Status parse_authority_and_rest(WebUrl& url, std::string_view rest) {
  const bool special = url.special();
  size_t end = 0;
  while (end < rest.size() && rest[end] != '/' && rest[end] != '?' && rest[end] != '#' &&
         !(special && rest[end] == '\\')) {
    ++end;
  }
  std::string_view authority = rest.substr(0, end);
  rest.remove_prefix(end);
  // The last '@' separates the credentials, so in `a@b@host` the host is `host` and the username
  // is `a@b`, stored as `a%40b`.
  size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    std::string_view userinfo = authority.substr(0, at);
    size_t colon = userinfo.find(':');
    percent_encode(url.username, userinfo.substr(0, colon), EncodeSet::Userinfo);
    if (colon != std::string_view::npos) {
      percent_encode(url.password, userinfo.substr(colon + 1), EncodeSet::Userinfo);
    }
    authority.remove_prefix(at + 1);
    if (authority.empty()) return make_error(std::string(kInvalid));
  }
  // The port follows the last ':' outside brackets.
  size_t colon = std::string_view::npos;
  bool in_brackets = false;
  // The scan stops at the first colon outside brackets, so `[::1]:80` splits after the bracket. A
  // second colon lands in the port text, where the digit check refuses it.
  for (size_t i = 0; i < authority.size(); ++i) {
    if (authority[i] == '[') in_brackets = true;
    if (authority[i] == ']') in_brackets = false;
    if (authority[i] == ':' && !in_brackets) {
      colon = i;
      break;
    }
  }
  std::string_view host_text = authority.substr(0, colon);
  if (colon != std::string_view::npos) {
    std::string_view port_text = authority.substr(colon + 1);
    // A colon with nothing after it is accepted and means no explicit port.
    if (!port_text.empty()) {
      uint32_t port = 0;
      for (char c : port_text) {
        if (!is_digit(c)) return make_error(std::string(kInvalid));
        port = port * 10 + static_cast<uint32_t>(c - '0');
        // Testing after each digit keeps the sum far from overflowing, however long the text is.
        if (port > 65535) return make_error(std::string(kInvalid));
      }
      if (host_text.empty()) return make_error(std::string(kInvalid));
      if (default_port(url.scheme) != port) url.port = static_cast<uint16_t>(port);
    }
  }
  if (host_text.empty()) {
    if (special && url.scheme != "file") return make_error(std::string(kInvalid));
    if (!url.username.empty() || !url.password.empty() || url.port) {
      return make_error(std::string(kInvalid));
    }
    url.host_kind = HostKind::Empty;
  } else {
    ORV_ASSIGN(auto host, parse_host(host_text, special));
    url.host_kind = host.first;
    url.host = std::move(host.second);
  }
  size_t path_end = find_path_end(rest);
  std::vector<std::string> segments;
  if (path_end > 0) {
    std::string_view path = rest.substr(0, path_end);
    path.remove_prefix(1);  // the separator that ended the authority
    parse_path_into(segments, path, special);
  } else if (special) {
    segments.emplace_back();
  }
  url.path = join_path(segments);
  parse_query_fragment(url, rest.substr(path_end));
  return {};
}

Result<WebUrl> parse_relative(std::string_view rest, const WebUrl& base) {
  WebUrl url;
  url.scheme = base.scheme;
  const bool special = url.special();
  auto is_slash = [&](char c) { return c == '/' || (special && c == '\\'); };
  if (base.opaque_path) {
    // An opaque path has no segments to resolve against, so only a new fragment can be applied to
    // such a base.
    if (rest.empty() || rest.front() != '#') return make_error(std::string(kInvalid));
    url = base;
    url.fragment.reset();
    parse_query_fragment(url, rest);
    return url;
  }
  // Two slashes name a new authority: only the scheme is taken from the base, not its credentials,
  // host or port.
  if (rest.size() >= 2 && is_slash(rest[0]) && is_slash(rest[1])) {
    size_t skip = 2;
    while (special && skip < rest.size() && is_slash(rest[skip])) ++skip;
    ORV_TRY(parse_authority_and_rest(url, rest.substr(skip)));
    return url;
  }
  url.username = base.username;
  url.password = base.password;
  url.host_kind = base.host_kind;
  url.host = base.host;
  url.port = base.port;
  size_t path_end = find_path_end(rest);
  // With no path in the reference, the base path stays. The base query stays too, unless the
  // reference brings its own '?'; the base fragment is dropped in either case.
  if (path_end == 0) {
    url.path = base.path;
    if (rest.empty()) {
      url.query = base.query;
    } else if (rest.front() == '#') {
      url.query = base.query;
    }
    parse_query_fragment(url, rest);
    return url;
  }
  std::vector<std::string> segments;
  std::string_view path = rest.substr(0, path_end);
  if (is_slash(path.front())) {
    path.remove_prefix(1);
  } else {
    segments = path_segments(base);
    // The last segment is the base's file name and gives way to the reference: `c` against `/a/b`
    // gives `/a/c`, and against `/a/` it also gives `/a/c`.
    if (!segments.empty()) segments.pop_back();
  }
  parse_path_into(segments, path, special);
  url.path = join_path(segments);
  parse_query_fragment(url, rest.substr(path_end));
  return url;
}

}  // namespace

bool WebUrl::special() const { return is_special_scheme(scheme); }

std::optional<uint16_t> WebUrl::effective_port() const {
  if (port) return port;
  return default_port(scheme);
}

std::string WebUrl::href() const {
  std::string out = scheme + ":";
  if (host_kind != HostKind::None) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += host;
    if (port) out += ":" + std::to_string(*port);
  } else if (!opaque_path && path.size() > 1 && path[0] == '/' && path[1] == '/') {
    // Without a host, a path starting with `//` would be read back as an authority. The `/.` in
    // front prevents that and disappears again when dots are resolved.
    out += "/.";
  }
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

Result<std::optional<uint32_t>> parse_ipv4_host(std::string_view host) {
  if (!ends_in_number(host)) return std::optional<uint32_t>();
  std::vector<std::string_view> parts = split(host, '.');
  // One trailing dot is allowed, so `127.0.0.1.` is read as the same address.
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return make_error(std::string(kInvalid));
  std::vector<uint64_t> numbers;
  for (std::string_view part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return make_error(std::string(kInvalid));
    numbers.push_back(*n);
  }
  // Every part except the last stands for exactly one byte.
  for (size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return make_error(std::string(kInvalid));
  }
  // The last part fills all the bytes the others leave: below 256 with four parts, below 2^24 with
  // two, below 2^32 when it stands alone.
  const uint64_t limit = 1ull << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return make_error(std::string(kInvalid));
  uint64_t address = numbers.back();
  for (size_t i = 0; i + 1 < numbers.size(); ++i) {
    // For `0x7f.1` the sum starts at 1 and adds 127 << 24, which is 127.0.0.1.
    address += numbers[i] << (8 * (3 - i));
  }
  return std::optional<uint32_t>(static_cast<uint32_t>(address));
}

std::optional<std::array<uint8_t, 16>> parse_ipv6_literal(std::string_view text) {
  if (text.empty() || text.size() > 64) return std::nullopt;
  // inet_pton reads the same grammar a browser does for the bracketed form: hex pieces,
  // one "::" and an optional dotted IPv4 tail.
  std::string copy(text);
  std::array<uint8_t, 16> bytes{};
  if (inet_pton(AF_INET6, copy.c_str(), bytes.data()) != 1) return std::nullopt;
  return bytes;
}

std::string serialize_ipv6(const std::array<uint8_t, 16>& bytes) {
  uint16_t pieces[8];
  for (int i = 0; i < 8; ++i) pieces[i] = static_cast<uint16_t>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
  // The first longest run of two or more zero pieces is compressed.
  int best = -1;
  // Starting at 1 leaves a single zero piece written out, and the strict comparison below lets the
  // first of two equal runs win.
  int best_len = 1;
  for (int i = 0; i < 8;) {
    if (pieces[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && pieces[j] == 0) ++j;
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  std::string out;
  char buf[8];
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      // In the middle, the piece before the run has already written one ':', so one more completes
      // the `::`. At the start both are needed.
      out += (i == 0) ? "::" : ":";
      // The loop's own ++i supplies the last step past the run.
      i += best_len - 1;
      continue;
    }
    std::snprintf(buf, sizeof buf, "%x", pieces[i]);
    out += buf;
    if (i < 7) out += ":";
  }
  return out;
}

Result<WebUrl> parse_web_url(std::string_view raw, const WebUrl* base) {
  // Leading and trailing C0 controls and spaces go; tabs and line breaks go everywhere.
  while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
  while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
  std::string cleaned;
  cleaned.reserve(raw.size());
  for (char c : raw) {
    // This happens before the scheme is looked for, so a line break inside `java script`-like text
    // cannot hide a scheme: the pieces are joined first.
    if (c != '\t' && c != '\n' && c != '\r') cleaned.push_back(c);
  }
  std::string_view input(cleaned);

  size_t colon = std::string_view::npos;
  if (!input.empty() && is_alpha(input[0])) {
    size_t i = 1;
    while (i < input.size() &&
           (is_alpha(input[i]) || is_digit(input[i]) || input[i] == '+' || input[i] == '-' ||
            input[i] == '.')) {
      ++i;
    }
    if (i < input.size() && input[i] == ':') colon = i;
  }
  // No scheme was found, so the text is a relative reference and means nothing without a base.
  if (colon == std::string_view::npos) {
    if (base == nullptr) return make_error(std::string(kInvalid));
    return parse_relative(input, *base);
  }
  WebUrl url;
  for (char c : input.substr(0, colon)) url.scheme.push_back(lower(c));
  std::string_view rest = input.substr(colon + 1);
  if (url.special()) {
    auto is_slash = [](char c) { return c == '/' || c == '\\'; };
    // `http:page` against an http base is read as the relative reference `page`; with no base or
    // another scheme, `page` becomes the host.
    if (base != nullptr && base->scheme == url.scheme && (rest.empty() || !is_slash(rest[0]))) {
      return parse_relative(rest, *base);
    }
    if (url.scheme == "file") {
      // Never fetched or opened here; only its scheme is judged.
      url.host_kind = HostKind::Empty;
      url.path = "/";
      if (rest.size() >= 2 && is_slash(rest[0]) && is_slash(rest[1])) rest.remove_prefix(2);
      size_t path_end = find_path_end(rest);
      std::vector<std::string> segments;
      std::string_view path = rest.substr(0, path_end);
      if (!path.empty() && is_slash(path[0])) path.remove_prefix(1);
      parse_path_into(segments, path, true);
      if (!segments.empty() && is_windows_drive_letter(segments.front())) {
        segments.front()[1] = ':';
      }
      url.path = join_path(segments);
      parse_query_fragment(url, rest.substr(path_end));
      return url;
    }
    while (!rest.empty() && is_slash(rest.front())) rest.remove_prefix(1);
    ORV_TRY(parse_authority_and_rest(url, rest));
    return url;
  }
  if (rest.size() >= 2 && rest[0] == '/' && rest[1] == '/') {
    ORV_TRY(parse_authority_and_rest(url, rest.substr(2)));
    return url;
  }
  size_t path_end = find_path_end(rest);
  if (!rest.empty() && rest.front() == '/') {
    std::vector<std::string> segments;
    parse_path_into(segments, rest.substr(1, path_end - 1), false);
    url.path = join_path(segments);
  } else {
    // Addresses such as `mailto:` have no hierarchy: dots and slashes stay as written and only the
    // C0 set is escaped.
    url.opaque_path = true;
    percent_encode(url.path, rest.substr(0, path_end), EncodeSet::C0);
  }
  parse_query_fragment(url, rest.substr(path_end));
  return url;
}

}  // namespace orvelle::platform
