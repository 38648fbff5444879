#pragma once
// Owns one file descriptor and closes it once.

#include <unistd.h>

#include <utility>

namespace orvelle::base {

class UniqueFd {
 public:
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now and reports the failure a deferred write error may only show here.
  int close() { return ::close(std::exchange(fd_, -1)); }
  // Gives the descriptor to a new owner, such as a library that closes it itself.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

}  // namespace orvelle::base
