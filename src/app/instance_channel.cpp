/*
 * Gives one process per key an flock and a listening Unix socket, and lets later launches send it
 * their command line. claim_instance tries the lock first: the winner replaces the socket and gets
 * an InstanceServer, while the loser goes through hand_over, which can still end with the lock if
 * the holder exits meanwhile. The lock guards the socket path, so unlinking and binding need it
 * held. A new server already listens, but connections wait until start() launches the thread,
 * which answers them one at a time until the destructor wakes it through a pipe.
 */
#include "app/instance_channel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "app/launch_message.h"
#include "base/fs.h"
#include "base/log.h"

namespace orvelle::app {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kAnswer = "ok";
// Bounds each single send or receive rather than the whole exchange. One thread serves every peer,
// so a silent one delays the next by up to 2 s.
constexpr auto kPeerTimeout = std::chrono::seconds(2);

std::shared_ptr<spdlog::logger> log() {
  return base::logger("app_lib");
}

std::string errno_text() {
  return base::system_error_text(errno);
}

// Sole owner of a descriptor, -1 standing for none, so the early returns below close what they
// opened.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

Result<sockaddr_un> socket_address(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  // The terminating NUL must fit too: with Linux's 108-byte sun_path, 107 bytes pass and 108 are
  // refused.
  if (text.size() >= sizeof(address.sun_path)) {
    return make_error("The instance socket path is too long: " + text);
  }
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

Result<uid_t> peer_uid(int fd) {
  ucred credentials{};
  socklen_t size = sizeof(credentials);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) {
    return make_error(errno_text());
  }
  return credentials.uid;
}

void set_timeouts(int fd, std::chrono::milliseconds timeout) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  // Takes the remainder alone, as tv_usec must stay below one million: 2500 ms gives 2 s and
  // 500000 microseconds.
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a vanished peer into an EPIPE error; without it SIGPIPE would end the
    // process by default.
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Reads until the peer closes its side; false on a timeout, an error or more than `limit` bytes.
bool read_to_end(int fd, std::string& out, size_t limit) {
  char buffer[8192];
  while (true) {
    ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out.append(buffer, static_cast<size_t>(n));
    // Tested after the append, so `out` can pass the limit by at most one buffer before the read
    // is given up.
    if (out.size() > limit) return false;
  }
}

}  // namespace

Status ensure_private_folder(const fs::path& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return make_error("Cannot create " + folder.string() + ": " + errno_text());
  }
  struct stat info {};
  // lstat looks at the entry itself, so a symbolic link fails the folder test below even when its
  // target is a folder.
  if (::lstat(folder.c_str(), &info) != 0) {
    return make_error("Cannot read " + folder.string() + ": " + errno_text());
  }
  if (!S_ISDIR(info.st_mode)) return make_error(folder.string() + " is not a folder.");
  if (info.st_uid != ::getuid()) {
    return make_error(folder.string() + " belongs to another user.");
  }
  // Any group or other bit triggers the chmod: 0750 & 077 is 050, while 0700 gives 0 and is left
  // alone.
  if ((info.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) {
    return make_error("Cannot make " + folder.string() + " private: " + errno_text());
  }
  return {};
}

Result<fs::path> instance_folder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/') {
    struct stat info {};
    if (::stat(runtime, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid()) {
      fs::path folder = fs::path(runtime) / "orvelle";
      ORV_TRY(ensure_private_folder(folder));
      return folder;
    }
  }
  fs::path folder = fs::path("/tmp") / ("orvelle-" + std::to_string(::getuid()));
  ORV_TRY(ensure_private_folder(folder));
  return folder;
}

InstanceServer::InstanceServer(int lock_fd, int listen_fd, fs::path socket_path)
    : lock_fd_(lock_fd),
      listen_fd_(listen_fd),
      socket_path_(std::move(socket_path)),
      expected_uid_(::getuid()) {
  // Without the pipe the thread could not be told to stop, so start() takes -1 as a reason not to
  // launch it.
  if (::pipe2(wake_fds_, O_CLOEXEC) != 0) wake_fds_[0] = wake_fds_[1] = -1;
}

InstanceServer::~InstanceServer() {
  // The thread has to end before its descriptors are closed, or serve() could poll a number
  // already reused for something else.
  if (thread_.joinable()) {
    char stop = 's';
    if (wake_fds_[1] >= 0) (void)!::write(wake_fds_[1], &stop, 1);
    thread_.join();
  }
  // Still holding the lock: the socket is ours to remove.
  ::unlink(socket_path_.c_str());
  ::close(listen_fd_);
  // The lock goes after these, last of all, so the next launch to get it cannot have its new
  // socket unlinked by this destructor.
  for (int fd : wake_fds_) {
    if (fd >= 0) ::close(fd);
  }
  ::close(lock_fd_);
}

void InstanceServer::start(LaunchHandler handler) {
  if (thread_.joinable() || wake_fds_[0] < 0) return;
  handler_ = std::move(handler);
  thread_ = std::thread([this] { serve(); });
}

