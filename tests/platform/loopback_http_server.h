#pragma once
// A tiny HTTP origin on 127.0.0.1 for one test: each path has a canned answer. It serves one
// request per connection, gives up on a silent client after two seconds and stops with the test.

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "support/loopback_listener.h"

namespace orvelle::testing {

class LoopbackHttpServer {
 public:
  // Writes the whole answer for a request path to the socket (the callee owns the timing).
  using Handler = std::function<void(int fd)>;

  LoopbackHttpServer() = default;
  ~LoopbackHttpServer() { listener_.stop(); }

  uint16_t port() const { return listener_.port(); }
  int requests() const { return requests_; }

  void on(const std::string& path, Handler handler) {
    std::lock_guard<std::mutex> lock(mutex_);
    handlers_[path] = std::move(handler);
  }
  // A complete answer with the given head lines and body.
  void answer(const std::string& path, const std::string& head, std::string body) {
    on(path, [head, body](int fd) {
      std::string text = head + "\r\nConnection: close\r\n\r\n" + body;
      send_all(fd, text);
    });
  }

  static bool send_all(int fd, std::string_view data) {
    return orvelle::testing::send_all(fd, data);
  }

  bool stopping() const { return listener_.stopping(); }

 private:
  void serve(int fd) {
    std::string request;
    char buffer[4096];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (request.find("\r\n\r\n") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline && !stopping()) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      request.append(buffer, static_cast<size_t>(n));
    }
    size_t sp1 = request.find(' ');
    size_t sp2 = request.find(' ', sp1 + 1);
    if (sp1 != std::string::npos && sp2 != std::string::npos) {
      ++requests_;
      std::string path = request.substr(sp1 + 1, sp2 - sp1 - 1);
      Handler handler;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = handlers_.find(path);
        if (it != handlers_.end()) handler = it->second;
      }
      if (handler) {
        handler(fd);
      } else {
        send_all(fd, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      }
    }
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
  }

  std::atomic<int> requests_{0};
  std::mutex mutex_;
  std::map<std::string, Handler> handlers_;
  // Last, so that it starts after the state its workers use.
  LoopbackListener listener_{[this](int fd) { serve(fd); }};
};

}  // namespace orvelle::testing
