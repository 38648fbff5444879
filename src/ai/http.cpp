/*
 * Performs a blocking HTTP request with a curl easy handle and streams the answer to two
 * callbacks. http_exchange checks the URL and headers, sets up the handle and runs it; curl then
 * calls on_header and on_body, which pass on the status and body pieces and record progress in a
 * shared Exchange. That record and curl's result code decide the HttpEnd. http_exchange does not
 * consult key_may_travel_to, so a caller with a key has to ask it first.
 */
#include "ai/http.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>

#include <memory>
#include <mutex>

namespace orvelle::ai {

namespace {

// Lives on http_exchange's stack and borrows its callbacks, so it is valid only while that call
// runs.
struct Exchange {
  CURL* handle = nullptr;
  const std::function<bool(long)>* on_head = nullptr;
  const std::function<bool(std::string_view)>* on_chunk = nullptr;
  bool head = false;
  bool stopped = false;
  long status = 0;
};

// curl hands over one header line per call; the blank line marks the end of the head, when the
// response code is known.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  size_t n = size * count;
  std::string_view line(data, n);
  if (line == "\r\n" || line == "\n") {
    long status = 0;
    curl_easy_getinfo(ex->handle, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 100 && status < 200) return n;  // an interim answer; the real one follows
    ex->head = true;
    ex->status = status;
    if (!(*ex->on_head)(status)) {
      ex->stopped = true;
      // A count other than n makes curl abort the transfer.
      return 0;
    }
  }
  return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  size_t n = size * count;
  if (!(*ex->on_chunk)(std::string_view(data, n))) {
    ex->stopped = true;
    // Unlike 0, this value signals an error even for an empty piece.
    return CURL_WRITEFUNC_ERROR;
  }
  return n;
}

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct UrlParts {
  std::string scheme;
  std::string host;
};

bool parse_url(std::string_view url, UrlParts& parts) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
  if (!u) return false;
  std::string text(url);
  if (curl_url_set(u.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return false;
  char* scheme = nullptr;
  char* host = nullptr;
  bool ok = curl_url_get(u.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
            curl_url_get(u.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK;
  if (ok) {
    parts.scheme = scheme;
    parts.host = host;
  }
  // curl allocated these strings, and either may still be null here, which curl_free accepts.
  curl_free(scheme);
  curl_free(host);
  return ok;
}

}  // namespace

bool header_value_allowed(std::string_view value) {
  // Read as unsigned so that UTF-8 bytes from 0x80 up pass; as signed values they would be
  // negative and refused. A tab is refused too.
  for (unsigned char c : value) {
    if (c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

bool key_may_travel_to(std::string_view url) {
  UrlParts parts;
  if (!parse_url(url, parts)) return false;
  if (parts.scheme == "https") return true;
  if (parts.scheme != "http") return false;
  const std::string& h = parts.host;
  if (h == "localhost") return true;
  // Only an address literal: a name such as "127.0.0.1.example.org" resolves wherever its
  // owner points it.
  in_addr v4{};
  // The address is in network order, so after ntohl the top byte is its first number; the whole
  // 127 block counts as this computer.
  if (::inet_pton(AF_INET, h.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  // curl returns an IPv6 host in brackets, which inet_pton does not take: "[::1]" becomes "::1".
  if (h.size() > 2 && h.front() == '[' && h.back() == ']') {
    in6_addr v6{};
    const std::string inner = h.substr(1, h.size() - 2);
    return ::inet_pton(AF_INET6, inner.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
  }
  return false;
}

HttpOutcome http_exchange(const HttpRequest& request, const std::function<bool(long)>& on_head,
                          const std::function<bool(std::string_view)>& on_chunk) {
  global_init();
  HttpOutcome outcome;
  UrlParts parts;
  if (!parse_url(request.url, parts) || (parts.scheme != "http" && parts.scheme != "https")) {
    return outcome;
  }
  for (const auto& [name, value] : request.headers) {
    if (!header_value_allowed(name) || !header_value_allowed(value)) return outcome;
  }
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), curl_easy_cleanup);
  if (!handle) return outcome;
  CURL* h = handle.get();
  Exchange ex;
  ex.handle = h;
  ex.on_head = &on_head;
  ex.on_chunk = &on_chunk;

  curl_slist* list = nullptr;
  for (const auto& [name, value] : request.headers) {
    list = curl_slist_append(list, (name + ": " + value).c_str());
  }
  // An empty Expect keeps curl from waiting for "100 Continue" before a large body.
  list = curl_slist_append(list, "Expect:");
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(list, curl_slist_free_all);

  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect reaches on_head as a plain 3xx status; following it would send the request to a URL
  // the caller had not chosen.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, request.connect_timeout_ms);
  if (request.total_timeout_ms > 0)
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, request.total_timeout_ms);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, request.idle_timeout_s);
  if (!request.ca_file.empty()) {
    curl_easy_setopt(h, CURLOPT_CAINFO, request.ca_file.c_str());
    // Without this, a default CA directory could still be trusted beside ca_file.
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &ex);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &ex);
  if (request.method == "POST") {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // curl keeps this pointer without copying, so the body must outlive the transfer. The explicit
    // size lets it contain zero bytes.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  } else {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  }

  CURLcode code = curl_easy_perform(h);
  outcome.status = ex.status;
  // Tested first because a callback's stop also makes curl return an error code.
  if (ex.stopped) {
    outcome.end = HttpEnd::Stopped;
  } else if (code == CURLE_OK) {
    // An error status such as 404 still counts as Finished, since curl is not told to fail on it.
    outcome.end = ex.head ? HttpEnd::Finished : HttpEnd::SendFailed;
  } else {
    outcome.end = ex.head ? HttpEnd::ReadFailed : HttpEnd::SendFailed;
  }
  return outcome;
}

}  // namespace orvelle::ai
