/*
 * Runs the loopback HTTP server behind the MCP connection. One thread accepts connections and
 * gives each a thread of its own, which reads a single request, passes it to the request handler,
 * answers and closes. Time limits are enforced with poll on blocking sockets, through a small
 * stream class that Beast reads from and writes to. Stopping signals an eventfd: the accept thread
 * then closes the listener, aborts the open connections and joins their threads, while a detached
 * thread waits for it and completes the future returned to the caller.
 */
#include "mcp/bridge/endpoint.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "base/log.h"
#include "base/unique_fd.h"
#include "mcp/bridge/request_handler.h"
#include "mcp/mcp_state.h"

namespace orvelle::mcp {

namespace http = boost::beast::http;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view kStartFailed = "Could not start the local MCP connection.";
constexpr std::string_view kAddressUnavailable = "MCP address is unavailable.";
// These limits cover a whole phase rather than a single read, so a client sending one byte at a
// time gains no extra time. The head's limit runs from the moment of acceptance.
constexpr auto kHeadTime = 5s;
constexpr auto kBodyTime = 10s;
constexpr auto kWriteTime = 10s;
// After an early answer the client may still be sending; reading that off before closing keeps
// the kernel from resetting the connection over the answer.
constexpr auto kDrainTime = 2s;
constexpr size_t kDrainBytes = 16u * 1024u * 1024u;

// A blocking socket stream for Beast's synchronous parser whose every read and write gives up at
// one absolute deadline; Beast's own synchronous operations have no time-outs.
class DeadlineStream {
 public:
  explicit DeadlineStream(int fd) : fd_(fd) {}
  void set_deadline(Clock::time_point deadline) { deadline_ = deadline; }

  template <class Buffers>
  size_t read_some(const Buffers& buffers, boost::beast::error_code& ec) {
    for (auto it = boost::asio::buffer_sequence_begin(buffers);
         it != boost::asio::buffer_sequence_end(buffers); ++it) {
      boost::asio::mutable_buffer b = *it;
      // Empty buffers are skipped, because recv with a length of zero returns 0 and would be taken
      // for the end of the stream.
      if (b.size() == 0) continue;
      // poll comes first because recv on a blocking socket would otherwise wait past the deadline.
      if (!wait(POLLIN, ec)) return 0;
      ssize_t n;
      do {
        n = ::recv(fd_, b.data(), b.size(), 0);
      } while (n < 0 && errno == EINTR);
      if (n < 0) {
        ec.assign(errno, boost::system::system_category());
        return 0;
      }
      // recv reports an orderly close as 0 bytes; Beast expects that as the eof error.
      if (n == 0) {
        ec = boost::asio::error::eof;
        return 0;
      }
      ec = {};
      return static_cast<size_t>(n);
    }
    ec = {};
    return 0;
  }
  // The overloads without an error code complete the synchronous stream interface Beast checks
  // for, and throw instead.
  template <class Buffers>
  size_t read_some(const Buffers& buffers) {
    boost::beast::error_code ec;
    size_t n = read_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

  // Gathers the head and body into one send, so no small segment waits on a delayed ACK.
  template <class Buffers>
  size_t write_some(const Buffers& buffers, boost::beast::error_code& ec) {
    iovec parts[16];
    size_t count = 0;
    // Buffers beyond the sixteenth are left for the next call. Returning fewer bytes than offered
    // is allowed, and the composed write calls again with the rest.
    for (auto it = boost::asio::buffer_sequence_begin(buffers);
         it != boost::asio::buffer_sequence_end(buffers) && count < std::size(parts); ++it) {
      boost::asio::const_buffer b = *it;
      if (b.size() == 0) continue;
      parts[count++] = iovec{const_cast<void*>(b.data()), b.size()};
    }
    ec = {};
    if (count == 0) return 0;
    if (!wait(POLLOUT, ec)) return 0;
    msghdr msg{};
    msg.msg_iov = parts;
    msg.msg_iovlen = count;
    ssize_t n;
    do {
      // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error; without it SIGPIPE
      // would by default end the whole process.
      n = ::sendmsg(fd_, &msg, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
      ec.assign(errno, boost::system::system_category());
      return 0;
    }
    return static_cast<size_t>(n);
  }
  template <class Buffers>
  size_t write_some(const Buffers& buffers) {
    boost::beast::error_code ec;
    size_t n = write_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

 private:
  bool wait(short events, boost::beast::error_code& ec) {
    while (true) {
      // The remaining time is worked out anew on each pass, so an interrupted or expired poll does
      // not extend the deadline.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
      if (left.count() <= 0) {
        ec = boost::beast::error::timeout;
        return false;
      }
      pollfd p{fd_, events, 0};
      // The cast above drops fractions, so one millisecond is added to avoid waking early: with
      // 4.7 ms left it gives 4 and poll waits 5. A wait is capped at a minute, after which the
      // loop looks at the clock again.
      int r = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count() + 1, 60000)));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) {
        ec.assign(errno, boost::system::system_category());
        return false;
      }
      // An error or hang-up also counts as ready; the recv or sendmsg that follows then reports
      // what happened.
      if (r > 0) return true;
    }
  }

