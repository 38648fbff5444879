#pragma once
// Remote images for notes, fetched by the core under a strict policy so that a note can never
// make the application contact a machine on the user's network: public servers on standard
// ports only, no credentials, every redirect checked again, every resolved address checked and
// then pinned for the connection, image types only, 20 MiB at most.

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/result.h"
#include "platform/web_url.h"

namespace orvelle::platform {

inline constexpr uint64_t kMaxImageBytes = 20ull * 1024 * 1024;
inline constexpr int kMaxImageHops = 6;

struct IpAddress {
  bool v6 = false;
  std::array<uint8_t, 16> bytes{};  // IPv4 in the first four

  static IpAddress v4(uint32_t address);
  std::string to_string() const;  // dotted, or IPv6 without brackets
};

// The public-address rule. IPv6 forms that carry an IPv4 address (6to4, Teredo) are public
// only when the carried address is too.
bool is_public_address(const IpAddress& address);

// Name resolution and the address rule, replaceable so tests can reach a loopback origin.
class ImageNetwork {
 public:
  virtual ~ImageNetwork() = default;
  virtual bool is_public(const IpAddress& address) const { return is_public_address(address); }
  [[nodiscard]] virtual Result<std::vector<IpAddress>> resolve(const std::string& host,
                                                               uint16_t port) const;
  // The port actually connected to for a URL port (tests map 80 to their server).
  virtual uint16_t connect_port(uint16_t url_port) const { return url_port; }
  virtual std::chrono::milliseconds timeout() const { return std::chrono::seconds(30); }

  static const ImageNetwork& system();
};

// Memory held by fetched bodies across all requests, until the web view has taken them.
class ByteBudget {
 public:
  explicit ByteBudget(uint64_t limit) : limit_(limit) {}
  bool reserve(uint64_t bytes);
  void release(uint64_t bytes);
  uint64_t in_use() const;

 private:
  mutable std::mutex mutex_;
  uint64_t limit_;
  uint64_t used_ = 0;
};

struct ImageFailure {
  int status = 502;  // 400, 403 or 502
  std::string message;
};

struct FetchedImage {
  std::string content_type;
  std::string body;
  uint64_t reserved = 0;  // bytes of the budget this body holds
};

struct ImageFetchResult {
  std::optional<FetchedImage> image;
  ImageFailure failure;  // when no image
};

[[nodiscard]] std::optional<ImageFailure> check_image_url(const WebUrl& url,
                                                          const ImageNetwork& network);
// Parses `text` and checks it.
[[nodiscard]] ImageFetchResult check_image_url_text(std::string_view text, WebUrl* parsed,
                                                    const ImageNetwork& network);

[[nodiscard]] ImageFetchResult fetch_remote_image(std::string_view url, const ImageNetwork& network,
                                                  ByteBudget* budget);

// The request path of the scheme into the remote URL: one leading '/' dropped, percent-escapes
// decoded (invalid ones kept), invalid UTF-8 replaced.
std::string image_url_from_request_path(std::string_view path);

// A fixed set of workers with a bounded queue: many images on one page never start more than
// `workers` threads, and a flood is refused instead of queued without end.
class FetchPool {
 public:
  FetchPool(size_t workers, size_t max_queued);
  ~FetchPool();
  FetchPool(const FetchPool&) = delete;
  FetchPool& operator=(const FetchPool&) = delete;

  // False when the queue is full; the job is then not run.
  bool submit(std::function<void()> job);

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  size_t max_queued_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace orvelle::platform
