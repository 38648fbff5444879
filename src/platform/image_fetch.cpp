/*
 * Fetches one image over HTTP or HTTPS with libcurl, following redirects by hand so that each
 * target passes the same URL and address rules as the first. For each hop fetch_remote_image
 * resolves the host, refuses it if one address is not public, pins the connection to those
 * addresses and runs the transfer. A Hop collects the answer through curl's callbacks and can stop
 * it early by setting a refusal, which is read before curl's own result code. Body bytes are
 * reserved in a ByteBudget as they arrive; failures return them, while success hands the
 * reservation on with the body. FetchPool, independent of the fetch code, runs queued jobs on a
 * fixed set of threads.
 */
#include "platform/image_fetch.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "base/utf8.h"

namespace orvelle::platform {

namespace {

ImageFetchResult fail(int status, std::string message) {
  return ImageFetchResult{std::nullopt, ImageFailure{status, std::move(message)}};
}

// Reads four bytes in network order. The tests cover whole first-byte blocks first, then ranges
// that need the second or third byte: 172.20.x.x is refused because 20 lies in 16 to 31, while
// 172.32.x.x passes. is_public_address also calls this on IPv4 addresses embedded in IPv6 ones, so
// it takes a bare pointer and needs four readable bytes.
bool ipv4_public(const uint8_t* b) {
  const uint8_t a = b[0];
  if (a == 0 || a == 10 || a == 127 || a >= 224) return false;
  if (a == 100 && b[1] >= 64 && b[1] <= 127) return false;
  if (a == 169 && b[1] == 254) return false;
  if (a == 172 && b[1] >= 16 && b[1] <= 31) return false;
  if (a == 192 && b[1] == 0 && (b[2] == 0 || b[2] == 2)) return false;
  if (a == 192 && b[1] == 168) return false;
  if (a == 198 && (b[1] == 18 || b[1] == 19)) return false;
  if (a == 198 && b[1] == 51 && b[2] == 100) return false;
  if (a == 203 && b[1] == 0 && b[2] == 113) return false;
  return true;
}

// Hosts are compared without brackets and trailing dots, in lower case.
std::string normalise_host(std::string host) {
  while (!host.empty() && host.front() == '[') host.erase(host.begin());
  while (!host.empty() && host.back() == ']') host.pop_back();
  while (!host.empty() && host.back() == '.') host.pop_back();
  // Only ASCII letters are folded, so the result does not depend on the process locale and other
  // bytes stay as they are.
  std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  return host;
}

// Gives an address only when the host is itself an IP literal, and nullopt for a name, which can
// be judged only once it is resolved. The host must already be normalised, as inet_pton accepts no
// brackets. s_addr is in network order, hence ntohl before v4(), which takes the most significant
// byte first.
std::optional<IpAddress> literal_address(const std::string& host) {
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return IpAddress::v4(ntohl(v4.s_addr));
  if (auto v6 = parse_ipv6_literal(host)) {
    IpAddress address;
    address.v6 = true;
    address.bytes = *v6;
    return address;
  }
  return std::nullopt;
}

// Accepts tab and printable ASCII, so a value holding control characters or bytes above 0x7e is
// rejected whole. The caller must trim first, since the CR LF that ends a header line would fail
// the test. An empty value passes.
bool header_text_ok(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    auto b = static_cast<unsigned char>(c);
    return b == '\t' || (b >= 0x20 && b < 0x7f);
  });
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Fallback for answers whose status line carries no reason text, as in HTTP/2. A status not listed
// gives an empty string, and the error message then ends with the number.
std::string reason_for(long status) {
  switch (status) {
    case 204: return "No Content";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 410: return "Gone";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "";
  }
}

// What one hop saw, gathered by curl's callbacks.
struct Hop {
  // Not owned, and may be null, in which case the body is not counted against a budget.
  ByteBudget* budget = nullptr;
  long status = 0;
  std::string reason;
  // An empty string means the header was present but held unacceptable text; the redirect code
  // treats that like a missing header.
  std::optional<std::string> location;
  std::optional<std::string> content_type;
  std::optional<uint64_t> content_length;
  bool headers_done = false;
  std::optional<ImageFailure> refused;  // set by a callback that stopped the transfer
  std::string body;
  // Bytes this hop has taken from the budget. There is no destructor to return them, so each path
  // out of a finished transfer must either call give_back or pass the count on.
  uint64_t reserved = 0;