  int fd_;
  // Already due at construction, so a stream used before set_deadline times out at once.
  Clock::time_point deadline_ = Clock::now();
};

// Shared by the connection's own thread, which closes the descriptor, and the accept thread, which
// may abort it and joins the thread. done is set as that thread's last step, so joining after it
// is brief.
struct Connection {
  explicit Connection(int socket) : fd(socket), accepted(Clock::now()) {}
  base::UniqueFd fd;
  Clock::time_point accepted;
  std::atomic<bool> done{false};
  std::thread thread;
  // Guards closing against an abort's shutdown, so an abort never touches a reused descriptor.
  std::mutex closing;

  void close() {
    std::lock_guard<std::mutex> lock(closing);
    if (fd.get() >= 0) fd.close();
  }
  void abort() {
    std::lock_guard<std::mutex> lock(closing);
    // shutdown wakes a blocked poll or recv but leaves the descriptor open, so its number cannot
    // be reused while the connection's thread still works with it.
    if (fd.get() >= 0) ::shutdown(fd.get(), SHUT_RDWR);
  }
};

std::optional<std::string> single_header(const http::fields& fields, std::string_view name) {
  auto range = fields.equal_range(name);
  // A header sent twice is treated like a missing one, so there is no choosing between two
  // conflicting Authorization values.
  if (range.first == range.second || std::next(range.first) != range.second) return std::nullopt;
  boost::beast::string_view value = range.first->value();
  return header_text(std::string_view(value.data(), value.size()));
}

void write_answer(DeadlineStream& stream, const BridgeAnswer& answer) {
  http::response<http::string_body> res{static_cast<http::status>(answer.status), 11};
  res.set(http::field::content_type, "application/json");
  res.set(http::field::cache_control, "no-store");
  res.set("X-Content-Type-Options", "nosniff");
  if (answer.signature) res.set("X-Orvelle-Signature", *answer.signature);
  // A connection serves one request, and the response tells the client that it will be closed.
  res.keep_alive(false);
  res.body() = answer.body;
  // Sets Content-Length from the body, so it must come after the body is assigned.
  res.prepare_payload();
  stream.set_deadline(Clock::now() + kWriteTime);
  boost::beast::error_code ec;
  http::write(stream, res, ec);
}

// Plain refusals of the HTTP layer itself (too large or malformed heads).
void write_plain(DeadlineStream& stream, unsigned status) {
  write_answer(stream, mcp_error_response(status, "Invalid or oversized MCP request."));
}

// Ends the sending side first, so the client sees the end of the answer, then discards input until
// the client closes, an error occurs, or the time or byte limit is reached. The thread that runs
// serve_connection closes the descriptor afterwards.
void drain_and_close(Connection& conn) {
  ::shutdown(conn.fd.get(), SHUT_WR);
  const Clock::time_point until = Clock::now() + kDrainTime;
  char sink[16384];
  size_t drained = 0;
  while (drained < kDrainBytes) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() <= 0) break;
    pollfd p{conn.fd.get(), POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    ssize_t n = ::recv(conn.fd.get(), sink, sizeof sink, 0);
    if (n <= 0) break;
    drained += static_cast<size_t>(n);
  }
}

