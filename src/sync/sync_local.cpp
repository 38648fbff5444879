/*
 * Reads, replaces and trashes vault files for the sync. Content is identified by its SHA-256 hash,
 * and files are compared with the hash the scan saw, so that a mismatch ends the sync. A plain
 * download goes through write_downloaded_file, which takes the vault lock, checks the target and
 * passes on to write_synced_file. write_synced_file and move_to_trash take no lock and compare
 * nothing with the scan, so their callers do both first.
 */
#include "sync/sync_local.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "base/fs.h"
#include "base/hash.h"
#include "base/random.h"
#include "base/time.h"
#include "base/unique_fd.h"
#include "base/utf8.h"
#include "base/write_gate.h"
#include "daily/daily_template.h"
#include "sync/sync_paths.h"
#include "sync/sync_state.h"
#include "sync/webdav_client.h"
#include "vault/notebook_icons.h"
#include "vault/paths.h"
#include "vault/trash.h"

namespace orvelle::sync {

namespace fs = std::filesystem;

namespace {

std::string changed_locally(const fs::path& path) {
  return fmt::format("Sync stopped because {} changed locally during sync", path.string());
}

// Hash and size of a file, or why it cannot be read; ENOENT is reported as such.
struct FileDigest {
  std::string hash;
  uint64_t size = 0;
};

// open_errno is set only when the open fails, so a caller can tell a missing file from other
// errors; a later failure leaves it 0. O_NOFOLLOW makes a symlink at the end of the path an error
// instead of hashing what it points to.
Result<FileDigest> digest_path(const fs::path& path, int& open_errno) {
  open_errno = 0;
  const int raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (raw < 0) {
    open_errno = errno;
    return make_error(base::system_error_text(errno));
  }
  base::UniqueFd fd(raw);
  struct stat st {};
  if (::fstat(raw, &st) != 0) return make_error(base::system_error_text(errno));
  std::vector<char> buffer(kHashBufferSize);
  ORV_ASSIGN(std::string hash, hash_file(raw, buffer));
  return FileDigest{std::move(hash), static_cast<uint64_t>(st.st_size)};
}

// Copies the downloaded body into a temporary file beside the target and renames it over the
// target, keeping an existing target's permissions, so readers see the old or the new file.
Status write_downloaded_atomically(const fs::path& target, const DownloadedFile& body) {
  std::optional<base::WriteGate::Pass> pass = base::WriteGate::process().enter();
  if (!pass) return make_error(std::string(base::kWritesClosed));
  struct stat existing {};
  const bool exists = ::lstat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);
  if (exists && ::access(target.c_str(), W_OK) != 0 && errno == EACCES) {
    return make_error("File is read-only");
  }
  fs::path temp;
  int raw = -1;
  for (int attempt = 0; attempt < 16 && raw < 0; ++attempt) {
    // Placed in the target's own folder, since rename cannot cross file systems. O_EXCL refuses a
    // name that is taken, and only that error leads to another try.
    temp = target.parent_path() / (".orvelle-save-" + base::random_alphanumeric(6));
    raw = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (raw < 0 && errno != EEXIST) return make_error(base::system_error_text(errno));
  }
  if (raw < 0) return make_error(base::system_error_text(EEXIST));
  base::UniqueFd out(raw);
  auto fail = [&](int err) {
    ::unlink(temp.c_str());
    return make_error(base::system_error_text(err));
  };
  std::vector<char> buffer(kHashBufferSize);
  uint64_t offset = 0;
  while (offset < body.size) {
    // pread takes its own offset and leaves the descriptor's position alone. An end of file before
    // body.size, say after 60 of 100 bytes, becomes EIO, so a shortened body does not replace the
    // target.
    const ssize_t r =
        ::pread(body.fd->get(), buffer.data(), buffer.size(), static_cast<off_t>(offset));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return fail(r < 0 ? errno : EIO);
    size_t done = 0;
    while (done < static_cast<size_t>(r)) {
      const ssize_t w = ::write(raw, buffer.data() + done, static_cast<size_t>(r) - done);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return fail(errno);
      done += static_cast<size_t>(w);
    }
    offset += static_cast<uint64_t>(r);
  }
  if (exists) ::fchmod(raw, existing.st_mode & 07777);
  // The data must reach the disk before the rename, or a crash could leave the target's name on an
  // incomplete file. close is checked too, as it can report a late write error.
  if (::fsync(raw) != 0) return fail(errno);
  if (out.close() != 0) return fail(errno);
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    // Saved first, because unlink may change errno.
    const int err = errno;
    ::unlink(temp.c_str());
    return make_error(std::string(base::kPersistFailedPrefix) + base::system_error_text(err));
  }
  return {};
}

Status check_metadata_content(std::string_view path, std::string_view text) {
  if (path == ".orvelle/tag_styles.json" || path == ".orvelle/notebook_icons.json") {
    if (!base::is_valid_utf8(text)) return make_error("stream did not contain valid UTF-8");
    const std::string_view name = path.substr(path.rfind('/') + 1);
    // Only success matters here: the list of icons is dropped, but a text it cannot be drawn from
    // is refused.
    Result<std::vector<std::string>> icons = vault::icon_files_referenced_by(name, text);
    if (!icons.ok()) return icons.take_error();
  } else if (path == ".orvelle/daily-template.md") {
    // A template the backup would refuse must not arrive through the sync either.
    if (text.size() > daily::kMaxDailyTemplateBytes) {
      return make_error("Daily template exceeds the 256 KiB limit");
    }
    if (!base::is_valid_utf8(text)) return make_error("Daily template must be UTF-8 text");
  }
  return {};
}

