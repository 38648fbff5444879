#pragma once
// The endpoint's checks of one request, in their fixed order: target, Origin, Host, content
// type, the Authorization form, the clock window, the grant, the body, the signature, the replay
// list, the JSON, then the operation. Every outcome is an answer; the refusals before the
// signature was verified are unsigned.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "mcp/bridge/wire.h"

namespace orvelle::mcp {

struct McpShared;

inline constexpr size_t kMaxBodyBytes = 8388608;
inline constexpr size_t kReplayCapacity = 4096;
inline constexpr int64_t kClockWindowSeconds = 30;
inline constexpr int64_t kReplayLifetimeSeconds = 64;

// What the HTTP layer read of a request head. A header value is kept only when the field occurs
// once and every byte is a tab or printable ASCII; otherwise it counts as missing.
struct RequestHead {
  std::string method;
  std::string target;
  bool has_origin = false;
  std::optional<std::string> host;
  std::optional<std::string> content_type;
  std::optional<std::string> authorization;
};

// Reads the whole body (step 8): the bytes, or nothing when it is over the cap, stalls past its
// deadline or breaks off.
using BodyReader = std::function<std::optional<std::string>()>;

// Parsed "Orvelle <id>:<timestamp>:<nonce>:<signature>".
struct BridgeAuthorization {
  std::string id;
  std::string timestamp;
  std::string nonce;
  std::string signature;
};
std::optional<BridgeAuthorization> parse_bridge_authorization(std::string_view value);

// A header value as the endpoint reads it: none unless every byte is a tab or 0x20..0x7E.
std::optional<std::string> header_text(std::string_view raw);

// Runs the checks and the operation for one request.
BridgeAnswer mcp_bridge_handle_request(McpShared& shared, const std::string& expected_host,
                                       const RequestHead& head, const BodyReader& read_body);

// Whether the replay list takes `nonce` now (false: a duplicate, a full list or a poisoned lock).
bool replay_list_accepts(McpShared& shared, const std::string& nonce);

}  // namespace orvelle::mcp