void serve_connection(Connection& conn, const std::weak_ptr<McpShared>& weak,
                      const std::string& expected_host) {
  DeadlineStream stream(conn.fd.get());
  stream.set_deadline(conn.accepted + kHeadTime);
  boost::beast::flat_buffer buffer;
  http::request_parser<http::string_body> parser;
  parser.header_limit(kMaxHeadBytes);
  // The body cap is applied once the head has passed its checks.
  parser.body_limit(boost::none);
  boost::beast::error_code ec;
  http::read_header(stream, buffer, parser, ec);
  if (ec == http::error::header_limit) {
    write_plain(stream, 431);
    return drain_and_close(conn);
  }
  // There is nobody to answer here: the client sent no complete head in time or has already gone.
  if (ec == boost::beast::error::timeout || ec == boost::asio::error::eof ||
      ec == http::error::end_of_stream) {
    return;
  }
  if (ec) {
    write_plain(stream, 400);
    return drain_and_close(conn);
  }
  const http::request<http::string_body>& req = parser.get();
  // Repeated headers count one by one, since the fields container keeps each of them as an entry.
  if (static_cast<size_t>(std::distance(req.begin(), req.end())) > kMaxHeaderFields) {
    write_plain(stream, 431);
    return drain_and_close(conn);
  }
  // The endpoint holds McpShared weakly, so it may be gone by now; the connection then closes
  // without an answer.
  std::shared_ptr<McpShared> shared = weak.lock();
  if (!shared) return;

  RequestHead head;
  head.method = std::string(req.method_string());
  head.target = std::string(req.target());
  head.has_origin = req.find(http::field::origin) != req.end();
  head.host = single_header(req, "Host");
  head.content_type = single_header(req, "Content-Type");
  head.authorization = single_header(req, "Authorization");
  std::optional<std::string> expect = single_header(req, "Expect");

  // Run by the request handler if it wants the body, so a request refused on its head alone costs
  // no body read. nullopt covers a body that is too large, late or incomplete.
  BodyReader read_body = [&]() -> std::optional<std::string> {
    // A declared length is checked before 100 Continue goes out, so a client waiting for that
    // go-ahead does not send a body that would be refused. The parser's limit below covers bodies
    // without a declared length.
    if (parser.content_length() && *parser.content_length() > kMaxBodyBytes) return std::nullopt;
    parser.body_limit(kMaxBodyBytes);
    if (expect && boost::beast::iequals(*expect, "100-continue")) {
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      stream.set_deadline(Clock::now() + kWriteTime);
      boost::beast::error_code wec;
      boost::asio::write(stream, boost::asio::buffer(kContinue.data(), kContinue.size()), wec);
      if (wec) return std::nullopt;
    }
    // Replaces the write deadline set above; the body gets its full time from here, however long
    // the head took.
    stream.set_deadline(Clock::now() + kBodyTime);
    boost::beast::error_code rec;
    http::read(stream, buffer, parser, rec);
    if (rec || !parser.is_done()) return std::nullopt;
    return std::move(parser.get().body());
  };
  BridgeAnswer answer;
  // An exception from the handler becomes a 400 answer, so the client gets a response instead of a
  // dropped connection.
  try {
    answer = mcp_bridge_handle_request(*shared, expected_host, head, read_body);
  } catch (const std::exception& e) {
    base::logger("app_lib::mcp")->error("MCP request failed: {}", e.what());
    answer = mcp_error_response(400, "Invalid or oversized MCP request.");
  }
  // Released before the slow part: a client that reads its answer slowly must not keep the shared
  // state alive for the write and drain times.
  shared.reset();
  write_answer(stream, answer);
  drain_and_close(conn);
}

bool is_loopback(const sockaddr_storage& addr) {
  if (addr.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(addr);
    return (ntohl(in.sin_addr.s_addr) >> 24) == 127;
  }
  if (addr.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(addr);
    return IN6_IS_ADDR_LOOPBACK(&in6.sin6_addr);
  }
  return false;
}

}  // namespace

// Owned jointly by the Endpoint, the accept thread and the thread that waits for its end, so the
// descriptors and the connection list outlive the Endpoint while a thread still uses them.
struct Endpoint::Inner {
  Inner(std::weak_ptr<McpShared> s, int listen_fd, int wake_fd)
      : shared(std::move(s)), listener(listen_fd), wake(wake_fd) {}

  std::weak_ptr<McpShared> shared;
  base::UniqueFd listener;
  base::UniqueFd wake;
  std::string url;
  std::string host;
  std::atomic<bool> accepting{true};
  std::thread accept_thread;

  std::mutex stop_mutex;
  // Set by the first stop; later calls get the same future back.
  std::optional<std::shared_future<void>> stopped;

  std::mutex connections_mutex;
  std::vector<std::shared_ptr<Connection>> connections;

  // Joins connection threads that have finished; returns how many are still running.
  size_t reap() {
    std::vector<std::shared_ptr<Connection>> finished;
    size_t running = 0;
    {
      std::lock_guard<std::mutex> lock(connections_mutex);
      std::erase_if(connections, [&](const std::shared_ptr<Connection>& c) {
        if (!c->done.load()) return false;
        finished.push_back(c);
        return true;
      });
      running = connections.size();
    }
    // Joined outside the lock, so the list is not blocked while a thread finishes its last steps.
    for (auto& c : finished) c->thread.join();
    return running;
  }

