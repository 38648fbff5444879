/*
 * Sends one operation from the helper to the application over loopback HTTP and turns the reply
 * into a JSON result or an error. forward_to_app_bridge checks the connection, builds a nonce and
 * a body, signs both and posts them with a curl handle made for that call. The curl callbacks
 * gather the signature header and the body in one Exchange on the stack, and the reply is parsed
 * only after its signature matches. Calls share no mutable state here.
 */
#include "mcp/stdio/bridge_client.h"

#include <curl/curl.h>

#include <ctime>
#include <memory>
#include <optional>

#include "base/json_text.h"
#include "mcp/bridge/signing.h"
#include "mcp/policy/credentials.h"
#include "platform/web_url.h"
#include "records/json_read.h"

namespace orvelle::mcp {

namespace {

using nlohmann::json;

constexpr std::string_view kInvalidConnectionFile =
    "Invalid MCP connection file. Copy a new configuration from Orvelle Settings → Integrations.";
constexpr std::string_view kAccessOff =
    "MCP access is disabled. Enable it in Orvelle Settings → Integrations.";
constexpr std::string_view kEnableAccess = "Enable MCP access in Orvelle Settings → Integrations.";
constexpr std::string_view kInvalidLocalConnection = "Invalid local connection.";
constexpr std::string_view kNotLocalEndpoint =
    "MCP connections must use the local Orvelle endpoint.";
constexpr std::string_view kInvalidArguments = "Invalid MCP arguments.";
constexpr std::string_view kRequestTooLarge = "MCP request is too large.";
constexpr std::string_view kClientFailed = "Could not initialize the local connection.";
constexpr std::string_view kResponseTooLarge = "MCP response is too large.";
constexpr std::string_view kInterrupted = "The local connection was interrupted.";
constexpr std::string_view kInvalidResponse = "Invalid local response.";
constexpr std::string_view kOperationFailed = "MCP operation failed.";
constexpr std::string_view kSignatureHeader = "x-orvelle-signature:";

Error fail(std::string_view message) {
  return make_error(std::string(message));
}

bool is_lower_hex(std::string_view text) {
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// The id travels in the Authorization header: only the form the application writes may pass.
bool connection_usable(const records::Connection& c) {
  // The secret is checked for length alone, since it goes to the signing functions and not into a
  // header, while the id must also be lowercase hexadecimal.
  return c.version == 1 && c.mode != records::Access::Off && c.secret.size() == 64 &&
         c.id.size() == 32 && is_lower_hex(c.id);
}

// A header line is sent only when no byte of its value could end or bend it.
bool header_value_clean(std::string_view value) {
  for (char c : value) {
    // Where char is signed, a byte of 0x80 or more would be negative and fail the test for control
    // bytes without this cast.
    auto b = static_cast<unsigned char>(c);
    if ((b < 0x20 && b != '\t') || b == 0x7f) return false;
  }
  return true;
}

// Trims the blanks and line ending around a header value, so " abc\r\n" gives "abc". A value with
// a byte outside printable ASCII, tab excepted, becomes empty and is then verified just as a
// missing header is.
std::string signature_text(std::string_view raw) {
  while (!raw.empty() &&
         (raw.back() == '\n' || raw.back() == '\r' || raw.back() == ' ' || raw.back() == '\t')) {
    raw.remove_suffix(1);
  }
  while (!raw.empty() && (raw.front() == ' ' || raw.front() == '\t')) raw.remove_prefix(1);
  for (char c : raw) {
    auto b = static_cast<unsigned char>(c);
    if (b != '\t' && (b < 0x20 || b > 0x7e)) return {};
  }
  return std::string(raw);
}

// What the two callbacks gather during one transfer. headers_done tells a failure before the reply
// head from a later one, and too_large records that on_body stopped the transfer itself.
struct Exchange {
  bool headers_done = false;
  bool too_large = false;
  std::optional<std::string> signature;
  std::string body;
};

// curl passes one header line per call, with its line ending but no terminating null, so the
// length must come from size * count. Returning anything but n would abort the transfer.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    // A new status line (after an interim answer) starts the head afresh.
    exchange->signature.reset();
    exchange->headers_done = false;
  } else if (line == "\r\n" || line == "\n") {
    exchange->headers_done = true;
  } else if (line.size() >= kSignatureHeader.size()) {
    bool match = true;
    // Header names are case-insensitive, so A to Z are lowered before the comparison with the
    // lowercase constant.
    for (size_t i = 0; i < kSignatureHeader.size(); ++i) {
      char c = line[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != kSignatureHeader[i]) {
        match = false;
        break;
      }
    }
    // The first signature header of a head wins and a repeated one is ignored.
    if (match && !exchange->signature) {
      exchange->signature = signature_text(line.substr(kSignatureHeader.size()));
    }
  }
  return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  const size_t n = size * count;
  exchange->headers_done = true;
  // A body of exactly the limit passes. A chunk that would exceed it is not stored, and returning
  // 0 makes curl end the transfer with a write error.
  if (exchange->body.size() + n > kBridgeBodyLimit) {
    exchange->too_large = true;
    return 0;
  }
  exchange->body.append(data, n);
  return n;
}

// The pointer type picks the overload, so one deleter serves both the handle and the header list.
struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}  // namespace