  // Just the statuses whose Location is followed. 304 is not among them and ends as a server error
  // like other statuses outside 200 to 299.
  bool is_redirect() const {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
  }

  // Decided once the headers are in: an oversized or non-image answer stops before its body.
  bool judge_headers() {
    headers_done = true;
    // Redirects and error statuses are let through so that the transfer finishes and
    // fetch_remote_image can act on the status; on_body discards their bodies.
    if (is_redirect() || status < 200 || status > 299) return true;
    if (content_length && *content_length > kMaxImageBytes) {
      refused = ImageFailure{403, "Image exceeds the 20 MiB limit"};
      return false;
    }
    // A missing or unacceptable type becomes empty and fails the prefix test. Lower case is
    // applied to a copy, so "Image/PNG" passes while content_type keeps the server's spelling.
    std::string type = content_type.value_or("");
    std::transform(type.begin(), type.end(), type.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (type.rfind("image/", 0) != 0) {
      refused = ImageFailure{403, "Remote resource is not an image"};
      return false;
    }
    return true;
  }

  // curl calls this once per header line, with the line end included and no terminating zero.
  // Returning the full length continues; returning 0 makes curl abort the transfer, and the reason
  // is then in refused.
  static size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* hop = static_cast<Hop*>(user);
    std::string_view line(data, size * count);
    if (line.rfind("HTTP/", 0) == 0) {
      // A new status line (after an interim answer): forget what came before.
      Hop fresh;
      // The budget must survive the reset, because on_body skips the accounting when it is null.
      fresh.budget = hop->budget;
      *hop = std::move(fresh);
      size_t sp = line.find(' ');
      if (sp != std::string_view::npos) {
        // For "HTTP/1.1 404 Not Found", after starts at "404": its first three characters give the
        // status and the text from index 4 gives the reason. An HTTP/2 line has nothing there but
        // the line end, which trims to an empty reason.
        std::string_view after = line.substr(sp + 1);
        hop->status = std::strtol(std::string(after.substr(0, 3)).c_str(), nullptr, 10);
        if (after.size() > 4) hop->reason = std::string(trim(after.substr(4)));
      }
      return line.size();
    }
    if (trim(line).empty()) {
      // The blank line after an interim 1xx answer ends only that block; the final status line is
      // still to come, so nothing is judged yet.
      if (hop->status >= 100 && hop->status < 200) return line.size();
      return hop->judge_headers() ? line.size() : 0;
    }
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return line.size();
    std::string_view name = line.substr(0, colon);
    std::string_view value = trim(line.substr(colon + 1));
    if (iequals(name, "location")) {
      hop->location = header_text_ok(value) ? std::optional<std::string>(std::string(value))
                                            : std::optional<std::string>(std::string());
    } else if (iequals(name, "content-type")) {
      hop->content_type = header_text_ok(value) ? std::string(value) : std::string();
    } else if (iequals(name, "content-length")) {
      std::string digits(value);
      if (!digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos) {
        // Nineteen digits always fit in 64 bits, but twenty may not, and stoull would throw inside
        // a C callback. Longer values become UINT64_MAX, which is above the size limit and is
        // refused in judge_headers.
        hop->content_length = digits.size() > 19 ? UINT64_MAX : std::stoull(digits);
      }
    }
    return line.size();
  }