void InstanceServer::serve() {
  pthread_setname_np(pthread_self(), "instance");
  while (true) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_fds_[0], POLLIN, 0}};
    int ready = ::poll(fds, 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    // The wake pipe is tested ahead of the listener, so a stop wins over connections still in the
    // backlog.
    if (ready < 0 || (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    int connection = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    answer(connection);
    ::close(connection);
  }
}

// Checks the peer's user before reading a byte. A refusal sends nothing back: the launching side
// sees the stream end without the answer and reports kInstanceNotAnswering.
void InstanceServer::answer(int connection) {
  Result<uid_t> uid = peer_uid(connection);
  if (!uid.ok()) {
    log()->warn("Refused a launch hand-over: cannot identify the peer: {}", uid.error());
    return;
  }
  if (*uid != expected_uid_) {
    log()->warn("Refused a launch hand-over from another user (uid {})", *uid);
    return;
  }
  set_timeouts(connection, kPeerTimeout);
  std::string bytes;
  if (!read_to_end(connection, bytes, kMaxLaunchMessageBytes)) {
    log()->warn("Refused a launch hand-over: the message was incomplete or too large");
    return;
  }
  Result<LaunchRequest> launch = decode_launch(bytes);
  if (!launch.ok()) {
    log()->warn("Refused a launch hand-over: {}", launch.error());
    return;
  }
  // The handler's running time counts against the launching process's answer limit, 5 s by
  // default, since the answer follows it.
  if (handler_) handler_(std::move(launch).value());
  (void)write_all(connection, kAnswer);
}

namespace {

// Connects to the running instance, retrying while it has the lock but is not listening yet.
// An instance that is ending has stopped listening but may hold its lock a while longer: once
// the lock comes free, this launch is the instance (an empty descriptor says so).
Result<Fd> connect_to_running(int lock_fd, const sockaddr_un& address,
                              std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) return make_error(errno_text());
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
      return fd;
    }
    // ENOENT means no socket path yet, ECONNREFUSED a path with no listener. The result is kept
    // because flock may overwrite errno.
    bool not_yet = errno == ENOENT || errno == ECONNREFUSED || errno == EAGAIN || errno == EINTR;
    if (not_yet && ::flock(lock_fd, LOCK_EX | LOCK_NB) == 0) return Fd(-1);
    if (!not_yet || std::chrono::steady_clock::now() >= deadline) {
      return make_error(std::string(kInstanceNotAnswering));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Hands the launch over; answers false when the running instance ended meanwhile and the lock
// is now this launch's.
Result<bool> hand_over(int lock_fd, const sockaddr_un& address, const LaunchRequest& launch,
                       HandOverLimits limits) {
  ORV_ASSIGN(Fd fd, connect_to_running(lock_fd, address, limits.connect));
  if (fd.get() < 0) return false;
  // The folder is private already; checking the listener too keeps a hand-over from ever
  // reaching a process of someone else.
  Result<uid_t> uid = peer_uid(fd.get());
  if (!uid.ok() || *uid != ::getuid()) return make_error(std::string(kInstanceNotAnswering));
  set_timeouts(fd.get(), limits.answer);
  // The message carries no total length; the SHUT_WR that follows marks its end, and without it
  // the server would read until its timeout.
  if (!write_all(fd.get(), encode_launch(launch))) {
    return make_error(std::string(kInstanceNotAnswering));
  }
  ::shutdown(fd.get(), SHUT_WR);
  std::string answer;
  if (!read_to_end(fd.get(), answer, kAnswer.size()) || answer != kAnswer) {
    return make_error(std::string(kInstanceNotAnswering));
  }
  return true;
}

}  // namespace

// The friend that reaches the private constructor, which std::make_unique could not.
struct InstanceClaimer {
  static std::unique_ptr<InstanceServer> make(int lock_fd, int listen_fd, fs::path socket_path) {
    return std::unique_ptr<InstanceServer>(
        new InstanceServer(lock_fd, listen_fd, std::move(socket_path)));
  }
};

Result<InstanceClaim> claim_instance(const fs::path& folder, std::string_view key,
                                     const LaunchRequest& launch, HandOverLimits limits) {
  fs::path lock_path = folder / ("instance-" + std::string(key) + ".lock");
  fs::path socket_path = folder / ("instance-" + std::string(key) + ".sock");
  ORV_ASSIGN(sockaddr_un address, socket_address(socket_path));

  // O_CLOEXEC matters for the lock itself: an flock belongs to the open file description, so a
  // child process inheriting it would keep the lock held after this process ends.
  Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (lock.get() < 0) return make_error("Cannot open " + lock_path.string() + ": " + errno_text());
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK)
      return make_error("Cannot lock " + lock_path.string() + ": " + errno_text());
    ORV_ASSIGN(bool handed, hand_over(lock.get(), address, launch, limits));
    if (handed) return InstanceClaim{InstanceRole::HandedOver, nullptr};
  }

  // The lock is ours, so a socket left behind belongs to an instance that has ended.
  ::unlink(socket_path.c_str());
  Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (listener.get() < 0) return make_error(errno_text());
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    return make_error("Cannot listen on " + socket_path.string() + ": " + errno_text());
  }
  ::chmod(socket_path.c_str(), 0600);
  if (::listen(listener.get(), 16) != 0) {
    ::unlink(socket_path.c_str());
    return make_error("Cannot listen on " + socket_path.string() + ": " + errno_text());
  }
  return InstanceClaim{InstanceRole::Primary,
                       InstanceClaimer::make(lock.release(), listener.release(), socket_path)};
}

}  // namespace orvelle::app
