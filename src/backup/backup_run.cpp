/*
 * Builds a vault's archive under a temporary name inside the backup folder and renames it only
 * once it is complete, so a half-written ZIP is not published under an archive name. Paths, vault
 * identity and template are settled before the temporary file exists. From its creation until the
 * rename, each failure passes through one lambda that removes it.
 */
#include "backup/backup_run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "backup/archive_name.h"
#include "backup/zip_writer.h"
#include "base/fs.h"
#include "base/random.h"
#include "base/unique_fd.h"
#include "base/utf8.h"
#include "base/uuid.h"
#include "daily/daily_template.h"

namespace orvelle::backup {

namespace fs = std::filesystem;

namespace {

// The temporary archive: owner-only, since it holds every note of the vault and may sit in a
// folder others can read.
Result<fs::path> create_temporary(const fs::path& folder) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    fs::path path = folder / (".orvelle-backup-" + base::random_alphanumeric(6) + ".tmp");
    // O_EXCL claims the name in one step, so two runs cannot share a file. Only a name collision
    // is retried with new random characters; after 16 collisions the EEXIST text is returned.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      return path;
    }
    if (errno != EEXIST) {
      return make_error("Failed to create temporary backup: " + base::system_error_text(errno));
    }
  }
  return make_error("Failed to create temporary backup: " + base::system_error_text(EEXIST));
}

// Syncing the folder makes the rename itself durable. It is best effort: the archive is already
// published, so a failure here is ignored.
void flush_folder(const fs::path& folder) {
  base::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0) (void)::fsync(fd.get());
}

}  // namespace

Result<records::BackupEntry> create_backup_archive(const fs::path& vault_path,
                                                   const fs::path& backup_folder,
                                                   bool include_attachments,
                                                   const BackupClock& clock) {
  std::error_code ec;
  fs::path vault = fs::canonical(vault_path, ec);
  if (ec) return make_error(ec.message());
  if (!fs::is_directory(vault, ec)) return make_error(std::string(kVaultNotDirectory));
  fs::create_directories(backup_folder, ec);
  if (ec) return make_error(ec.message());
  fs::path folder = fs::canonical(backup_folder, ec);
  if (ec) return make_error(ec.message());
  // Both sides are canonical, so links and ".." cannot hide that they are the same folder. A
  // backup folder deeper inside the vault passes.
  if (folder == vault) return make_error(std::string(kBackupIsVaultRoot));
  ORV_ASSIGN(std::string identity, backup_vault_identity(vault));
  // Only the template's presence is used below, but an unreadable one ends the run here, before
  // anything is written.
  ORV_ASSIGN(std::optional<std::string> daily_template, daily::load_daily_template(vault_path));

  // The clock is read once, so the time in the file name and the returned `created` agree.
  base::Instant created = clock();
  std::string name = archive_file_name(created, identity, base::uuid_v4());
  fs::path final_path = folder / name;

  ORV_ASSIGN(fs::path temporary, create_temporary(folder));
  auto discard = [&](Error error) -> Result<records::BackupEntry> {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    return error;
  };
  base::UniqueFd fd(::open(temporary.c_str(), O_RDWR | O_CLOEXEC));
  if (fd.get() < 0) return discard(make_error(base::system_error_text(errno)));
  ArchiveContent content{identity, include_attachments, daily_template.has_value(), vault, folder};
  if (Status written = write_backup_zip(fd.get(), content); !written.ok()) {
    return discard(written.take_error());
  }
  // close() can report a delayed write error, so it is checked before the rename.
  if (fd.close() != 0) return discard(make_error(base::system_error_text(errno)));
  if (Status published = base::rename_no_replace(temporary, final_path); !published.ok()) {
    return discard(make_error("Failed to publish backup: " + published.error()));
  }
  flush_folder(folder);

  struct stat st {};
  if (::stat(final_path.c_str(), &st) != 0) return make_error(base::system_error_text(errno));
  records::BackupEntry entry;
  entry.filename = name;
  entry.path = base::to_valid_utf8_lossy(final_path.native());
  entry.size = static_cast<uint64_t>(st.st_size);
  entry.created = base::format_rfc3339_utc(created, base::UtcSuffix::PlusZero);
  entry.other_vault = false;
  return entry;
}

}  // namespace orvelle::backup
