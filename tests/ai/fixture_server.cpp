/*
 * Plays an HTTP server for tests on a loopback port, over plain TCP or TLS. The listener hands an
 * accepted connection to serve, which reads one request, records it, takes the next reply from the
 * queue and closes the connection after sending it. Tests queue replies with push before the
 * client connects and look at requests afterwards; both lists are shared with serve under mutex_.
 * The destructor wakes replies that hang and stops the listener.
 */
#include "ai/fixture_server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace orvelle::ai::testing {

namespace {

// One accepted connection, plain or inside TLS.
class Connection {
 public:
  // After a failed handshake ssl_ is null again, and read would fall back to plain recv, so serve
  // must ask failed() before it reads. The destructor still closes the socket.
  Connection(int fd, SSL_CTX* tls) : fd_(fd) {
    if (tls == nullptr) return;
    ssl_ = SSL_new(tls);
    SSL_set_fd(ssl_, fd);
    if (SSL_accept(ssl_) != 1) {
      SSL_free(ssl_);
      ssl_ = nullptr;
      failed_ = true;
    }
  }
  ~Connection() {
    if (ssl_ != nullptr) {
      SSL_shutdown(ssl_);
      SSL_free(ssl_);
    }
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool failed() const { return failed_; }

  ssize_t read(char* buf, size_t size) {
    if (ssl_ == nullptr) return ::recv(fd_, buf, size, 0);
    int n = SSL_read(ssl_, buf, static_cast<int>(size));
    return n > 0 ? n : -1;
  }

  void write_all(const std::string& data) {
    if (ssl_ == nullptr) {
      orvelle::testing::send_all(fd_, data);
      return;
    }
    size_t sent = 0;
    while (sent < data.size()) {
      int n = SSL_write(ssl_, data.data() + sent, static_cast<int>(data.size() - sent));
      if (n <= 0) return;
      sent += static_cast<size_t>(n);
    }
  }

 private:
  int fd_;
  SSL* ssl_ = nullptr;
  bool failed_ = false;
};

std::string reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 302:
      return "Found";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 404:
      return "Not Found";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    default:
      return "Status";
  }
}

}  // namespace

FixtureServer::FixtureServer()
    : listener_(
          std::make_unique<orvelle::testing::LoopbackListener>([this](int fd) { serve(fd); })) {}

FixtureServer::FixtureServer(const TlsIdentity& tls) {
  // OpenSSL writes with write(2): a client that hung up early must not end the test process.
  std::signal(SIGPIPE, SIG_IGN);
  tls_ = SSL_CTX_new(TLS_server_method());
  if (tls_ == nullptr ||
      SSL_CTX_use_certificate_chain_file(tls_, tls.certificate_file.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(tls_, tls.key_file.c_str(), SSL_FILETYPE_PEM) != 1) {
    // The destructor does not run when a constructor throws, so the context is freed here;
    // SSL_CTX_free accepts null.
    SSL_CTX_free(tls_);
    throw std::runtime_error("fixture server cannot load its certificate");
  }
  // Only once the context is ready: a connection may arrive as soon as it listens.
  listener_ = std::make_unique<orvelle::testing::LoopbackListener>([this](int fd) { serve(fd); });
}

FixtureServer::~FixtureServer() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex so that a hanging serve cannot miss the notify between its test and its
    // wait. The context is freed last because serve builds connections from it.
    stopping_ = true;
  }
  stop_cv_.notify_all();
  listener_->stop();
  SSL_CTX_free(tls_);
}

void FixtureServer::push(ScriptedReply reply) {
  std::lock_guard lock(mutex_);
  replies_.push_back(std::move(reply));
}

std::vector<RecordedRequest> FixtureServer::requests() {
  std::lock_guard lock(mutex_);
  return requests_;
}

void FixtureServer::serve(int fd) {
  // Without this, small chunks could be held back and joined, and the client would not see the
  // scripted cuts.
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  Connection connection(fd, tls_);
  if (connection.failed()) {
    ++failed_handshakes_;
    return;
  }
  std::string data;
  char buf[65536];
  size_t head_end = std::string::npos;
  // A read may stop inside the head or run on into the body. A client that leaves before the blank
  // line is not recorded and uses up no reply.
  while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
    ssize_t n = connection.read(buf, sizeof buf);
    if (n <= 0) return;
    data.append(buf, static_cast<size_t>(n));
  }
  RecordedRequest request;
  std::istringstream head(data.substr(0, head_end));
  std::string line;
  std::getline(head, line);
  std::istringstream first(line);
  first >> request.method >> request.target;
  size_t length = 0;
  while (std::getline(head, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    if (name == "content-length") length = std::stoul(value);
    request.headers[name] = value;
  }
  // The 4 skips the blank-line marker; body bytes that came with the head are kept and the loop
  // fetches the rest up to Content-Length.
  request.body = data.substr(head_end + 4);
  while (request.body.size() < length) {
    ssize_t n = connection.read(buf, sizeof buf);
    if (n <= 0) break;
    request.body.append(buf, static_cast<size_t>(n));
  }
  ScriptedReply reply;
  {
    // Recording and taking a reply under one lock keeps the nth request paired with the nth reply
    // when connections overlap.
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    if (!replies_.empty()) {
      reply = std::move(replies_.front());
      replies_.pop_front();
    } else {
      reply.status = 500;
    }
  }
  // The head gives no Content-Length: the body ends when the connection closes.
  connection.write_all("HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) +
                       "\r\nContent-Type: " + reply.content_type +
                       (reply.status == 302 ? "\r\nLocation: /elsewhere" : "") +
                       "\r\nConnection: close\r\n\r\n");
  for (const std::string& chunk : reply.chunks) {
    connection.write_all(chunk);
    // The pause makes it likely that the client receives each chunk in a read of its own.
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
  }
  // Keeps the connection open after the last chunk until the server is destroyed, so the client
  // sees no end of the body.
  if (reply.hang) {
    std::unique_lock lock(mutex_);
    stop_cv_.wait(lock, [this] { return stopping_.load(); });
  }
}

std::vector<std::string> cut_at(const std::string& text, std::vector<size_t> offsets) {
  std::vector<std::string> chunks;
  size_t start = 0;
  // Offsets must be ascending and within the text: "abcdef" cut at 2 and 4 gives "ab", "cd" and
  // "ef". No offsets give the whole text as one chunk.
  for (size_t at : offsets) {
    chunks.push_back(text.substr(start, at - start));
    start = at;
  }
  chunks.push_back(text.substr(start));
  return chunks;
}

std::string read_fixture(const std::string& name) {
  const char* root = std::getenv("ORVELLE_TEST_DATA");
  std::ifstream in(std::string(root ? root : ".") + "/fixtures/" + name, std::ios::binary);
  if (!in) throw std::runtime_error("missing fixture " + name);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace orvelle::ai::testing
