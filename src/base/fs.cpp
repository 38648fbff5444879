#include "base/fs.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>

#include "base/log.h"
#include "base/random.h"
#include "base/write_gate.h"

namespace orvelle::base {
namespace {

namespace fs = std::filesystem;

// Names drawn again when a temporary name is taken; collisions of 62^6 names are rare, so
// running out means something keeps creating them and we stop rather than spin.
constexpr int kTempNameAttempts = 64;

Error errno_error(int errnum) {
  return make_error(system_error_text(errnum));
}

// Closes a descriptor exactly once.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }

  int get() const { return fd_; }
  // Closes and reports the close error, which on some file systems is where a failed write
  // of buffered data surfaces.
  [[nodiscard]] Status close() {
    int fd = std::exchange(fd_, -1);
    if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return errno_error(errno);
    return {};
  }

 private:
  int fd_;
};

Status write_all(int fd, std::string_view bytes) {
  const char* data = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t written = ::write(fd, data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno_error(errno);
    }
    data += written;
    left -= static_cast<size_t>(written);
  }
  return {};
}

Status fsync_fd(int fd) {
  while (::fsync(fd) != 0) {
    if (errno == EINTR) continue;
    return errno_error(errno);
  }
  return {};
}

}  // namespace

// Some file systems cannot fsync a folder (EINVAL); the data itself is already on disk then, so
// that is not a failure.
size_t raise_open_file_limit(size_t at_most) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  const rlim_t wanted = std::min<rlim_t>(limit.rlim_max, static_cast<rlim_t>(at_most));
  if (wanted > limit.rlim_cur) {
    rlimit raised = limit;
    raised.rlim_cur = wanted;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return static_cast<size_t>(limit.rlim_cur);
}

void fsync_folder(const fs::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    logger("app_lib")->warn("Could not open folder {} to flush it: {}", folder.string(),
                            system_error_text(errno));
    return;
  }
  FileDescriptor holder(fd);
  if (::fsync(fd) != 0 && errno != EINVAL && errno != EROFS) {
    logger("app_lib")->warn("Could not flush folder {}: {}", folder.string(),
                            system_error_text(errno));
  }
}

namespace {

// The folder a new entry at `target` lands in; "File has no parent directory" for a root or
// an empty path. A bare file name lives in the current folder.
Result<fs::path> parent_folder(const fs::path& target) {
  if (target.empty() || !target.has_filename() || target == target.root_path()) {
    return make_error("File has no parent directory");
  }
  fs::path parent = target.parent_path();
  if (parent.empty()) return fs::path(".");
  return parent;
}

Result<std::string> read_up_to(const fs::path& path, size_t limit) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno_error(errno);
  FileDescriptor holder(fd);
  struct stat info {};
  if (::fstat(fd, &info) != 0) return errno_error(errno);
  if (S_ISDIR(info.st_mode)) return errno_error(EISDIR);
  std::string out;
  if (S_ISREG(info.st_mode) && info.st_size > 0) {
    out.reserve(std::min(limit, static_cast<size_t>(info.st_size)));
  }
  char buffer[65536];
  while (out.size() < limit) {
    size_t want = std::min(sizeof buffer, limit - out.size());
    ssize_t got = ::read(fd, buffer, want);
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno_error(errno);
    }
    if (got == 0) break;
    out.append(buffer, static_cast<size_t>(got));
  }
  return out;
}

}  // namespace

std::string system_error_text(int errnum) {
  char buffer[256];
  // The GNU variant returns a pointer that may or may not point into the buffer.
  const char* text = ::strerror_r(errnum, buffer, sizeof buffer);
  return text != nullptr ? std::string(text) : fmt::format("Unknown error {}", errnum);
}

namespace {

// Writes `bytes` to a fresh temporary file beside `target` with the mode the target will have;
// `flush` makes it durable before it is closed.
Result<StagedFile> write_temporary(const fs::path& target, std::string_view bytes,
                                   std::string_view purpose, NewFileMode mode, bool flush) {
  ORV_ASSIGN(fs::path folder, parent_folder(target));

  // The existing file's permission bits are kept so a note saved by us never turns private or
  // loses its group bits.
  std::optional<mode_t> keep_mode;
  struct stat existing {};
  if (::stat(target.c_str(), &existing) == 0) {
    keep_mode = existing.st_mode & 07777;
  } else if (errno != ENOENT) {
    return errno_error(errno);
  }

  const mode_t create_mode = mode == NewFileMode::Private ? 0600 : 0666;
  fs::path temp;
  int fd = -1;
  for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
    temp = folder / fmt::format(".orvelle-{}-{}", purpose, random_alphanumeric(6));
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, create_mode);
    if (fd >= 0 || errno != EEXIST) break;
  }
  if (fd < 0) return errno_error(errno);

  FileDescriptor file(fd);
  auto fail = [&](Error error) -> Result<StagedFile> {
    (void)file.close();
    ::unlink(temp.c_str());
    return error;
  };

  if (auto written = write_all(file.get(), bytes); !written.ok()) return fail(written.take_error());
  if (flush) {
    if (auto synced = fsync_fd(file.get()); !synced.ok()) return fail(synced.take_error());
  }
  // Private files stay owner-only whatever was there before; the others take the old bits.
  if (mode == NewFileMode::Private) {
    if (::fchmod(file.get(), 0600) != 0) return fail(errno_error(errno));
  } else if (keep_mode && ::fchmod(file.get(), *keep_mode) != 0) {
    return fail(errno_error(errno));
  }
  if (auto closed = file.close(); !closed.ok()) return fail(closed.take_error());
  return StagedFile{target, temp};
}

