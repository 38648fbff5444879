#pragma once
// A listening socket on 127.0.0.1 with a port the kernel picks, and a thread that hands each
// connection to a worker thread of its own. Test servers build on it so that none of them has to
// get the set-up, the polling and the joins right again.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string_view>
#include <thread>
#include <vector>

namespace orvelle::testing {

// False when the peer has gone before all of `data` left.
inline bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

class LoopbackListener {
 public:
  // Runs on the connection's own thread and owns the socket: it closes `fd`.
  using Serve = std::function<void(int fd)>;

  explicit LoopbackListener(Serve serve) : serve_(std::move(serve)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener_, 64);
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { accept_loop(); });
  }
  ~LoopbackListener() { stop(); }
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  uint16_t port() const { return port_; }
  // Long-running workers poll this to end when the test does.
  bool stopping() const { return stopping_; }

  // Joins the accept thread and every worker. An owner calls it in its own destructor, before
  // the state its workers use is destroyed.
  void stop() {
    if (listener_ < 0) return;
    stopping_ = true;
    thread_.join();
    // Only the accept thread adds workers, and it has ended.
    for (std::thread& t : workers_) t.join();
    workers_.clear();
    ::close(listener_);
    listener_ = -1;
  }

 private:
  void accept_loop() {
    while (!stopping_) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      workers_.emplace_back([this, fd] { serve_(fd); });
    }
  }

  Serve serve_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  std::vector<std::thread> workers_;
};

}  // namespace orvelle::testing
