#pragma once
// The helper's MCP server: line-delimited JSON-RPC 2.0 on standard input and output, the
// initialization handshake with protocol-version negotiation, and the answers to the requests
// no handler implements. The handler supplies the tools and resources.

#include <cstddef>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>
#include <variant>

namespace orvelle::mcp {

// The longest accepted line, its line break included.
inline constexpr size_t kMaxLineBytes = 8388608;

// The protocol revisions this server speaks, oldest first; the last is the one it prefers.
inline constexpr std::string_view kProtocolVersions[] = {"2024-11-05", "2025-03-26", "2025-06-18",
                                                         "2025-11-25", "2026-07-28"};
inline constexpr std::string_view kLatestProtocolVersion = "2026-07-28";

// The client's version when this server speaks it, otherwise the latest.
std::string negotiate_protocol_version(std::string_view requested);

// JSON-RPC error codes.
inline constexpr int kParseError = -32700;
inline constexpr int kInvalidRequest = -32600;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;
inline constexpr int kInternalError = -32603;
inline constexpr int kResourceNotFound = -32002;

struct RpcError {
  int code = kInternalError;
  std::string message;
};

// The answer to one request: a result object or an error.
using RpcReply = std::variant<nlohmann::json, RpcError>;

// Cuts a byte stream into lines. A line longer than the limit is dropped whole, up to and
// including its line break; a trailing "\r" is removed; a last line without a break is kept.
class LineFramer {
 public:
  using Sink = std::function<void(std::string_view line)>;
  explicit LineFramer(size_t max_line_bytes = kMaxLineBytes) : max_content_(max_line_bytes - 1) {}

  void feed(std::string_view bytes, const Sink& sink);
  void finish(const Sink& sink);

 private:
  void emit(const Sink& sink);

  size_t max_content_;
  std::string pending_;
  bool dropping_ = false;
};

// What the server asks of its handler. Calls may come from several threads at once.
class McpRequestHandler {
 public:
  virtual ~McpRequestHandler() = default;
  // capabilities, serverInfo and instructions of the initialize result (protocolVersion is the
  // server's own business).
  virtual nlohmann::json server_info() = 0;
  virtual RpcReply list_tools() = 0;
  // `arguments` is null when the call carried none. A tool failure is a result, not an error.
  virtual nlohmann::json call_tool(const std::string& name, const nlohmann::json* arguments) = 0;
  virtual RpcReply list_resources() = 0;
  virtual RpcReply read_resource(const std::string& uri, std::string_view protocol_version) = 0;
};

// One MCP session over lines. Requests that may wait on the disk or the application are handed
// to `post` so a slow tool call never holds back a ping; the rest are answered at once.
class McpSession {
 public:
  using Writer = std::function<void(const std::string& line)>;
  using Post = std::function<void(std::function<void()> job)>;

  McpSession(McpRequestHandler& handler, Writer write, Post post);

  // Handles one line of input (without its line break).
  void receive_line(std::string_view line);

  // True once the client's "notifications/initialized" arrived after a successful initialize.
  bool initialized() const;

 private:
  void answer(const nlohmann::json& id, const RpcReply& reply);
  void handle_request(const nlohmann::json& id, const std::string& method,
                      const nlohmann::json& params);
  void handle_notification(const std::string& method, const nlohmann::json& params);
  void run_later(const nlohmann::json& id, std::function<RpcReply()> work);

  McpRequestHandler& handler_;
  Writer write_;
  Post post_;
  mutable std::mutex mutex_;
  std::string protocol_version_;  // empty until initialize was answered
  bool initialized_ = false;
  std::set<std::string> in_flight_;
  std::set<std::string> cancelled_;
};

}  // namespace orvelle::mcp