  static size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* hop = static_cast<Hop*>(user);
    const size_t n = size * count;
    if (hop->is_redirect() || hop->status < 200 || hop->status > 299) return n;  // discarded
    // Content-Length may be absent or untrue, so the bytes that really arrive are counted too. A
    // body of exactly kMaxImageBytes is accepted.
    if (hop->body.size() + n > kMaxImageBytes) {
      hop->refused = ImageFailure{403, "Image exceeds the 20 MiB limit"};
      return 0;
    }
    if (hop->budget != nullptr) {
      // Reserving comes before appending, so the budget already covers the bytes when the string
      // grows. A refused chunk reserves nothing; earlier chunks stay in reserved until give_back.
      if (!hop->budget->reserve(n)) {
        hop->refused = ImageFailure{502, "Image request failed: too many image bytes in flight"};
        return 0;
      }
      hop->reserved += n;
    }
    hop->body.append(data, n);
    return n;
  }

  // Returns what this hop has reserved and zeroes the count, so a second call releases nothing.
  void give_back() {
    if (budget != nullptr && reserved > 0) budget->release(reserved);
    reserved = 0;
  }
};

// Owns the handle and both lists. curl does not copy the lists given as options, so they have to
// live as long as the handle uses them and are freed after it. Freeing a null list does nothing.
struct CurlHandle {
  CURL* handle = curl_easy_init();
  curl_slist* resolve = nullptr;
  curl_slist* connect_to = nullptr;
  ~CurlHandle() {
    if (handle != nullptr) curl_easy_cleanup(handle);
    curl_slist_free_all(resolve);
    curl_slist_free_all(connect_to);
  }
};

// Fetches may start on several threads at once; call_once makes the others wait until the global
// set-up has finished.
void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// IPv6 needs brackets in curl's host:port:address entries, where a bare colon separates fields.
std::string bracket(const IpAddress& a) { return a.v6 ? "[" + a.to_string() + "]" : a.to_string(); }

}  // namespace

// Takes the address in host order: 0x7f000001 becomes bytes 127, 0, 0, 1. The remaining twelve
// bytes stay zero, which lets resolve compare whole arrays.
IpAddress IpAddress::v4(uint32_t address) {
  IpAddress a;
  a.bytes[0] = static_cast<uint8_t>(address >> 24);
  a.bytes[1] = static_cast<uint8_t>(address >> 16);
  a.bytes[2] = static_cast<uint8_t>(address >> 8);
  a.bytes[3] = static_cast<uint8_t>(address);
  return a;
}

std::string IpAddress::to_string() const {
  if (v6) return serialize_ipv6(bytes);
  return std::to_string(bytes[0]) + "." + std::to_string(bytes[1]) + "." +
         std::to_string(bytes[2]) + "." + std::to_string(bytes[3]);
}

bool is_public_address(const IpAddress& address) {
  const uint8_t* b = address.bytes.data();
  if (!address.v6) return ipv4_public(b);
  // The mask keeps the top three bits, so first bytes 0x20 to 0x3f pass. Loopback and IPv4-mapped
  // addresses start with 0x00, unique local ones with 0xfc or 0xfd and link-local ones with 0xfe,
  // so this one test refuses them.
  if ((b[0] & 0xe0) != 0x20) return false;  // outside 2000::/3
  if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x0d && b[3] == 0xb8) return false;
  // 6to4 carries an IPv4 address in bytes 2 to 5; a private one reaches a private machine
  // through any relay.
  if (b[0] == 0x20 && b[1] == 0x02) return ipv4_public(b + 2);
  // Teredo carries the server's address and the client's, the latter inverted.
  if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0 && b[3] == 0) {
    uint8_t client[4];
    // Inverting restores the client's address: a stored first byte of 0xf5 becomes 0x0a, a
    // 10.x.x.x machine, and is refused.
    for (int i = 0; i < 4; ++i) client[i] = static_cast<uint8_t>(~b[12 + i]);
    return ipv4_public(b + 4) && ipv4_public(client);
  }
  return true;
}

