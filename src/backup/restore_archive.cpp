/*
 * Unpacks an archive into a private staging folder beside the vault, checks it there, and only
 * then swaps the result in. Restore::run resolves the paths, recovers earlier interrupted
 * restores, creates the staging folder and decides whether it is removed. stage_and_install keeps
 * the order that protects the vault: two passes over the entries, checks on the whole archive, a
 * backup of the present vault, the journal, then the install. The passes share the space budget
 * and the entry count, and Staged carries what the second pass learned to the later checks.
 */
#include "backup/restore_archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <memory>
#include <string>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "backup/archive_name.h"
#include "backup/backup_folder.h"
#include "backup/entry_name.h"
#include "backup/manifest.h"
#include "backup/restore_journal.h"
#include "base/fs.h"
#include "base/log.h"
#include "base/random.h"
#include "base/unique_fd.h"
#include "daily/daily_template.h"

namespace orvelle::backup {

namespace fs = std::filesystem;

// Uses f_bavail, the blocks an unprivileged process may use, rather than all free blocks. 1000
// such blocks of 4096 bytes give 4,096,000.
Result<uint64_t> available_space(const fs::path& folder) {
  struct statvfs st {};
  if (::statvfs(folder.c_str(), &st) != 0) return make_error(base::system_error_text(errno));
  return static_cast<uint64_t>(st.f_bavail) * static_cast<uint64_t>(st.f_frsize);
}

namespace {

constexpr uint64_t kMaxEntries = 1'000'000;
constexpr uint64_t kMaxNameBytes = 268'435'456;
constexpr uint64_t kMaxManifestBytes = 4096;
// Upper bound, 64 MiB, on the free space that staging leaves unused.
constexpr uint64_t kMarginCap = 67'108'864;

// zip_discard closes the archive without writing anything back, which suits a source that is only
// read.
struct ZipCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using ZipArchive = std::unique_ptr<zip_t, ZipCloser>;
using ZipFile = std::unique_ptr<zip_file_t, ZipFileCloser>;

std::string path_key(const fs::path& relative) {
  return relative.generic_string();
}

// Streams one entry's data to `sink`, reading at most its declared size plus one byte so an
// entry that inflates beyond its declared size is caught at once. Answers the bytes read.
template <typename Sink>
Result<uint64_t> read_entry(zip_t* archive, zip_uint64_t index, uint64_t declared, Sink&& sink) {
  ZipFile file(zip_fopen_index(archive, index, 0));
  if (!file) return make_error(zip_strerror(archive));
  std::vector<char> buffer(64 * 1024);
  uint64_t total = 0;
  while (total <= declared) {
    // The extra byte exposes an understated size: with 10 declared, the first read asks for 11,
    // and getting 11 ends the loop with a total the caller sees is not 10. An entry of exactly 10
    // bytes leads to one more read of 1 byte, which returns 0 at the end of the data.
    uint64_t want = std::min<uint64_t>(buffer.size(), declared + 1 - total);
    zip_int64_t n = zip_fread(file.get(), buffer.data(), want);
    if (n < 0) return make_error(zip_file_strerror(file.get()));
    if (n == 0) break;
    ORV_TRY(sink(buffer.data(), static_cast<size_t>(n)));
    total += static_cast<uint64_t>(n);
  }
  return total;
}

// write() may take only part of the data, so the loop advances by what was accepted; an
// interrupted call is simply repeated.
Status write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return make_error(base::system_error_text(errno));
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return {};
}

// The type the archive records for an entry must fit its kind; nothing recorded passes.
bool recorded_type_fits(zip_t* archive, zip_uint64_t index, bool folder) {
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &opsys, &attributes) != 0) return false;
  if (attributes == 0) return true;
  if (opsys == ZIP_OPSYS_UNIX) {
    // The upper 16 bits hold the Unix mode. A regular file of mode 0100644 is 0x81A4 and masks to
    // 0x8000, a folder to 0x4000; a symlink gives 0xA000 and is refused for either kind.
    zip_uint32_t type = (attributes >> 16) & 0xF000;
    return type == 0 || type == (folder ? 0x4000u : 0x8000u);
  }
  // Bit 0x10 is the DOS directory attribute; it must be set for a folder entry and clear for a
  // file.
  if (opsys == ZIP_OPSYS_DOS) return ((attributes & 0x10) != 0) == folder;
  return true;
}

