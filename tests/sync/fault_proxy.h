#pragma once
// A loopback HTTP proxy in front of a real WebDAV server that breaks things on cue: a 500 for
// the Nth PUT, a GET answer cut in the middle, or the server gone after N requests.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvelle::sync::testing {

class FaultProxy {
 public:
  FaultProxy(std::string upstream_host, uint16_t upstream_port)
      : host_(std::move(upstream_host)), upstream_port_(upstream_port) {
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
  ~FaultProxy() {
    stopping_ = true;
    thread_.join();
    for (std::thread& t : workers_) t.join();
    ::close(listener_);
  }

  uint16_t port() const { return port_; }
  std::atomic<int> fail_put_number{0};  // 1-based; 0: never
  std::atomic<int> cut_get_number{0};
  std::atomic<int> gone_after_requests{0};
  void heal() {
    fail_put_number = 0;
    cut_get_number = 0;
    gone_after_requests = 0;
    requests_ = 0;
    puts_ = 0;
    gets_ = 0;
  }
  int requests() const { return requests_; }

 private:
  static bool send_all(int fd, std::string_view data) {
    while (!data.empty()) {
      ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  void accept_loop() {
    while (!stopping_) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::lock_guard<std::mutex> lock(mutex_);
      workers_.emplace_back([this, fd] {
        serve(fd);
        ::close(fd);
      });
    }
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
    std::string pending;
    while (!stopping_) {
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
      if (gone_after_requests && number > gone_after_requests) return;
      if (method == "PUT" && ++puts_ == fail_put_number) {
        send_all(client, "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n");
        continue;
      }
      const bool cut = method == "GET" && ++gets_ == cut_get_number;
      head.insert(head.size() - 2, "Connection: close\r\n");
      std::string answer;
      if (!forward(head + body, answer)) return;
      if (cut) {
        const size_t body_at = answer.find("\r\n\r\n") + 4;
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
    read_until(up, answer, [](const std::string&) { return false; });
    ::close(up);
    return !answer.empty();
  }

  std::string host_;
  uint16_t upstream_port_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> requests_{0}, puts_{0}, gets_{0};
  std::mutex mutex_;
  std::thread thread_;
  std::vector<std::thread> workers_;
};

}  // namespace orvelle::sync::testing
