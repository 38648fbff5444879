/*
 * Prepares the credential folder, reads files under a size cap and replaces credential files
 * atomically. Both writers hand their text to publish, which checks the folder, stages the text in
 * a new file there, syncs it and renames it over the target, so a reader finds the old content or
 * the new, not a part of it. The steps after the folder is opened go through its descriptor and
 * therefore stay in that folder even if its path is renamed meanwhile. Ids and secrets are both
 * built from uuid_hex.
 */
#include "mcp/policy/credentials.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "base/hash.h"
#include "base/random.h"
#include "base/unique_fd.h"
#include "base/write_gate.h"
#include "records/json_write.h"

namespace orvelle::mcp {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDirNotReal = "MCP credential directory must not be a symlink or file.";
constexpr std::string_view kDirUnavailable = "MCP credential directory is unavailable.";
constexpr std::string_view kDirNotCreated = "Could not create MCP credential directory.";
constexpr std::string_view kNotProtected = "Could not protect MCP credentials.";
constexpr std::string_view kFileUnavailable = "File is unavailable.";
constexpr std::string_view kNotRegular = "A regular file is required.";
constexpr std::string_view kNotOpened = "File could not be opened.";
constexpr std::string_view kNotRead = "File could not be read.";
constexpr std::string_view kTooLarge = "File exceeds the MCP size limit.";
constexpr std::string_view kNoParent = "Invalid credential path.";
constexpr std::string_view kTargetNotFile =
    "MCP credential file must not be a symlink or directory.";
constexpr std::string_view kNotStaged = "Could not stage MCP credentials.";
constexpr std::string_view kNotSerialized = "Could not serialize MCP configuration.";
constexpr std::string_view kNotSaved = "Could not save MCP credentials.";
constexpr std::string_view kNotPublished = "Could not publish MCP credentials.";

Error fail(std::string_view text) {
  return make_error(std::string(text));
}

std::string uuid_hex() {
  std::array<uint8_t, 16> bytes{};
  base::random_bytes(bytes);
  // Sets the version 4 and variant bits of a random UUID, so 0xab in byte 6 becomes 0x4b and 0xff
  // in byte 8 becomes 0xbf. That leaves 122 random bits, written as 32 hex digits without dashes.
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0f) | 0x40);
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3f) | 0x80);
  return base::hex_encode(bytes);
}

// The folder must be ours: another user's folder could be read by them whatever its mode says.
Status protect_dir_fd(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) return fail(kNotProtected);
  if (st.st_uid != ::geteuid()) return fail(kNotProtected);
  // The 07777 mask takes in the setuid, setgid and sticky bits, so 02700 is also reset to 0700. A
  // folder that already has the right mode is not touched.
  if ((st.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0) return fail(kNotProtected);
  return {};
}

// write may take only part of the data: if it accepts 60 of 100 bytes, the loop goes on with the
// other 40. A return of 0 counts as failure, so the loop cannot spin without progress.
Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(kNotSaved);
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// Stages `text` beside `target` in the already checked folder and renames it into place.
Status publish(const fs::path& target, const std::string& text) {
  fs::path parent = target.parent_path();
  // Refuses a bare name such as "a.json", which has no folder, and "dir/", which has no file name.
  if (parent.empty() || !target.has_filename()) return fail(kNoParent);
  ORV_TRY(ensure_credential_dir(parent));
  base::UniqueFd dir(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir.get() < 0) return fail(kDirUnavailable);
  ORV_TRY(protect_dir_fd(dir.get()));
  const std::string name = target.filename().string();
  struct stat existing {};
  // Checks the entry itself without following a link. A target that does not exist yet passes,
  // because fstatat then fails.
  if (::fstatat(dir.get(), name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 &&
      (S_ISDIR(existing.st_mode) || S_ISLNK(existing.st_mode))) {
    return fail(kTargetNotFile);
  }

  // Entered before anything is created and held until return, so a closed gate leaves no staged
  // file and an admitted write covers staging, rename and folder sync.
  std::optional<base::WriteGate::Pass> pass = base::WriteGate::process().enter();
  if (!pass) return make_error(std::string(base::kWritesClosed));
  std::string staged;
  int fd = -1;
  // Only a name collision is worth another random name, up to 16 tries; any other error ends the
  // loop. O_EXCL guarantees that the staged file is newly created and not an existing one.
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    staged = ".tmp" + base::random_alphanumeric(6);
    fd = ::openat(dir.get(), staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return fail(kNotStaged);
  base::UniqueFd file(fd);
  // For failures after staging: removes the staged file and leaves the target as it was.
  auto discard = [&](std::string_view text) {
    ::unlinkat(dir.get(), staged.c_str(), 0);
    return fail(text);
  };
  // The umask can only narrow the mode; this makes sure nothing wider survives either.
  if (::fchmod(file.get(), 0600) != 0) return discard(kNotProtected);
  // The data must reach the disk before the rename; otherwise a crash could leave the final name
  // pointing at an empty or partial file.
  if (!write_all(file.get(), text).ok() || ::fsync(file.get()) != 0) return discard(kNotSaved);
  // Some filesystems report a delayed write error only at close, so its result counts as well.
  if (file.close() != 0) return discard(kNotSaved);
  // Within one folder the rename replaces an existing target in a single step. The folder sync
  // that follows is there to make the new name last through a crash, and its result does not
  // change the outcome.
  if (::renameat(dir.get(), staged.c_str(), dir.get(), name.c_str()) != 0) {
    return discard(kNotPublished);
  }
  ::fsync(dir.get());
  return {};
}

}  // namespace

// Two ids joined give 64 hex digits with 244 random bits.
std::string new_mcp_secret() {
  return uuid_hex() + uuid_hex();
}

std::string new_hex_uuid() {
  return uuid_hex();
}

Status ensure_credential_dir(const fs::path& dir) {
  struct stat st {};
  // lstat looks at the entry itself, so a link to a folder is seen as a link and refused below.
  if (::lstat(dir.c_str(), &st) != 0) {
    if (errno != ENOENT) return fail(kDirUnavailable);
    // EEXIST is accepted because another process may have created the folder since the check; the
    // second lstat then judges whatever is there. Only the last path component is created, so a
    // missing parent fails.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail(kDirNotCreated);
    if (::lstat(dir.c_str(), &st) != 0) return fail(kDirNotCreated);
  }
  if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode)) return fail(kDirNotReal);
  // The path can change after lstat, so the open repeats the link and folder tests, and the owner
  // and mode are then checked on the descriptor.
  base::UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0)
    return errno == ELOOP || errno == ENOTDIR ? fail(kDirNotReal) : fail(kDirUnavailable);
  return protect_dir_fd(fd.get());
}