bool starts_with_dot(const fs::path& component) {
  const std::string text = component.string();
  return !text.empty() && text[0] == '.';
}

// Compares whole components, not text: "a/b/c" is within "a/b", "a/bc" is not. A path is within
// itself.
bool is_within(const fs::path& path, const fs::path& base) {
  auto b = base.begin();
  auto p = path.begin();
  for (; b != base.end(); ++b, ++p) {
    if (p == path.end() || *p != *b) return false;
  }
  return true;
}

enum class EntryKind { File, Folder };

// What the second pass gathers about the archive. The keys are entry paths without a final slash,
// so a file "a" and a folder "a/" share one key.
struct Staged {
  std::unordered_map<std::string, EntryKind> table;
  // A file entry under each ancestor path seen so far, to name a file-versus-folder conflict.
  std::unordered_map<std::string, std::string> child_under;
  bool has_attachments = false;
  bool has_daily_template = false;
  std::optional<BackupManifest> manifest;
};

// One restore, used for a single run() call. It holds the options by reference, so the caller's
// options must outlive that call.
class Restore {
 public:
  Restore(const fs::path& vault, const fs::path& backup_folder, const fs::path& archive,
          const RestoreOptions& options)
      : vault_in_(vault), backup_in_(backup_folder), archive_in_(archive), options_(options) {}

  Result<RestoreOutcome> run() {
    std::error_code ec;
    vault_ = fs::canonical(vault_in_, ec);
    if (ec) return make_error(ec.message());
    if (!fs::is_directory(vault_, ec)) return make_error(std::string(kVaultNotDirectory));
    backup_folder_ = fs::canonical(backup_in_, ec);
    if (ec) return make_error(ec.message());
    ORV_ASSIGN(archive_, validate_backup_path(backup_folder_, archive_in_));
    // Set only when the backup folder lies inside the vault. With the vault at /n/v, /n/v/b gives
    // "b", while /n/w gives "../w" and leaves backup_relative_ empty.
    fs::path relative = backup_folder_.lexically_relative(vault_);
    if (!relative.empty() && relative != "." && *relative.begin() != "..") {
      backup_relative_ = relative;
    }
    fs::path parent = vault_.parent_path();
    // Staging is created in the vault's parent folder, so a vault at the root of the file system
    // cannot be restored.
    if (parent.empty() || parent == vault_) return make_error("Vault has no parent");
    // A restore killed earlier may still hold part of the vault beside it.
    ORV_TRY(recover_interrupted_restores(vault_));
    ORV_ASSIGN(staging_, make_staging(parent));
    journal_.vault = vault_.string();
    // The journal names the vault before anything is unpacked. If it cannot be written, the new
    // staging folder is removed again, as nothing of the vault is in it yet.
    if (Status written = write_restore_journal(staging_, journal_); !written.ok()) {
      fs::remove_all(staging_, ec);
      return written.take_error();
    }

    Result<RestoreOutcome> outcome = stage_and_install();
    // After an incomplete rollback the staging folder may hold the only copy of some vault
    // entries, so it must not be deleted. The error text is what carries this signal, so wrapping
    // the message must preserve that part.
    bool keep = !outcome.ok() && outcome.error().find(kRollbackIncomplete) != std::string::npos;
    if (keep) return outcome;
    // On success the caller may take over the removal; it then receives the folder's path in the
    // outcome. Failures other than an incomplete rollback are cleaned up here whichever option is
    // set.
    if (outcome.ok() && options_.cleanup == StagingCleanup::Caller) {
      outcome->staging_to_remove = staging_;
      return outcome;
    }
    fs::remove_all(staging_, ec);
    return outcome;
  }

 private:
  static Result<fs::path> make_staging(const fs::path& parent) {
    for (int attempt = 0; attempt < 64; ++attempt) {
      fs::path candidate =
          parent / (std::string(kRestoreStagingPrefix) + base::random_alphanumeric(6));
      // mkdir fails if the name is taken, so success means this run created the folder. Mode 0700
      // keeps the unpacked notes from other users.
      if (::mkdir(candidate.c_str(), 0700) == 0) return candidate;
      if (errno != EEXIST) return make_error(base::system_error_text(errno));
    }
    return make_error(base::system_error_text(EEXIST));
  }

