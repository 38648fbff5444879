#pragma once
// The bytes of a kept file written through a buffer, with their count and a digest of them
// that finish() writes after them, for a reader to tell a torn or altered file.

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>

namespace orvelle::vault {

// `Digest` has add(const char*, size_t) and value() -> uint64_t.
template <class Digest>
class DigestedWriter {
 public:
  explicit DigestedWriter(int fd) : fd_(fd) { buffer_.reserve(kBuffer); }

  void bytes(const void* data, size_t size) {
    const char* at = static_cast<const char*>(data);
    digest_.add(at, size);
    written_ += size;
    while (size > 0) {
      const size_t take = std::min(kBuffer - buffer_.size(), size);
      buffer_.append(at, take);
      at += take;
      size -= take;
      if (buffer_.size() == kBuffer) flush();
    }
  }
  // Writes the digest of everything so far after it; false when any write failed.
  bool finish() {
    const uint64_t digest = digest_.value();
    buffer_.append(reinterpret_cast<const char*>(&digest), sizeof(digest));
    written_ += sizeof(digest);
    flush();
    return ok_;
  }
  // Bytes written so far, the digest too once finished.
  uint64_t written() const { return written_; }

 private:
  static constexpr size_t kBuffer = size_t{1} << 20;
  void flush() {
    size_t done = 0;
    while (ok_ && done < buffer_.size()) {
      const ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ok_ = false;
        break;
      }
      done += static_cast<size_t>(n);
    }
    buffer_.clear();
  }
  int fd_;
  std::string buffer_;
  Digest digest_;
  uint64_t written_ = 0;
  bool ok_ = true;
};

}  // namespace orvelle::vault
