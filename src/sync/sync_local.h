#pragma once
// Every change a sync makes to the vault goes through these operations, and each proves at that
// moment that the local file is still what the scan saw: the user keeps editing while a sync
// runs, and a note saved meanwhile must survive.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/vault_lock.h"

namespace orvelle::sync {

struct DownloadedFile;

inline constexpr size_t kHashBufferSize = 65536;

struct LocalFile {
  std::string hash;
  std::filesystem::path path;
};

enum class ChangeKind { Modify, Remove };

// Absolute path to what the run did to it; a later change of the same path replaces the kind.
using ChangedFiles = std::map<std::filesystem::path, ChangeKind>;

// SHA-256 of the rest of the open file, read through the caller's buffer.
[[nodiscard]] Result<std::string> hash_file(int fd, std::vector<char>& buffer);

// Success when the file still has `expected` (or is still absent when none is expected).
[[nodiscard]] Status check_local_unchanged(const std::filesystem::path& path,
                                           const std::optional<std::string>& expected);

// The bytes to upload, proven to have the scanned hash.
[[nodiscard]] Result<std::string> read_local_for_upload(const LocalFile& file);

// Content for write_synced_file: bytes in memory, or a downloaded body in its temporary file.
struct SyncContent {
  std::string_view bytes;
  const DownloadedFile* downloaded = nullptr;
};

// Stores the content at the vault-relative path unless the file already holds exactly it.
// `on_disk` is the scanned file's own path when there is one: a name that is not UTF-8 is
// known by its converted text but must be written under its real bytes.
[[nodiscard]] Status write_synced_file(const std::filesystem::path& vault, std::string_view path,
                                       const SyncContent& content, ChangedFiles& changed,
                                       const std::filesystem::path* on_disk = nullptr);

// write_synced_file under the vault's write lock, after proving the local file is still as
// scanned (`expected` none: still absent).
[[nodiscard]] Status write_downloaded_file(base::VaultLock& write_lock,
                                           const std::filesystem::path& vault,
                                           std::string_view path, const SyncContent& content,
                                           const std::optional<std::string>& expected,
                                           ChangedFiles& changed,
                                           const std::filesystem::path* on_disk = nullptr);

// Moves a file the server no longer has into the vault's trash, so a server that merely hid it
// costs nothing. The caller holds the write lock and has checked the file.
[[nodiscard]] Status move_to_trash(const std::filesystem::path& vault,
                                   const std::filesystem::path& file);

}  // namespace orvelle::sync
