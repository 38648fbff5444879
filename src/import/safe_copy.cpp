/*
 * Provides the steps of a guarded file copy: open the source, create the target, then move the
 * bytes between the two descriptors. Checks are made on open descriptors rather than paths, so
 * they hold for the file actually read. copy_open_file closes neither descriptor and leaves a
 * partial target behind on failure, so cleaning up is the caller's part.
 */
#include "import/safe_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "base/fs.h"

namespace orvelle::imports {

Result<int> open_regular_file(const std::filesystem::path& source) {
  // O_NONBLOCK keeps the open from hanging on a FIFO without a writer; the fstat below then
  // rejects it. With O_NOFOLLOW a link as the last path component fails with ELOOP.
  int fd = ::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ELOOP) return make_error("Attachment reference must point to a file");
    return make_error(base::system_error_text(errno));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return make_error("Attachment reference must point to a file");
  }
  return fd;
}

Status copy_open_file(int source_fd, int target_fd) {
  struct stat before {};
  if (::fstat(source_fd, &before) != 0) return make_error(base::system_error_text(errno));
  std::vector<char> buffer(1 << 20);
  uint64_t copied = 0;
  while (true) {
    ssize_t n = ::read(source_fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return make_error(base::system_error_text(errno));
    }
    if (n == 0) break;
    // A source that grows while we read must not fill the disk: stop once it passed its size.
    copied += static_cast<uint64_t>(n);
    if (copied > static_cast<uint64_t>(before.st_size))
      return make_error(std::string(kSourceChanged));
    // write may take fewer bytes than asked, so the rest is offered again from `done`.
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(target_fd, buffer.data() + done, static_cast<size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return make_error(base::system_error_text(errno));
      }
      done += w;
    }
  }
  struct stat after {};
  if (::fstat(source_fd, &after) != 0) return make_error(base::system_error_text(errno));
  // The byte count catches a source that shrank, the timestamp one rewritten at the same size.
  if (copied != static_cast<uint64_t>(before.st_size) || after.st_size != before.st_size ||
      after.st_mtim.tv_sec != before.st_mtim.tv_sec ||
      after.st_mtim.tv_nsec != before.st_mtim.tv_nsec) {
    return make_error(std::string(kSourceChanged));
  }
  if (::fsync(target_fd) != 0) return make_error(base::system_error_text(errno));
  return {};
}

CreatedFile create_new_file(const std::filesystem::path& path) {
  CreatedFile out;
  // O_EXCL makes an existing path fail with EEXIST, even a dangling link. The umask still narrows
  // 0666.
  out.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (out.fd < 0) {
    out.error = errno;
    out.message = base::system_error_text(errno);
  }
  return out;
}

}  // namespace orvelle::imports