// Names the same paths as check_metadata_content and has to stay in step with it. It spares other
// downloads from being read into memory as a whole.
bool needs_content_check(std::string_view path) {
  return path == ".orvelle/tag_styles.json" || path == ".orvelle/notebook_icons.json" ||
         path == ".orvelle/daily-template.md";
}

}  // namespace

// Reads from the descriptor's current position to the end. The buffer must not be empty, since a
// read of zero bytes returns 0 and would pass for the end of the file. An empty file gives the
// hash of no bytes, not an error.
Result<std::string> hash_file(int fd, std::vector<char>& buffer) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  while (true) {
    const ssize_t r = ::read(fd, buffer.data(), buffer.size());
    if (r < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      EVP_MD_CTX_free(ctx);
      return make_error(base::system_error_text(err));
    }
    if (r == 0) break;
    EVP_DigestUpdate(ctx, buffer.data(), static_cast<size_t>(r));
  }
  unsigned char digest[32];
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx, digest, &length);
  EVP_MD_CTX_free(ctx);
  return base::hex_encode(std::span<const uint8_t>(digest, length));
}

// With a hash, the file must exist and match it; without one, nothing may exist at the path. A
// file that is there but cannot be read is an error in both cases.
Status check_local_unchanged(const fs::path& path, const std::optional<std::string>& expected) {
  int open_errno = 0;
  Result<FileDigest> digest = digest_path(path, open_errno);
  if (!digest.ok()) {
    if (open_errno == ENOENT) {
      if (!expected) return {};
      return make_error(changed_locally(path));
    }
    return make_error(local_file_error("read", path, digest.error()));
  }
  if (expected && digest->hash == *expected) return {};
  return make_error(changed_locally(path));
}

// The hash is taken from the very bytes that are returned, so the upload sends what the scan saw
// even if the file changes right afterwards.
Result<std::string> read_local_for_upload(const LocalFile& file) {
  Result<std::string> bytes = base::read_file(file.path);
  if (!bytes.ok())
    return make_error(fmt::format("Cannot read {}: {}", file.path.string(), bytes.error()));
  if (base::sha256_hex(*bytes) != file.hash) return make_error(changed_locally(file.path));
  return bytes;
}

Status write_synced_file(const fs::path& vault, std::string_view path, const SyncContent& content,
                         ChangedFiles& changed, const fs::path* on_disk) {
  ORV_TRY(validate_sync_path(path));
  const fs::path target = on_disk ? *on_disk : vault / fs::path(std::string(path));
  const uint64_t size = content.downloaded ? content.downloaded->size : content.bytes.size();
  const std::string hash =
      content.downloaded ? content.downloaded->hash : base::sha256_hex(content.bytes);
  int open_errno = 0;
  // The target already holds this content: nothing is written and nothing is added to `changed`.
  if (Result<FileDigest> present = digest_path(target, open_errno);
      present.ok() && present->size == size && present->hash == hash) {
    return {};
  }
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec)
    return make_error(
        local_file_error("create folder for", fs::path(std::string(path)), ec.message()));
  if (needs_content_check(path)) {
    std::string text(content.bytes);
    if (content.downloaded) {
      ORV_ASSIGN(text, content.downloaded->read_all());
    }
    ORV_TRY(check_metadata_content(path, text));
  }
  // A rename would replace a note the user made read-only; refuse it as a direct write would.
  struct stat existing {};
  if (::lstat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode) &&
      ::access(target.c_str(), W_OK) != 0 && errno == EACCES) {
    return make_error(local_file_error("write", fs::path(std::string(path)), "File is read-only"));
  }
  Status written = content.downloaded ? write_downloaded_atomically(target, *content.downloaded)
                                      : base::atomic_write(target, content.bytes, "save");
  if (!written.ok()) {
    return make_error(local_file_error("write", fs::path(std::string(path)), written.error()));
  }
  changed[target] = ChangeKind::Modify;
  return {};
}

Status write_downloaded_file(base::VaultLock& write_lock, const fs::path& vault,
                             std::string_view path, const SyncContent& content,
                             const std::optional<std::string>& expected, ChangedFiles& changed,
                             const fs::path* on_disk) {
  // Held over both the check and the write, so no other holder of the lock can change the file in
  // between.
  base::VaultLock::Guard guard = write_lock.acquire();
  ORV_TRY(validate_sync_path(path));
  ORV_TRY(
      check_local_unchanged(on_disk ? *on_disk : vault / fs::path(std::string(path)), expected));
  return write_synced_file(vault, path, content, changed, on_disk);
}

Status move_to_trash(const fs::path& vault, const fs::path& file) {
  const fs::path trash = vault::trash_folder(vault);
  std::error_code ec;
  fs::create_directories(trash, ec);
  if (ec) return make_error(local_file_error("delete", file, ec.message()));
  const std::string name = file.filename().string();
  Status moved = make_error("");
  // Each try asks for a new entry name, and rename_no_replace keeps an earlier file in the trash
  // from being overwritten. After the eighth failure the last error is reported.
  for (int attempt = 0; attempt < 8; ++attempt) {
    moved = base::rename_no_replace(file, trash / vault::trash_entry_name(name, base::now()));
    if (moved.ok()) return {};
  }
  return make_error(local_file_error("delete", file, moved.error()));
}

}  // namespace orvelle::sync
