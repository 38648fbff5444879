#pragma once
// The loopback HTTP/1.1 endpoint the stdio helper talks to: 127.0.0.1 only, one request per
// connection, at most 16 connections, heads within 8 KiB, 32 fields and 5 seconds, bodies within
// 8 MiB and 10 seconds. Stopping never waits for connections: the listener closes at once and a
// reaper joins the connection threads, which find their grant gone when they get the lock.

#include <atomic>
#include <future>
#include <memory>
#include <string>

#include "base/result.h"

namespace orvelle::mcp {

struct McpShared;

inline constexpr size_t kMaxConnections = 16;
inline constexpr size_t kMaxHeadBytes = 8192;
inline constexpr size_t kMaxHeaderFields = 32;

class Endpoint {
 public:
  struct Inner;

  // Binds 127.0.0.1 on a port the system picks and starts accepting. Errors: "Could not start
  // the local MCP connection." and "MCP address is unavailable.".
  [[nodiscard]] static Result<std::unique_ptr<Endpoint>> start(std::weak_ptr<McpShared> shared);
  ~Endpoint();
  Endpoint(const Endpoint&) = delete;
  Endpoint& operator=(const Endpoint&) = delete;

  // "http://127.0.0.1:<port>/v1/mcp".
  const std::string& url() const;
  // "127.0.0.1:<port>", the only Host value accepted.
  const std::string& host() const;
  // False once the accept loop has ended, by a stop or an accept failure.
  bool accepting() const;

  // Closes the listener and aborts the connections without waiting; the future completes once
  // every thread of the endpoint has ended. A second call returns the same future.
  std::shared_future<void> stop();

 private:
  explicit Endpoint(std::shared_ptr<Inner> inner);
  std::shared_ptr<Inner> inner_;
};

}  // namespace orvelle::mcp