namespace detail {

Result<uint16_t> local_endpoint_port(std::string_view endpoint) {
  Result<platform::WebUrl> url = platform::parse_web_url(endpoint);
  if (!url.ok()) return fail(kInvalidLocalConnection);
  const platform::WebUrl& u = *url;
  // The host must be the literal IPv4 loopback, so the name localhost is refused, and the parsed
  // URL must still carry a port.
  if (u.scheme != "http" || u.host_kind != platform::HostKind::Ipv4 || u.host != "127.0.0.1" ||
      !u.port || u.path != "/v1/mcp" || u.query || u.fragment || !u.username.empty() ||
      !u.password.empty()) {
    return fail(kNotLocalEndpoint);
  }
  return *u.port;
}

}  // namespace detail

Result<records::Connection> load_connection_file(const std::filesystem::path& path) {
  Result<std::string> text = read_limited_file(path, kConnectionFileLimit);
  if (!text.ok()) return text.take_error();
  Result<records::Connection> connection = records::from_text<records::Connection>(*text);
  // The parser's error is replaced by one that tells the user what to do, while a read error above
  // is passed on unchanged.
  if (!connection.ok()) return fail(kInvalidConnectionFile);
  if (connection->mode == records::Access::Off) return fail(kAccessOff);
  return connection;
}