// Asks the system resolver for both families and keeps its order, which matters because the first
// address is the one used when the port is remapped. Families other than IPv4 and IPv6 are
// skipped, so a success can still be an empty list, and the caller has to check for that.
Result<std::vector<IpAddress>> ImageNetwork::resolve(const std::string& host, uint16_t port) const {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type getaddrinfo may return each address once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  if (rc != 0) return make_error(gai_strerror(rc));
  std::vector<IpAddress> out;
  for (addrinfo* it = found; it != nullptr; it = it->ai_next) {
    IpAddress a;
    if (it->ai_family == AF_INET) {
      const auto* sin = reinterpret_cast<const sockaddr_in*>(it->ai_addr);
      a = IpAddress::v4(ntohl(sin->sin_addr.s_addr));
    } else if (it->ai_family == AF_INET6) {
      const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(it->ai_addr);
      a.v6 = true;
      std::memcpy(a.bytes.data(), &sin6->sin6_addr, 16);
    } else {
      continue;
    }
    bool seen = std::any_of(out.begin(), out.end(), [&](const IpAddress& o) {
      return o.v6 == a.v6 && o.bytes == a.bytes;
    });
    if (!seen) out.push_back(a);
  }
  freeaddrinfo(found);
  return out;
}

const ImageNetwork& ImageNetwork::system() {
  static const ImageNetwork network;
  return network;
}

// All or nothing: with a limit of 100 and 60 in use, 40 more succeed and 41 fail without changing
// the count. Test and addition share one lock, so two threads cannot both take the last bytes.
bool ByteBudget::reserve(uint64_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (used_ + bytes > limit_) return false;
  used_ += bytes;
  return true;
}

void ByteBudget::release(uint64_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Clamped so that releasing more than is in use gives zero rather than wrapping the unsigned
  // count.
  used_ -= std::min(used_, bytes);
}

uint64_t ByteBudget::in_use() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return used_;
}

// Judges a URL without any network traffic; nullopt means accepted. Status 400 marks a URL of the
// wrong form and 403 one that policy forbids. A host name that passes is still unproven, since its
// addresses are checked only after resolution in fetch_remote_image.
std::optional<ImageFailure> check_image_url(const WebUrl& url, const ImageNetwork& network) {
  if (url.scheme != "http" && url.scheme != "https") {
    return ImageFailure{400, "Only HTTP and HTTPS images are supported"};
  }
  if (!url.username.empty() || !url.password.empty()) {
    return ImageFailure{400, "Image URLs must not contain credentials"};
  }
  // A default port written out is dropped by the parser, so any port left is another one.
  if (url.port) return ImageFailure{403, "Non-standard image URL port"};
  if (url.host_kind == HostKind::None || url.host_kind == HostKind::Empty || url.host.empty()) {
    return ImageFailure{400, "Image URL has no host"};
  }
  // Tested on the host as parsed, because normalise_host strips trailing dots and would hide it.
  if (url.host.back() == '.') return ImageFailure{400, "Image URL host must not have a trailing dot"};
  const std::string host = normalise_host(url.host);
  if (host == "localhost" ||
      (host.size() > 10 && host.compare(host.size() - 10, 10, ".localhost") == 0)) {
    return ImageFailure{403, "Local image hosts are not allowed"};
  }
  if (auto literal = literal_address(host); literal && !network.is_public(*literal)) {
    return ImageFailure{403, "Private image addresses are not allowed"};
  }
  return std::nullopt;
}

// Success is an empty FetchedImage, so callers test whether image is set. `parsed` is written only
// then and keeps its former value on refusal.
ImageFetchResult check_image_url_text(std::string_view text, WebUrl* parsed,
                                      const ImageNetwork& network) {
  Result<WebUrl> url = parse_web_url(text);
  if (!url.ok()) return fail(400, "Invalid image URL");
  if (auto refused = check_image_url(*url, network)) return ImageFetchResult{std::nullopt, *refused};
  *parsed = std::move(*url);
  return ImageFetchResult{FetchedImage{}, {}};
}

