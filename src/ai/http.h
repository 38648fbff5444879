#pragma once
// One HTTP exchange on libcurl for the AI code: no redirects, no cookies, http and https only,
// header values checked for control characters, and the body handed over as it arrives.

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvelle::ai {

struct HttpRequest {
  std::string method = "POST";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  long connect_timeout_ms = 10000;
  // Ends the exchange when no byte arrives for this long; a slow model's long answer goes on.
  long idle_timeout_s = 120;
  long total_timeout_ms = 0;  // 0: none
  // When set, the only certificate authority trusted: the tests' own, never in normal use.
  std::string ca_file;
};

enum class HttpEnd {
  Finished,    // the server ended the body
  Stopped,     // a callback asked to stop
  SendFailed,  // no response head (DNS, connection, TLS, timeout, refused header or URL)
  ReadFailed,  // the body broke off after the head
};

struct HttpOutcome {
  HttpEnd end = HttpEnd::SendFailed;
  long status = 0;
};

// `on_head` gets the final status and says whether to read the body; `on_chunk` gets each piece
// of the body and says whether to go on.
HttpOutcome http_exchange(const HttpRequest& request, const std::function<bool(long)>& on_head,
                          const std::function<bool(std::string_view)>& on_chunk);

// False for a header value with a control character (CR and LF included).
bool header_value_allowed(std::string_view value);

// True for an https URL or one that names this computer; an API key may go only there.
bool key_may_travel_to(std::string_view url);

}  // namespace orvelle::ai