Result<json> forward_to_app_bridge(const records::Connection& connection, std::string_view action,
                                   const json& args) {
  if (!connection_usable(connection)) return fail(kEnableAccess);
  Result<uint16_t> port = detail::local_endpoint_port(connection.endpoint);
  if (!port.ok()) return port.take_error();

  // The nonce is made from the grant id, the Unix time in seconds and a fresh random id. It enters
  // both the request signature and the check of the response, which ties the answer to this
  // request.
  const std::string nonce = mcp_request_nonce(
      connection.id, std::to_string(static_cast<long long>(std::time(nullptr))), new_hex_uuid());

  // The signature covers these exact bytes, so the body must not change or be serialized again
  // between signing and sending.
  std::string body;
  try {
    body = base::json_text(json{{"action", action}, {"args", args}});
  } catch (const std::exception&) {
    return fail(kInvalidArguments);
  }
  if (body.size() > kBridgeBodyLimit) return fail(kRequestTooLarge);

  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return fail(kClientFailed);
  const std::string signature = mcp_sign_message(connection.secret, "request", nonce, body);
  const std::string authorization = "Orvelle " + nonce + ":" + signature;
  if (!header_value_clean(authorization)) return fail(kAppNotRunning);

  curl_slist* raw = nullptr;
  // A name with nothing after the colon removes a header curl would add itself. Without the Expect
  // line, curl could wait for an interim answer before sending a large body.
  for (const std::string& line :
       {std::string("Content-Type: application/json"), "Authorization: " + authorization,
        std::string("Accept:"), std::string("Expect:")}) {
    // curl copies the string, so the temporaries of the loop may go. On failure the old list is
    // untouched and has to be freed by hand, as no owner holds it yet.
    curl_slist* next = curl_slist_append(raw, line.c_str());
    if (next == nullptr) {
      curl_slist_free_all(raw);
      return fail(kClientFailed);
    }
    raw = next;
  }
  std::unique_ptr<curl_slist, CurlDeleter> headers(raw);

  // The URL is rebuilt from what was checked, so nothing the file holds beyond the port is used.
  const std::string url = "http://127.0.0.1:" + std::to_string(*port) + "/v1/mcp";
  Exchange exchange;
  CURL* h = curl.get();
  // The chain stops at the first option that fails, so nothing is sent with a partial setup. The
  // empty proxy overrides proxy variables of the environment, and NOSIGNAL keeps timeouts from
  // using signals in a multithreaded process. curl does not copy the POSTFIELDS bytes, so body
  // must live until the transfer ends.
  bool configured = curl_easy_setopt(h, CURLOPT_URL, url.c_str()) == CURLE_OK &&
                    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http") == CURLE_OK &&
                    curl_easy_setopt(h, CURLOPT_PROXY, "") == CURLE_OK &&
                    curl_easy_setopt(h, CURLOPT_NOPROXY, "*") == CURLE_OK &&
                    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
                    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, kBridgeTimeoutMs) == CURLE_OK &&
                    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
                    curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L) == CURLE_OK &&
                    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK &&
                    curl_easy_setopt(h, CURLOPT_POST, 1L) == CURLE_OK &&
                    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data()) == CURLE_OK &&
                    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                                     static_cast<curl_off_t>(body.size())) == CURLE_OK &&
                    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header) == CURLE_OK &&
                    curl_easy_setopt(h, CURLOPT_HEADERDATA, &exchange) == CURLE_OK &&
                    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body) == CURLE_OK &&
                    curl_easy_setopt(h, CURLOPT_WRITEDATA, &exchange) == CURLE_OK;
  if (!configured) return fail(kClientFailed);

  const CURLcode done = curl_easy_perform(h);
  // Tested before the result code, because the stop in on_body also shows up as a curl error and
  // would read as an interrupted connection.
  if (exchange.too_large) return fail(kResponseTooLarge);
  // Without a complete reply head the application counts as not running, which includes a timeout
  // while waiting for it.
  if (done != CURLE_OK) return fail(exchange.headers_done ? kInterrupted : kAppNotRunning);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);

  // The status is part of the signed text, so a changed status fails like a changed body. Nothing
  // from the body is used before this passes, error messages included.
  if (!mcp_verify_signature(connection.secret, "response:" + std::to_string(status), nonce,
                            exchange.body, exchange.signature.value_or(""))) {
    return fail(kAnswerNotSigned);
  }
  json answer = json::parse(exchange.body, nullptr, false);
  if (answer.is_discarded()) return fail(kInvalidResponse);
  if (answer.is_object()) {
    auto ok = answer.find("ok");
    // Only a boolean true is success: {"ok":true} answers null, {"ok":false,"error":"x"} fails
    // with "x", and {"ok":1} fails with the general message. The HTTP status does not decide the
    // outcome.
    if (ok != answer.end() && ok->is_boolean() && ok->get<bool>()) {
      auto result = answer.find("result");
      return result == answer.end() ? json(nullptr) : std::move(*result);
    }
    auto error = answer.find("error");
    if (error != answer.end() && error->is_string()) return fail(error->get<std::string>());
  }
  return fail(kOperationFailed);
}

}  // namespace orvelle::mcp