std::string image_url_from_request_path(std::string_view path) {
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string bytes;
  bytes.reserve(path.size());
  for (size_t i = 0; i < path.size(); ++i) {
    // Both digits must lie inside the path; otherwise the '%' is copied as it stands. "%3A" gives
    // 3 × 16 + 10 = 58, a colon. Decoding is a single pass, so "%253A" becomes "%3A" and no
    // further.
    if (path[i] == '%' && i + 2 < path.size() && hex(path[i + 1]) >= 0 && hex(path[i + 2]) >= 0) {
      bytes.push_back(static_cast<char>(hex(path[i + 1]) * 16 + hex(path[i + 2])));
      i += 2;
    } else {
      bytes.push_back(path[i]);
    }
  }
  // Repaired after decoding, since escapes can produce bytes that are not valid UTF-8.
  return base::to_valid_utf8_lossy(bytes);
}

// Blocks the calling thread until the image or a failure is there. On success the caller takes
// over image.reserved bytes of the budget and has to release them once the body is gone; on
// failure nothing stays reserved. `budget` may be null.
ImageFetchResult fetch_remote_image(std::string_view text, const ImageNetwork& network,
                                    ByteBudget* budget) {
  WebUrl current;
  if (ImageFetchResult checked = check_image_url_text(text, &current, network); !checked.image) {
    return checked;
  }
  init_curl_once();
  for (int hop_index = 0;; ++hop_index) {
    // Indexes 0 to 5 send requests, so five redirects can be followed and a sixth ends here.
    if (hop_index >= kMaxImageHops) return fail(502, "Image redirected too many times");
    if (current.host.empty()) return fail(400, "Image URL has no host");
    const std::string host = normalise_host(current.host);
    std::optional<uint16_t> port = current.effective_port();
    if (!port) return fail(400, "Image URL has no port");

    Result<std::vector<IpAddress>> addresses = network.resolve(host, *port);
    if (!addresses.ok()) return fail(502, "Could not resolve image host: " + addresses.error());
    if (addresses->empty()) return fail(502, "Image host resolved to no addresses");
    // One non-public address refuses the host even when others are public, because curl may try
    // any address in the pinned list.
    for (const IpAddress& a : *addresses) {
      if (!network.is_public(a)) return fail(403, "Image host resolves to a private address");
    }

    CurlHandle curl;
    if (curl.handle == nullptr) {
      return fail(502, "Could not create image client: curl_easy_init failed");
    }
    // The connection may go only to the addresses just vetted: the URL's host is pinned to
    // them, so neither a second lookup nor a proxy can pick another.
    std::string pin = (current.host_kind == HostKind::Ipv6 ? current.host : host) + ":" +
                      std::to_string(*port) + ":";
    // Builds curl's form "host:port:first,second", with IPv6 addresses in brackets. The host and
    // port must match those of the URL, or curl ignores the entry and looks the name up itself.
    for (size_t i = 0; i < addresses->size(); ++i) {
      if (i > 0) pin += ",";
      pin += bracket((*addresses)[i]);
    }
    curl.resolve = curl_slist_append(nullptr, pin.c_str());
    const uint16_t connect_port = network.connect_port(*port);
    // Sends the connection to another port while the URL, and with it the Host header, stays
    // unchanged. The target is a vetted address rather than the name, so no further lookup is
    // needed.
    if (connect_port != *port) {
      std::string target = (current.host_kind == HostKind::Ipv6 ? current.host : host) + ":" +
                           std::to_string(*port) + ":" + bracket(addresses->front()) + ":" +
                           std::to_string(connect_port);
      curl.connect_to = curl_slist_append(nullptr, target.c_str());
    }
    Hop hop;
    hop.budget = budget;
    char error_text[CURL_ERROR_SIZE] = {0};
    const std::string href = current.href();
    CURL* h = curl.handle;
    // Redirects stay off in curl because the loop below must check each target before contacting
    // it. NOSIGNAL keeps curl's timeouts from using process-wide signals in a threaded program.
    // The timeout covers one hop, so a chain of redirects can take several times as long.
    bool setup_ok =
        curl_easy_setopt(h, CURLOPT_URL, href.c_str()) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_RESOLVE, curl.resolve) == CURLE_OK &&
        (curl.connect_to == nullptr ||
         curl_easy_setopt(h, CURLOPT_CONNECT_TO, curl.connect_to) == CURLE_OK) &&
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_NOPROXY, "*") == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS,
                         static_cast<long>(network.timeout().count())) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Hop::on_header) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_HEADERDATA, &hop) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Hop::on_body) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &hop) == CURLE_OK;
    if (!setup_ok) return fail(502, "Could not create image client: option refused");

    CURLcode rc = curl_easy_perform(h);
    // Comes before the test of rc: a callback that stops the transfer also makes curl report a
    // write error, which would hide the real reason.
    if (hop.refused) {
      hop.give_back();
      return ImageFetchResult{std::nullopt, *hop.refused};
    }
    if (rc != CURLE_OK) {
      hop.give_back();
      std::string why = error_text[0] != 0 ? error_text : curl_easy_strerror(rc);
      return fail(502, "Image request failed: " + why);
    }
    if (hop.is_redirect()) {
      hop.give_back();
      if (!hop.location || hop.location->empty()) {
        return fail(502, "Image redirect has no usable target");
      }
      // Location may be relative, so it is resolved against the URL just fetched.
      Result<WebUrl> next = parse_web_url(*hop.location, &current);
      if (!next.ok()) return fail(502, "Image redirect has no usable target");
      WebUrl checked;
      // The resolved URL is checked from its serialised text, just like a first URL, so a redirect
      // to another port, a local name or a private literal is refused before the next lookup.
      if (ImageFetchResult r = check_image_url_text(next->href(), &checked, network); !r.image) {
        return r;
      }
      current = std::move(checked);
      continue;
    }
    if (hop.status < 200 || hop.status > 299) {
      hop.give_back();
      std::string reason = hop.reason.empty() ? reason_for(hop.status) : hop.reason;
      return fail(502, "Image server returned " + std::to_string(hop.status) +
                           (reason.empty() ? "" : " " + reason));
    }
    // Covers a transfer that ended without the blank line after its headers, so the type and size
    // rules still apply.
    if (!hop.headers_done && !hop.judge_headers()) {
      hop.give_back();
      return ImageFetchResult{std::nullopt, *hop.refused};
    }
    FetchedImage image;
    image.content_type = hop.content_type.value_or("");
    image.body = std::move(hop.body);
    // No give_back here: the reservation now belongs to the returned image.
    image.reserved = hop.reserved;
    return ImageFetchResult{std::move(image), {}};
  }
}

FetchPool::FetchPool(size_t workers, size_t max_queued) : max_queued_(max_queued) {
  // Workers start at once and use the lock, the condition and the queue; threads_ is declared
  // last, so those members already exist.
  for (size_t i = 0; i < workers; ++i) threads_.emplace_back([this] { run(); });
}

// Refuses new jobs, lets the workers finish the queue and waits for them, so destruction can take
// as long as the remaining jobs.
FetchPool::~FetchPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the lock so that a worker between testing its condition and going to sleep cannot
    // miss the wake-up.
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : threads_) t.join();
}

bool FetchPool::submit(std::function<void()> job) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Counts waiting jobs only; those already running have left the queue.
    if (stopping_ || jobs_.size() >= max_queued_) return false;
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
  return true;
}

void FetchPool::run() {
  while (true) {
    std::function<void()> job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
      // Reached with an empty queue only when stopping, so jobs accepted earlier still run before
      // the thread ends.
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // Runs outside the lock so that other workers can take jobs and submit does not wait. A job
    // must not throw: an exception leaving a thread's function ends the process.
    job();
  }
}

}  // namespace orvelle::platform