  void accept_loop() {
    while (true) {
      // Waiting on both descriptors without a time limit lets a stop request interrupt an idle
      // endpoint at once.
      pollfd fds[2] = {{listener.get(), POLLIN, 0}, {wake.get(), POLLIN, 0}};
      int r = ::poll(fds, 2, -1);
      if (r < 0 && errno == EINTR) continue;
      // The wake-up is looked at before the listener, so no further connection is taken once a
      // stop is requested.
      if (r < 0 || (fds[1].revents & POLLIN) != 0) break;
      if ((fds[0].revents & (POLLERR | POLLNVAL)) != 0) break;
      if ((fds[0].revents & POLLIN) == 0) continue;
      sockaddr_storage peer{};
      socklen_t len = sizeof peer;
      int fd = ::accept4(listener.get(), reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED) continue;
        base::logger("app_lib::mcp")->error("The local MCP connection stopped accepting");
        break;
      }
      // From here on, leaving the loop body early closes the socket.
      base::UniqueFd accepted(fd);
      // The limit applies to connections still running, so finished ones are reaped first. A
      // connection over the limit is closed without an answer.
      if (!is_loopback(peer) || reap() >= kMaxConnections) continue;
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      auto conn = std::make_shared<Connection>(accepted.release());
      std::lock_guard<std::mutex> lock(connections_mutex);
      try {
        // The lambda holds the connection itself, so the object lives until its thread ends, and
        // it copies the host and the weak pointer instead of reaching into Inner.
        conn->thread = std::thread([conn, weak = shared, expected = host] {
          // An exception leaving a thread's function would terminate the process, so it is logged
          // here; the close and the done mark below then still take place.
          try {
            serve_connection(*conn, weak, expected);
          } catch (const std::exception& e) {
            base::logger("app_lib::mcp")->error("An MCP connection failed: {}", e.what());
          }
          conn->close();
          conn->done.store(true);
        });
      } catch (const std::system_error&) {
        // No thread for it: the connection closes without an answer, as beyond the limit.
        continue;
      }
      connections.push_back(conn);
    }
    // Reached after a stop and after a listener failure alike, so accepting turns false in both
    // cases.
    accepting.store(false);
    ::close(listener.release());
    std::vector<std::shared_ptr<Connection>> all;
    {
      std::lock_guard<std::mutex> lock(connections_mutex);
      // Wakes every blocked read or write; a connection waiting for a lock ends after it.
      for (auto& c : connections) c->abort();
      // Taken out of the list so that the joins below run without holding its lock.
      all.swap(connections);
    }
    for (auto& c : all) c->thread.join();
  }
};

Result<std::unique_ptr<Endpoint>> Endpoint::start(std::weak_ptr<McpShared> shared) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return make_error(std::string(kStartFailed));
  base::UniqueFd listener(fd);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // Port 0 lets the kernel pick a free port, which getsockname reads back below.
  addr.sin_port = 0;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0) {
    return make_error(std::string(kStartFailed));
  }
  sockaddr_in bound{};
  socklen_t len = sizeof bound;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len) != 0 ||
      bound.sin_family != AF_INET) {
    return make_error(std::string(kAddressUnavailable));
  }
  int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) return make_error(std::string(kStartFailed));
  auto inner = std::make_shared<Inner>(std::move(shared), listener.release(), wake);
  // Host and url are filled in before the accept thread starts and are not written again, so they
  // can be read without a lock.
  inner->host = "127.0.0.1:" + std::to_string(ntohs(bound.sin_port));
  inner->url = "http://" + inner->host + "/v1/mcp";
  try {
    inner->accept_thread = std::thread([inner] { inner->accept_loop(); });
  } catch (const std::system_error&) {
    return make_error(std::string(kStartFailed));
  }
  return std::unique_ptr<Endpoint>(new Endpoint(std::move(inner)));
}

Endpoint::Endpoint(std::shared_ptr<Inner> inner) : inner_(std::move(inner)) {}

Endpoint::~Endpoint() {
  (void)stop();
}

const std::string& Endpoint::url() const {
  return inner_->url;
}
const std::string& Endpoint::host() const {
  return inner_->host;
}
bool Endpoint::accepting() const {
  return inner_->accepting.load();
}

// Does not wait itself: the future becomes ready once the accept thread, and with it the
// connection threads it joins, has ended. That lets the destructor run on a connection's own
// thread without joining itself.
std::shared_future<void> Endpoint::stop() {
  std::lock_guard<std::mutex> lock(inner_->stop_mutex);
  if (inner_->stopped) return *inner_->stopped;
  // The eventfd is not read back, so it stays readable and the accept loop notices the stop even
  // if it is busy with a connection at this moment.
  uint64_t one = 1;
  (void)!::write(inner_->wake.get(), &one, sizeof one);
  auto done = std::make_shared<std::promise<void>>();
  inner_->stopped = done->get_future().share();
  // The reaper keeps the endpoint's state alive until its last thread has ended.
  try {
    std::thread([inner = inner_, done] {
      inner->accept_thread.join();
      done->set_value();
    }).detach();
  } catch (const std::system_error&) {
    // The accept thread holds the state itself and ends on the wake-up.
    inner_->accept_thread.detach();
    done->set_value();
  }
  return *inner_->stopped;
}

}  // namespace orvelle::mcp