  Result<RestoreOutcome> stage_and_install() {
    const fs::path contents = staging_ / "contents";
    const fs::path previous = staging_ / "previous";
    for (const fs::path& folder : {contents, previous}) {
      if (::mkdir(folder.c_str(), 0700) != 0) return make_error(base::system_error_text(errno));
    }
    auto space = options_.free_space ? options_.free_space(staging_) : available_space(staging_);
    if (!space.ok()) return space.take_error();
    // Leaves a twentieth of the free space unused, but at most 64 MiB. With 1,000,000,000 bytes
    // free the budget is 950,000,000; with 10,000,000,000 the cap applies and it is 9,932,891,136.
    budget_ = *space - std::min(*space / 20, kMarginCap);

    base::UniqueFd fd(::open(archive_.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return make_error(base::system_error_text(errno));
    int zip_code = 0;
    // No ZIP_CHECKCONS: archives with data descriptors (bsdtar writes them) are sound but have
    // zeros in their local headers; every entry's data is still checked against its CRC.
    ZipArchive archive(zip_fdopen(fd.get(), ZIP_RDONLY, &zip_code));
    // On failure libzip has not taken the descriptor, so `fd` still closes it. On success it has,
    // and the release below prevents a second close.
    if (!archive) {
      zip_error_t error;
      zip_error_init_with_code(&error, zip_code);
      std::string text = zip_error_strerror(&error);
      zip_error_fini(&error);
      return make_error("Invalid backup archive: " + text);
    }
    (void)fd.release();  // the archive closes it now

    Staged staged;
    // The first pass reads only the directory data, so an archive that is too large is refused
    // before any entry is unpacked.
    ORV_TRY(first_pass(archive.get()));
    ORV_TRY(second_pass(archive.get(), contents, staged));
    archive.reset();
    ORV_ASSIGN(InstallRequest request, whole_archive_checks(contents, previous, staged));
    // The extracted files reach the disk before the vault's own are moved away.
    if (base::UniqueFd folder(::open(contents.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        folder.get() >= 0) {
      (void)::syncfs(folder.get());
    }

    // The vault as it is now goes into the backup folder first, so this restore can be undone.
    Result<records::BackupEntry> before =
        create_backup_archive(vault_, backup_folder_, true, options_.clock);
    // Nothing in the vault has been moved yet, so a failed backup ends the restore with the
    // vault's content as it was.
    if (!before.ok()) {
      return make_error("Could not back up the vault before restoring: " + before.error());
    }
    // From here on a kill leaves entries on both sides; the journal lets the next opening put
    // the vault back.
    ORV_TRY(journal_swap(request));
    ORV_TRY(install_restored_vault(request));
    journal_.phase = RestorePhase::Installed;
    // The install has already succeeded, so a journal that cannot be updated is logged and does
    // not turn the restore into a failure.
    if (Status written = write_restore_journal(staging_, journal_); !written.ok()) {
      base::logger("app_lib::commands")->warn("Restore journal: {}", written.error());
    }
    return RestoreOutcome{std::move(*before)};
  }

  Status journal_swap(const InstallRequest& request) {
    std::error_code ec;
    for (fs::directory_iterator it(request.contents, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
      const std::string name = it->path().filename().string();
      // The metadata folder is not listed as a whole: its attachments and template are recorded
      // separately below, because each may be replaced or kept on its own.
      if (name != ".orvelle") journal_.incoming.push_back(name);
    }
    // A listing that broke off is an error, since the journal would otherwise name only some of
    // the incoming entries.
    if (ec) return make_error(ec.message());
    struct stat st {};
    journal_.phase = RestorePhase::Swapping;
    if (backup_relative_) journal_.backup_relative = backup_relative_->string();
    journal_.replace_attachments = request.replace_attachments;
    // Recorded before the swap, because afterwards the vault no longer shows what it had. lstat
    // also counts a dangling link as existing.
    journal_.attachments_existed = ::lstat((vault_ / ".orvelle" / "attachments").c_str(), &st) == 0;
    journal_.daily_template = request.daily_template;
    journal_.template_existed =
        ::lstat((vault_ / ".orvelle" / "daily-template.md").c_str(), &st) == 0;
    return write_restore_journal(staging_, journal_);
  }

  // Adds up name lengths and declared sizes over all entries, with overflow checks so that huge
  // declared sizes cannot wrap round to a small total. Also sets count_ for the second pass.
  Status first_pass(zip_t* archive) {
    zip_int64_t count = zip_get_num_entries(archive, 0);
    if (count < 0) return make_error(zip_strerror(archive));
    if (static_cast<uint64_t>(count) > kMaxEntries) {
      return make_error("Backup exceeds the 1,000,000 entry limit");
    }
    count_ = static_cast<zip_uint64_t>(count);
    uint64_t names = 0;
    uint64_t sizes = 0;
    for (zip_uint64_t i = 0; i < count_; ++i) {
      zip_stat_t st;
      if (zip_stat_index(archive, i, 0, &st) != 0) return make_error(zip_strerror(archive));
      if (__builtin_add_overflow(names, std::char_traits<char>::length(st.name), &names)) {
        return make_error("Backup entry names overflow");
      }
      if (names > kMaxNameBytes) return make_error("Backup entry names exceed the 256 MiB limit");
      if (__builtin_add_overflow(sizes, st.size, &sizes)) {
        return make_error("Backup size overflow");
      }
      if (sizes > budget_)
        return make_error("Insufficient free space to stage the complete backup");
    }
    return {};
  }

  // Handles each entry completely before the next. The name, type, duplicate, conflict, metadata
  // and size checks come before extraction, so a refused entry is not written; entries before it
  // may already be in staging, which run() removes.
  Status second_pass(zip_t* archive, const fs::path& contents, Staged& staged) {
    uint64_t sizes = 0;
    for (zip_uint64_t i = 0; i < count_; ++i) {
      zip_stat_t st;
      if (zip_stat_index(archive, i, 0, &st) != 0) return make_error(zip_strerror(archive));
      const std::string name = st.name;
      ORV_ASSIGN(fs::path relative, check_backup_entry_name(name));
      const bool folder = name.ends_with('/');
      const std::string key = path_key(relative);
      // An archive that carries earlier archives is refused, since backup output is not vault
      // content.
      if (!folder && is_backup_archive_name(relative)) {
        return make_error("Archive contains historical backup output: " + name);
      }
      if (!recorded_type_fits(archive, i, folder) || (folder && st.size != 0)) {
        return make_error("Unsupported archive entry: " + name);
      }
      // The key has no final slash, so "a" followed by "a/" is reported as a duplicate.
      if (!staged.table.emplace(key, folder ? EntryKind::Folder : EntryKind::File).second) {
        return make_error("Duplicate archive entry: " + name);
      }
      ORV_TRY(check_conflicts(staged, relative, key, folder));
      ORV_TRY(classify(staged, relative, name, folder, st.size));
      if (backup_relative_) {
        const bool below = is_within(relative, *backup_relative_);
        // Covers a file standing where the backup folder or one of its parents must be: with
        // backups in "x/b", a file "x" is refused, while a folder entry "x/" passes.
        const bool file_above = !folder && is_within(*backup_relative_, relative);
        if (below || file_above) {
          return make_error("Archive contains the configured backup output path");
        }
      }
      if (__builtin_add_overflow(sizes, st.size, &sizes)) return make_error("Backup size overflow");
      if (sizes > budget_) return make_error("Backup exceeds available staging space");

      // The manifest is read into memory and not extracted, so it does not end up in the vault.
      if (key == kManifestName) {
        ORV_TRY(read_manifest(archive, i, folder, st.size, staged));
        continue;
      }
      ORV_TRY(extract(archive, i, contents, relative, name, folder, st.size));
    }
    return {};
  }

  // A file and a folder of one path cannot both be extracted: named before extraction fails.
  static Status check_conflicts(Staged& staged, const fs::path& relative, const std::string& key,
                                bool folder) {
    auto conflict = [](const std::string& path) {
      return make_error("Archive entry conflicts with a file: " + path);
    };
    // Walks up the ancestors, so the conflict is found in either order: with "a" stored first,
    // "a/b" finds it in the table; with "a/b" first, "a" is found in child_under.
    for (fs::path parent = relative.parent_path(); !parent.empty(); parent = parent.parent_path()) {
      auto found = staged.table.find(path_key(parent));
      if (found != staged.table.end() && found->second == EntryKind::File) return conflict(key);
      staged.child_under.emplace(path_key(parent), key);
    }
    if (!folder) {
      auto child = staged.child_under.find(key);
      if (child != staged.child_under.end()) return conflict(child->second);
    }
    return {};
  }

  static Status classify(Staged& staged, const fs::path& relative, const std::string& name,
                         bool folder, uint64_t size) {
    // The name check guarantees at least one segment, so parts[0] exists.
    std::vector<fs::path> parts(relative.begin(), relative.end());
    auto metadata = [&] {
      return make_error("Archive contains unsupported app metadata: " + name);
    };
    auto hidden = [&] { return make_error("Archive contains hidden metadata: " + name); };
    // Index of the first component that must not start with a dot. For "notes/.git/x" the check
    // starts at ".git" and refuses it; below ".orvelle" it starts at 2, since the first two parts
    // have been matched by name.
    size_t checked_from = 1;
    if (parts[0] == ".orvelle") {
      checked_from = 2;
      if (parts.size() == 1) {
        if (!folder) return metadata();
      } else if (parts[1] == "attachments") {
        // Even a bare folder entry sets this, so an archive can carry an attachments folder with
        // nothing in it.
        staged.has_attachments = true;
      } else if (parts[1] == "daily-template.md" && parts.size() == 2 && !folder) {
        if (size > daily::kMaxDailyTemplateBytes) {
          return make_error("Daily template exceeds the 256 KiB limit");
        }
        staged.has_daily_template = true;
      } else {
        return metadata();
      }
    } else if (starts_with_dot(parts[0])) {
      // The manifest is the one dot name allowed at the top level besides ".orvelle".
      if (path_key(relative) != kManifestName) return hidden();
      return {};
    }
    for (size_t k = checked_from; k < parts.size(); ++k) {
      if (starts_with_dot(parts[k])) return hidden();
    }
    return {};
  }

  static Status read_manifest(zip_t* archive, zip_uint64_t index, bool folder, uint64_t size,
                              Staged& staged) {
    // The size limit comes first, because the whole entry is collected in memory.
    if (folder || size > kMaxManifestBytes) return make_error("Invalid backup manifest");
    std::string bytes;
    auto read = read_entry(archive, index, size, [&](const char* data, size_t n) -> Status {
      bytes.append(data, n);
      return {};
    });
    if (!read.ok()) return make_error("Invalid backup manifest: " + read.error());
    // read_entry does not judge the length itself; a shorter or longer entry shows up only in this
    // comparison.
    if (*read != size) return make_error("Backup manifest length mismatch");
    auto manifest = read_backup_manifest(bytes);
    if (!manifest.ok()) return make_error("Invalid backup manifest: " + manifest.error());
    staged.manifest = std::move(*manifest);
    return {};
  }

  static Status extract(zip_t* archive, zip_uint64_t index, const fs::path& contents,
                        const fs::path& relative, const std::string& name, bool folder,
                        uint64_t size) {
    const fs::path target = contents / relative;
    if (folder) return create_folders(target);
    // Archives may leave out folder entries, so the parents are created for each file.
    ORV_TRY(create_folders(target.parent_path()));
    base::UniqueFd out(
        ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (out.get() < 0) return make_error(base::system_error_text(errno));
    auto copied = read_entry(archive, index, size, [&](const char* data, size_t n) {
      return write_all(out.get(), data, n);
    });
    if (!copied.ok()) return make_error("Backup extraction failed: " + copied.error());
    if (*copied != size) return make_error("Backup entry length mismatch: " + name);
    return {};
  }

  Result<InstallRequest> whole_archive_checks(const fs::path& contents, const fs::path& previous,
                                              const Staged& staged) {
    bool has_content = false;
    for (const auto& [key, kind] : staged.table) {
      // The manifest, the metadata folder and the template do not count as content; an archive
      // with only these is refused.
      if (key != kManifestName && key != ".orvelle" && key != ".orvelle/daily-template.md") {
        has_content = true;
        break;
      }
    }
    if (!has_content) {
      return make_error("This backup contains no notes, so restoring it would empty the vault");
    }

    // Without a record in the manifest, a missing template says nothing and the vault's own is
    // kept. A recorded false means the vault had none, so the choice becomes Remove; a record that
    // disagrees with the entries is an error.
    DailyTemplateChoice choice =
        staged.has_daily_template ? DailyTemplateChoice::Install : DailyTemplateChoice::Keep;
    if (staged.manifest && staged.manifest->daily_template) {
      if (*staged.manifest->daily_template != staged.has_daily_template) {
        return make_error("Daily template does not match the backup manifest");
      }
      choice = *staged.manifest->daily_template ? DailyTemplateChoice::Install
                                                : DailyTemplateChoice::Remove;
    }
    if (staged.has_daily_template) {
      // Uses the same loader as the backup run, so a template that it refuses is caught in staging
      // rather than after the install.
      auto template_text = daily::load_daily_template(contents);
      if (!template_text.ok()) return template_text.take_error();
    }

    bool replace_attachments = staged.has_attachments;
    if (staged.manifest) {
      const BackupManifest& manifest = *staged.manifest;
      bool identity_ok = manifest.vault.size() == 64;
      for (char c : manifest.vault) {
        // The cast is needed because isxdigit is undefined for negative char values, which bytes
        // above 0x7F can be.
        if (!std::isxdigit(static_cast<unsigned char>(c))) identity_ok = false;
      }
      if (manifest.version != 1 || !identity_ok) {
        return make_error("Unsupported backup manifest version or vault identity");
      }
      if (!manifest.attachments && staged.has_attachments) {
        return make_error("Backup has attachments despite metadata declaring none");
      }
      // The manifest's declaration takes precedence over what was found. If it declares
      // attachments but no entry carries any, the vault's attachments are still due to be
      // replaced.
      replace_attachments = manifest.attachments;
    }
    if (replace_attachments) {
      // Makes sure the folder to install exists in staging even when the archive has no attachment
      // entries.
      ORV_TRY(create_folders(contents / ".orvelle" / "attachments"));
      // Replacing the attachments would displace a backup folder kept inside them, together with
      // its archives.
      if (backup_relative_ && is_within(*backup_relative_, fs::path(".orvelle") / "attachments")) {
        return make_error("Cannot replace attachments containing the backup output");
      }
    }
    struct stat st {};
    if (replace_attachments || choice != DailyTemplateChoice::Keep) {
      const fs::path meta = vault_ / ".orvelle";
      // lstat does not follow links, so a linked metadata folder is refused too. A missing one
      // passes.
      if (::lstat(meta.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
        return make_error("Vault app metadata directory is not a real directory");
      }
    }
    if (choice != DailyTemplateChoice::Keep) {
      const fs::path destination = vault_ / ".orvelle" / "daily-template.md";
      if (::lstat(destination.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        return make_error("Daily template destination must not be a directory");
      }
    }
    InstallRequest request;
    request.vault = vault_;
    request.contents = contents;
    request.previous = previous;
    request.backup_folder = backup_folder_;
    request.replace_attachments = replace_attachments;
    request.daily_template = choice;
    request.move = options_.move;
    return request;
  }

  // The paths as the caller gave them; run() puts the resolved forms in the members below.
  const fs::path vault_in_, backup_in_, archive_in_;
  const RestoreOptions& options_;
  fs::path vault_, backup_folder_, archive_, staging_;
  std::optional<fs::path> backup_relative_;
  uint64_t budget_ = 0;
  zip_uint64_t count_ = 0;
  RestoreJournal journal_;
};

}  // namespace

Result<RestoreOutcome> restore_backup_archive(const fs::path& vault, const fs::path& backup_folder,
                                              const fs::path& archive,
                                              const RestoreOptions& options) {
  return Restore(vault, backup_folder, archive, options).run();
}

}  // namespace orvelle::backup
