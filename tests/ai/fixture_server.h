#pragma once
// A loopback HTTP server for the AI tests: each connection gets the next scripted reply, sent in
// the chunks the script gives, and the server can cut the stream or keep it open without a word.

#include <openssl/types.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/loopback_listener.h"

namespace orvelle::ai::testing {

struct ScriptedReply {
  int status = 200;
  std::string content_type = "text/event-stream";
  std::vector<std::string> chunks;  // written one by one with a pause between them
  bool hang = false;                // keep the connection open after the chunks
};

struct RecordedRequest {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

// A certificate and its private key, PEM files; the server then speaks only TLS.
struct TlsIdentity {
  std::string certificate_file;
  std::string key_file;
};

class FixtureServer {
 public:
  FixtureServer();
  explicit FixtureServer(const TlsIdentity& tls);
  ~FixtureServer();

  std::string origin() const {
    return std::string(tls_ ? "https" : "http") +
           "://127.0.0.1:" + std::to_string(listener_->port());
  }
  // Connections whose TLS handshake failed (the client refused the certificate, for one).
  int failed_handshakes() const { return failed_handshakes_.load(); }
  void push(ScriptedReply reply);
  std::vector<RecordedRequest> requests();

 private:
  void serve(int fd);

  SSL_CTX* tls_ = nullptr;
  std::atomic<int> failed_handshakes_{0};
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::condition_variable stop_cv_;
  std::deque<ScriptedReply> replies_;
  std::vector<RecordedRequest> requests_;
  // Last, and stopped first in the destructor: its workers use everything above.
  std::unique_ptr<orvelle::testing::LoopbackListener> listener_;
};

// The chunks of `text` cut at the given byte offsets.
std::vector<std::string> cut_at(const std::string& text, std::vector<size_t> offsets);

std::string read_fixture(const std::string& name);

}  // namespace orvelle::ai::testing
