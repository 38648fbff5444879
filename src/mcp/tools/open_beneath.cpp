/*
 * Opens a path below a root descriptor with one openat2 call, or by walking it folder by folder
 * when that call is refused.
 */
#include "mcp/tools/open_beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace orvelle::mcp {

int open_beneath(int root_fd, std::string_view relative, int flags) {
  const std::string target = relative.empty() ? "." : std::string(relative);
  open_how how{};
  how.flags = static_cast<uint64_t>(flags | O_NOFOLLOW | O_CLOEXEC);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  long fd = ::syscall(SYS_openat2, root_fd, target.c_str(), &how, sizeof(how));
  // Only these three errors lead to the walk; others, such as ENOENT or ELOOP, are the answer and
  // go back with errno untouched.
  if (fd >= 0 || (errno != ENOSYS && errno != EPERM && errno != E2BIG)) {
    return static_cast<int>(fd);
  }
  // The walk closes each folder it leaves, so it starts from a duplicate and the caller keeps
  // root_fd.
  int dir = ::fcntl(root_fd, F_DUPFD_CLOEXEC, 0);
  size_t start = 0;
  while (dir >= 0) {
    size_t slash = relative.find('/', start);
    const bool last = slash == std::string_view::npos;
    std::string name(relative.substr(start, last ? std::string_view::npos : slash - start));
    if (name.empty()) name = ".";
    int next = ::openat(
        dir, name.c_str(),
        last ? flags | O_NOFOLLOW | O_CLOEXEC : O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // close may overwrite errno, which callers read.
    const int saved = errno;
    ::close(dir);
    errno = saved;
    if (last) return next;
    dir = next;
    start = slash + 1;
  }
  return -1;
}

}  // namespace orvelle::mcp
