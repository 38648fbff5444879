#pragma once
// The helper's one way to reach the running application: the connection file it was pointed at,
// and one signed POST to the loopback endpoint named there. An answer counts only when it is
// signed with the same secret over the same request nonce, its status and its body.

#include <cstddef>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/result.h"
#include "records/mcp.h"

namespace orvelle::mcp {

inline constexpr size_t kBridgeBodyLimit = 8388608;
inline constexpr long kBridgeTimeoutMs = 60000;

inline constexpr std::string_view kAppNotRunning =
    "Orvelle must be running. Open the app and enable this vault in Settings → Integrations.";
inline constexpr std::string_view kAnswerNotSigned =
    "The local connection is unavailable or access changed. Reconnect using Orvelle Settings → "
    "Integrations.";

// Reads and first checks a connection file: a regular file of at most 8 KiB holding one
// connection whose mode is not off. Version, lengths and endpoint are checked per call.
[[nodiscard]] Result<records::Connection> load_connection_file(const std::filesystem::path& path);

// Sends `action` with `args` to the application and answers the operation's result (null when
// the answer has none) or a message for the agent. Never retries and never prints.
[[nodiscard]] Result<nlohmann::json> forward_to_app_bridge(const records::Connection& connection,
                                                           std::string_view action,
                                                           const nlohmann::json& args);

namespace detail {
// The endpoint's port when `endpoint` is the local bridge URL after browser-style parsing, or the
// message for an endpoint that does not parse or is not the local one.
[[nodiscard]] Result<uint16_t> local_endpoint_port(std::string_view endpoint);
}  // namespace detail

}  // namespace orvelle::mcp