Status rename_into_place(const StagedFile& staged) {
  if (::rename(staged.temporary.c_str(), staged.target.c_str()) != 0) {
    int err = errno;
    ::unlink(staged.temporary.c_str());
    return make_error(fmt::format("{}{}", kPersistFailedPrefix, system_error_text(err)));
  }
  return {};
}

}  // namespace

Status atomic_write(const fs::path& target, std::string_view bytes, std::string_view purpose,
                    NewFileMode mode) {
  std::optional<WriteGate::Pass> pass = WriteGate::process().enter();
  if (!pass) return make_error(std::string(kWritesClosed));
  ORV_ASSIGN(StagedFile staged, write_temporary(target, bytes, purpose, mode, true));
  ORV_TRY(rename_into_place(staged));
  // The new content is in place and visible; a failed folder flush is logged, not reported,
  // so callers do not roll back a save that happened.
  fsync_folder(staged.temporary.parent_path());
  return {};
}

Result<StagedFile> stage_file(const fs::path& target, std::string_view bytes,
                              std::string_view purpose) {
  std::optional<WriteGate::Pass> pass = WriteGate::process().enter();
  if (!pass) return make_error(std::string(kWritesClosed));
  return write_temporary(target, bytes, purpose, NewFileMode::Default, false);
}

Status sync_file_system(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno_error(errno);
  FileDescriptor holder(fd);
  if (::syncfs(fd) != 0) return errno_error(errno);
  return {};
}

Status put_staged_file(const StagedFile& staged) {
  std::optional<WriteGate::Pass> pass = WriteGate::process().enter();
  if (!pass) {
    ::unlink(staged.temporary.c_str());
    return make_error(std::string(kWritesClosed));
  }
  return rename_into_place(staged);
}

void discard_staged_file(const StagedFile& staged) {
  ::unlink(staged.temporary.c_str());
}

Status rename_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    return {};
  }
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno_error(errno);
  return detail::rename_no_replace_fallback(from, to);
}

Status detail::rename_no_replace_fallback(const fs::path& from, const fs::path& to) {
  struct stat info {};
  if (::lstat(from.c_str(), &info) != 0) return errno_error(errno);
  if (!S_ISDIR(info.st_mode)) {
    // link() refuses an existing destination atomically.
    if (::link(from.c_str(), to.c_str()) == 0) {
      if (::unlink(from.c_str()) != 0) {
        int err = errno;
        ::unlink(to.c_str());
        return errno_error(err);
      }
      return {};
    }
    if (errno != EPERM && errno != ENOTSUP && errno != EXDEV && errno != EMLINK) {
      return errno_error(errno);
    }
  }
  // Folders (and files on file systems without hard links): check, then rename. Another
  // process creating `to` in between would be replaced if it is an empty folder; rename()
  // refuses a non-empty one.
  struct stat dest {};
  if (::lstat(to.c_str(), &dest) == 0) return errno_error(EEXIST);
  if (errno != ENOENT) return errno_error(errno);
  if (::rename(from.c_str(), to.c_str()) != 0) return errno_error(errno);
  return {};
}

Result<std::string> read_file(const fs::path& path) {
  return read_up_to(path, std::numeric_limits<size_t>::max());
}

Result<std::string> read_head(const fs::path& path, size_t max_bytes) {
  return read_up_to(path, max_bytes);
}

Status create_exclusive(const fs::path& path, std::string_view bytes, NewFileMode mode) {
  std::optional<WriteGate::Pass> pass = WriteGate::process().enter();
  if (!pass) return make_error(std::string(kWritesClosed));
  ORV_ASSIGN(fs::path folder, parent_folder(path));
  const mode_t create_mode = mode == NewFileMode::Private ? 0600 : 0666;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, create_mode);
  if (fd < 0) return errno_error(errno);
  FileDescriptor file(fd);
  auto fail = [&](Error error) -> Status {
    (void)file.close();
    ::unlink(path.c_str());
    return error;
  };
  if (auto written = write_all(file.get(), bytes); !written.ok()) return fail(written.take_error());
  if (auto synced = fsync_fd(file.get()); !synced.ok()) return fail(synced.take_error());
  if (auto closed = file.close(); !closed.ok()) return fail(closed.take_error());
  fsync_folder(folder);
  return {};
}

}  // namespace orvelle::base