Result<std::string> read_limited_file(const fs::path& path, size_t limit) {
  struct stat by_path {};
  if (::lstat(path.c_str(), &by_path) != 0) return fail(kFileUnavailable);
  if (!S_ISREG(by_path.st_mode)) return fail(kNotRegular);
  // O_NONBLOCK: a FIFO swapped in after the check must not block the open.
  base::UniqueFd fd(
      ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
  if (fd.get() < 0) return errno == ELOOP ? fail(kNotRegular) : fail(kNotOpened);
  struct stat by_fd {};
  if (::fstat(fd.get(), &by_fd) != 0) return fail(kFileUnavailable);
  if (!S_ISREG(by_fd.st_mode)) return fail(kNotRegular);
  // The same device and inode show that the opened file is the one examined by path; a file
  // swapped in between is refused.
  if (by_fd.st_dev != by_path.st_dev || by_fd.st_ino != by_path.st_ino) return fail(kNotRegular);
  // The reported size is only a first guess for the buffer, since the file may grow or shrink
  // while it is read.
  return read_limited_fd(fd.get(), limit, static_cast<size_t>(by_fd.st_size));
}

Result<std::string> read_limited_fd(int fd, size_t limit, size_t expected_size) {
  std::string out;
  // The extra byte leaves room for the read that finds the end of the file, and makes an oversized
  // file detectable: with a limit of 100 the buffer can reach 101 bytes, and a 101st byte read
  // means too large.
  out.resize(std::min(limit, expected_size) + 1);
  size_t filled = 0;
  while (filled <= limit) {
    // The loop condition keeps `filled` at or below the limit, so growing up to limit + 1 always
    // leaves at least one free byte, and a read of 0 can only mean the end of the file. With a
    // limit of 100, a full buffer of 41 grows to 101.
    if (filled == out.size()) out.resize(std::min(limit + 1, out.size() * 2 + 4096));
    ssize_t n = ::read(fd, out.data() + filled, out.size() - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(kNotRead);
    if (n == 0) break;
    filled += static_cast<size_t>(n);
  }
  if (filled > limit) return fail(kTooLarge);
  out.resize(filled);
  return out;
}

Status write_grants_file(const fs::path& target, const std::vector<records::Grant>& grants) {
  if (target.parent_path().empty()) return fail(kNoParent);
  Result<std::string> text = records::grants_file_text(grants);
  if (!text.ok()) {
    // Still refuse a link or folder first, as every writer does.
    ORV_TRY(ensure_credential_dir(target.parent_path()));
    return fail(kNotSerialized);
  }
  return publish(target, *text);
}

Status write_connection_file(const fs::path& target, const records::Connection& connection) {
  return publish(target, connection_file_text(connection));
}

// Copies the grant's current secret and mode, so a connection file has to be written again after
// either changes.
records::Connection connection_for_grant(const records::Grant& grant, const std::string& endpoint) {
  return records::Connection{1, grant.mode, grant.id, endpoint, grant.secret};
}

std::string connection_file_text(const records::Connection& connection) {
  return records::dump_pretty(records::to_json(connection));
}

}  // namespace orvelle::mcp
