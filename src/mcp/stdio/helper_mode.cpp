/*
 * Runs the program as an MCP server on standard input and output when its arguments ask for it.
 * run_mcp_stdio prepares the process and the worker pool, then serve_stdio_helper asks the
 * application for its health before it reads any input. Input bytes pass through a LineFramer into
 * an McpSession, whose answers leave through ServedSession::write_line on the reading thread or a
 * worker. The pool is shut down once serving ends, and failures are reported on standard error,
 * apart from the protocol lines.
 */
#include "mcp/stdio/helper_mode.h"

#include <curl/curl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>

#include "mcp/stdio/bridge_client.h"
#include "mcp/stdio/json_rpc.h"
#include "mcp/stdio/worker_pool.h"

namespace orvelle::mcp {

namespace {

constexpr std::string_view kSwitch = "--mcp-stdio";
constexpr std::string_view kCannotStart = "Could not start the MCP helper.";
constexpr std::string_view kInitializationFailed = "MCP initialization failed.";
constexpr std::string_view kClosedUnexpectedly = "MCP connection closed unexpectedly.";
constexpr size_t kWorkerThreads = 2;
constexpr std::chrono::milliseconds kShutdownGrace{1000};

// write may take only part of the bytes, so the loop drops what was taken and continues. After a
// false result some of the text may already be out.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

[[noreturn]] void fail_process(std::string_view message) {
  std::string line = "Orvelle MCP: ";
  line.append(message);
  line.push_back('\n');
  (void)write_all(STDERR_FILENO, line);
  // _Exit runs no static destructors or atexit handlers, so workers that are still busy cannot
  // meet destroyed objects.
  std::_Exit(1);
}

// What the session's jobs use. Each job holds it, so a job still running when the helper ends
// never touches a finished stack frame.
struct ServedSession : std::enable_shared_from_this<ServedSession> {
  ServedSession(const std::filesystem::path& path, std::string_view version,
                const BridgeForward& forward, int out_fd, WorkerPool& pool)
      : handler(path, std::string(version), forward), out_fd(out_fd) {
    // The callbacks hold a plain this, because an owning pointer stored inside session would form
    // a cycle and the object would never be freed. Each job takes its own shared_ptr instead,
    // which works only after make_shared has returned, so nothing may be posted during
    // construction.
    session.emplace(
        handler, [this](const std::string& line) { write_line(line); },
        [this, &pool](std::function<void()> job) {
          pool.post([keep = shared_from_this(), job = std::move(job)] { job(); });
        });
  }

  void write_line(const std::string& line) {
    // The lock keeps lines from different threads from mixing. After a failed write, later lines
    // are dropped, since they could follow half a line.
    std::lock_guard<std::mutex> lock(output);
    if (output_closed) return;
    if (!write_all(out_fd, line + "\n")) output_closed = true;
  }

  McpStdioHandler handler;
  int out_fd;
  std::mutex output;
  // Atomic because the reading loop tests it without taking the output lock.
  std::atomic<bool> output_closed{false};
  std::optional<McpSession> session;
};

}  // namespace

// Nothing means the switch is absent, while an error means it is present but the arguments are
// malformed. The switch counts at any position, so "--connection /a --mcp-stdio" is a usage error
// and not an ordinary start.
std::optional<Result<std::string>> helper_connection_argument(
    const std::vector<std::string>& args) {
  bool requested = false;
  for (const std::string& arg : args) requested = requested || arg == kSwitch;
  if (!requested) return std::nullopt;
  if (args.size() != 3 || args[0] != kSwitch || args[1] != "--connection") {
    return Result<std::string>(make_error(std::string(kHelperUsage)));
  }
  // The application writes the path it hands out as an absolute POSIX path.
  if (!args[2].starts_with('/')) {
    return Result<std::string>(make_error(std::string(kHelperPathNotAbsolute)));
  }
  return Result<std::string>(args[2]);
}

Status serve_stdio_helper(const std::filesystem::path& connection_path, std::string_view version,
                          int in_fd, int out_fd, WorkerPool& pool, const BridgeForward& forward) {
  Result<records::Connection> connection = load_connection_file(connection_path);
  if (!connection.ok()) return connection.take_error();
  // The answer names the grant's mode; only that the application accepts the grant matters.
  Result<nlohmann::json> health = forward(*connection, "health", nlohmann::json::object());
  if (!health.ok()) return health.take_error();

  auto served = std::make_shared<ServedSession>(connection_path, version, forward, out_fd, pool);
  McpSession& session = *served->session;
  LineFramer framer;
  const LineFramer::Sink deliver = [&](std::string_view line) { session.receive_line(line); };
  std::string buffer(65536, '\0');
  bool read_failed = false;
  while (!served->output_closed) {
    ssize_t n = ::read(in_fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      read_failed = true;
      break;
    }
    if (n == 0) break;
    framer.feed(std::string_view(buffer.data(), static_cast<size_t>(n)), deliver);
  }
  // A last line without a newline is still delivered at end of input. After a read error it may be
  // cut short, so it is left out.
  if (!read_failed && !served->output_closed) framer.finish(deliver);
  // Jobs still queued answer on their own threads; the caller's shutdown bounds the wait.
  if (!session.initialized()) return make_error(std::string(kInitializationFailed));
  if (read_failed) return make_error(std::string(kClosedUnexpectedly));
  return {};
}

// Returns false when the helper was not requested and true after a session that ended well;
// failures leave through fail_process and do not return.
bool run_mcp_stdio(int argc, char** argv, std::string_view version) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  std::optional<Result<std::string>> path = helper_connection_argument(args);
  if (!path) return false;
  if (!path->ok()) fail_process(path->error());

  // A client that goes away mid-answer must end the session, not the process by signal.
  std::signal(SIGPIPE, SIG_IGN);
  // Done before the pool starts, because curl's global setup may not be thread-safe and workers
  // make curl calls.
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) fail_process(kCannotStart);
  Result<std::unique_ptr<WorkerPool>> pool = WorkerPool::start(kWorkerThreads);
  if (!pool.ok()) fail_process(kCannotStart);

  Status served = serve_stdio_helper(path->value(), version, STDIN_FILENO, STDOUT_FILENO, **pool,
                                     &forward_to_app_bridge);
  // Shutdown comes before the result is examined, so jobs get the grace period even when serving
  // failed.
  const bool drained = (*pool)->shutdown(kShutdownGrace);
  if (!served.ok()) fail_process(served.error());
  // Work left running after the grace period must not meet the static destructors.
  if (!drained) std::_Exit(0);
  return true;
}

}  // namespace orvelle::mcp
