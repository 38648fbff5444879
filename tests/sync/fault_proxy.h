/*
 * Relays HTTP requests from loopback clients to one upstream server, unless a count set by the
 * test picks a request to fail. For each connection the listener runs serve, which cuts the byte
 * stream into requests, counts them, applies a fault or passes the request to forward, which opens
 * a new upstream connection every time. The counts and fault settings are atomics shared by the
 * test thread and the connection handlers. They run on across connections until heal resets them.
 */
#pragma once
// A loopback HTTP proxy in front of a real WebDAV server that breaks things on cue: a 500 for
// the Nth PUT, a GET answer cut in the middle, or the server gone after N requests.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "support/loopback_listener.h"

namespace orvelle::sync::testing {

class FaultProxy {
 public:
  FaultProxy(std::string upstream_host, uint16_t upstream_port)
      : host_(std::move(upstream_host)), upstream_port_(upstream_port) {}
  ~FaultProxy() { listener_.stop(); }

  uint16_t port() const { return listener_.port(); }
  std::atomic<int> fail_put_number{0};  // 1-based; 0: never
  std::atomic<int> cut_get_number{0};
  // A threshold, not a single hit: with 9, requests 1 to 9 are served, and the tenth and later
  // ones are dropped without an answer. 0 turns it off.
  std::atomic<int> gone_after_requests{0};
  void heal() {
    fail_put_number = 0;
    cut_get_number = 0;
    gone_after_requests = 0;
    requests_ = 0;
    puts_ = 0;
    gets_ = 0;
    propfinds_ = 0;
  }
  int requests() const { return requests_; }
  int propfinds() const { return propfinds_; }

 private:
  static bool send_all(int fd, std::string_view data) {
    return orvelle::testing::send_all(fd, data);
  }

  // Reads until `done` says the buffer holds a whole message, or the peer closes.
  template <class Done>
  static bool read_until(int fd, std::string& buffer, Done done) {
    char chunk[65536];
    while (!done(buffer)) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 5000) <= 0) return false;
      ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) return false;
      buffer.append(chunk, static_cast<size_t>(n));
    }
    return true;
  }

  void serve(int client) {
    // Lives across rounds of the loop, because a read may already hold the start of the next
    // request.
    std::string pending;
    while (!listener_.stopping()) {
      if (!read_until(client, pending, [](const std::string& b) {
            return b.find("\r\n\r\n") != std::string::npos;
          })) {
        return;
      }
      const size_t head_end = pending.find("\r\n\r\n") + 4;
      std::string head = pending.substr(0, head_end);
      size_t length = 0;
      std::string lower = head;
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      // Searching with the leading line break matches only a header name at the start of a line.
      // The search text is 17 characters long, so the number is read from just after the colon.
      // Without the header the body counts as empty.
      if (size_t at = lower.find("\r\ncontent-length:"); at != std::string::npos) {
        length = std::stoul(head.substr(at + 17));
      }
      if (!read_until(client, pending,
                      [&](const std::string& b) { return b.size() >= head_end + length; })) {
        return;
      }
      const std::string body = pending.substr(head_end, length);
      pending.erase(0, head_end + length);
      const std::string method = head.substr(0, head.find(' '));
      const int number = ++requests_;
      if (method == "PROPFIND") ++propfinds_;
      if (gone_after_requests && number > gone_after_requests) return;
      // The short circuit raises the count for PUT alone. The failing request is not forwarded, so
      // the server's file stays as it was.
      if (method == "PUT" && ++puts_ == fail_put_number) {
        send_all(client, "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n");
        continue;
      }
      const bool cut = method == "GET" && ++gets_ == cut_get_number;
      // Goes in before the empty line that ends the head. It asks the upstream to close after
      // answering, and that close is how forward finds the end of the answer.
      head.insert(head.size() - 2, "Connection: close\r\n");
      std::string answer;
      if (!forward(head + body, answer)) return;
      if (cut) {
        const size_t body_at = answer.find("\r\n\r\n") + 4;
        // Sends the whole head and half the body: a 200-byte head with a 100-byte body gives 250
        // bytes.
        send_all(client,
                 std::string_view(answer).substr(0, body_at + (answer.size() - body_at) / 2));
        return;
      }
      if (!send_all(client, answer)) return;
      if (answer.find("\r\nConnection: close") != std::string::npos ||
          answer.find("\r\nconnection: close") != std::string::npos) {
        return;
      }
    }
  }

  bool forward(const std::string& request, std::string& answer) {
    int up = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(upstream_port_);
    ::inet_pton(AF_INET, host_.c_str(), &addr.sin_addr);
    if (::connect(up, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        !send_all(up, request)) {
      ::close(up);
      return false;
    }
    // The predicate never holds, so reading ends on a close, an error or five silent seconds. The
    // result is false each time, which is why success is judged by whether bytes arrived.
    read_until(up, answer, [](const std::string&) { return false; });
    ::close(up);
    return !answer.empty();
  }

  std::string host_;
  uint16_t upstream_port_;
  std::atomic<int> requests_{0}, puts_{0}, gets_{0}, propfinds_{0};
  // Last, so that it starts after the state its workers use.
  orvelle::testing::LoopbackListener listener_{[this](int fd) {
    serve(fd);
    ::close(fd);
  }};
};

}  // namespace orvelle::sync::testing
