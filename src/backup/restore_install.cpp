/*
 * Replaces the vault's visible content with extracted content by renaming entries between the
 * vault, the extracted folder and a staging folder, and reverses those renames when a step fails.
 * A walk first lists the backup archives inside the vault, before anything moves. The swap then
 * sets those archives and the backup folder aside, parks the old entries, installs the new ones
 * and brings the kept items back. Each completed move is recorded in a list or flag, and the
 * rollback reads these to know what to reverse. On success the former entries stay parked in
 * staging.
 */
#include "backup/restore_install.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "backup/archive_name.h"
#include "base/fs.h"
#include "base/log.h"

namespace orvelle::backup {

namespace fs = std::filesystem;

Status create_folders(const fs::path& path) {
  std::error_code ec;
  // An existing folder is no error here, so callers can ask for the same parent repeatedly.
  fs::create_directories(path, ec);
  if (ec) return make_error(ec.message());
  return {};
}

Status rename_entry(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  // These two codes mean the flag is unsupported by the file system or the kernel. Others, EEXIST
  // among them, are real failures and must not reach the plain rename below, which could replace
  // the target.
  if (errno != EINVAL && errno != ENOSYS) return make_error(base::system_error_text(errno));
  // File systems without RENAME_NOREPLACE: nothing else writes here while the locks are held.
  struct stat st {};
  // lstat also sees a dangling link, so a link at the target counts as occupied.
  if (::lstat(to.c_str(), &st) == 0) return make_error(base::system_error_text(EEXIST));
  if (::rename(from.c_str(), to.c_str()) != 0) return make_error(base::system_error_text(errno));
  return {};
}

namespace {

enum class Kind { None, Directory, Other, Unreadable };

Kind kind_of(const fs::path& path) {
  struct stat st {};
  // Only ENOENT counts as absent. Callers that compare with None therefore treat an unreadable
  // path as present and try to move it or refuse, instead of skipping it silently.
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? Kind::None : Kind::Unreadable;
  return S_ISDIR(st.st_mode) ? Kind::Directory : Kind::Other;
}

bool hidden(const fs::path& name) {
  const std::string text = name.string();
  // Looks at the first character only, so callers pass a single name: ".git" is hidden,
  // "Work/.git" is not.
  return !text.empty() && text[0] == '.';
}

Status make_folder(const fs::path& path) {
  // mkdir creates no parents and fails on an existing folder, so the parent must be there already
  // and a leftover folder from earlier stops the swap.
  if (::mkdir(path.c_str(), 0700) != 0) return make_error(base::system_error_text(errno));
  return {};
}

// Deletes a file or link as a file and a real folder with its content; a path that cannot be
// examined is a failure.
Status remove_entry(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return make_error(base::system_error_text(errno));
  std::error_code ec;
  if (S_ISDIR(st.st_mode)) {
    fs::remove_all(path, ec);
  } else {
    fs::remove(path, ec);
  }
  if (ec) return make_error(ec.message());
  return {};
}

// Removes the empty folders on the way to `relative`, from its parent up to the vault.
void remove_empty_parents(const fs::path& vault, const fs::path& relative) {
  for (fs::path parent = relative.parent_path(); !parent.empty(); parent = parent.parent_path()) {
    // rmdir refuses a folder that still has content, which ends the climb. For "A/B/x.zip" it
    // tries A/B, then A; the parent of "A" is empty, so the vault itself is never tried.
    if (::rmdir((vault / parent).c_str()) != 0) return;
  }
}

// Holds references to the caller's paths, so it must not outlive them.
struct Walk {
  const fs::path& vault;
  const fs::path& backup_folder;
  bool replace_attachments;
  std::vector<fs::path> found;
};

// Backup archives in the vault, by path relative to it; hidden folders are not entered, except
// the attachments folder when the restore replaces it.
Status walk_for_archives(Walk& walk, const fs::path& relative, bool in_attachments) {
  const fs::path folder = relative.empty() ? walk.vault : walk.vault / relative;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return make_error("Unreadable vault entry: " + ec.message());
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const fs::directory_entry& entry = *it;
    const fs::path name = entry.path().filename();
    const fs::path child = relative / name;
    // symlink_status does not follow links, so a link to a folder is not entered and a link to an
    // archive is not collected.
    fs::file_status status = entry.symlink_status(ec);
    if (ec) return make_error("Unreadable vault entry: " + ec.message());
    if (fs::is_directory(status)) {
      // The swap moves this folder as a whole, so its archives must not be listed one by one. The
      // comparison is by path text, which works because both paths are canonical.
      if (entry.path() == walk.backup_folder) continue;
      if (in_attachments) {
        if (!hidden(name)) ORV_TRY(walk_for_archives(walk, child, true));
      } else if (relative.empty() && name == ".orvelle") {
        // Attachments that are not replaced stay where they are, so archives among them need no
        // holding.
        if (walk.replace_attachments && kind_of(entry.path() / "attachments") == Kind::Directory) {
          ORV_TRY(walk_for_archives(walk, child / "attachments", true));
        }
      } else if (!hidden(name)) {
        ORV_TRY(walk_for_archives(walk, child, false));
      }
    } else if (fs::is_regular_file(status) && !hidden(name) && is_backup_archive_name(name)) {
      walk.found.push_back(child);
    }
  }
  // A failed increment turns the iterator into the end iterator, so only this check tells a broken
  // listing from a finished one. An archive missed here would be parked with the old entries and
  // not brought back.
  if (ec) return make_error("Unreadable vault entry: " + ec.message());
  return {};
}

}  // namespace

void collect_hidden(const fs::path& root, const fs::path& relative, std::vector<fs::path>& out) {
  std::error_code ec;
  fs::directory_iterator it(root / relative, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path name = it->path().filename();
    if (hidden(name)) {
      // The hidden entry is recorded as one path and not entered, since moving it takes its whole
      // content along.
      out.push_back(relative / name);
      continue;
    }
    if (kind_of(it->path()) == Kind::Directory) collect_hidden(root, relative / name, out);
  }
}

namespace {

// Serves one installation: run() fills the lists and flags as moves succeed, and undo() reads
// them. It keeps a reference to the request, which must outlive it.
class Swap {
 public:
  explicit Swap(const InstallRequest& request)
      : r_(request),
        staging_(request.previous.parent_path()),
        entries_(request.previous / "entries"),
        held_history_(staging_ / "held-history"),
        held_backups_(staging_ / "held-backups"),
        attachments_(request.vault / ".orvelle" / "attachments"),
        template_(request.vault / ".orvelle" / "daily-template.md") {
    fs::path relative = request.backup_folder.lexically_relative(request.vault);
    // Set only when the backup folder lies inside the vault. With the vault at /d/v, /d/v/b gives
    // "b" and is set; /d/b gives "../b", and /d/v itself gives ".", and both leave it empty.
    if (!relative.empty() && relative != "." && *relative.begin() != "..")
      backup_relative_ = relative;
  }

  Status run() {
    Walk walk{r_.vault, r_.backup_folder, r_.replace_attachments, {}};
    // A failure here returns without undo(), because nothing has been moved yet.
    ORV_TRY(walk_for_archives(walk, fs::path(), false));
    history_ = std::move(walk.found);
    Status swapped = swap();
    if (swapped.ok()) return swapped;
    return undo(swapped.error());
  }

 private:
  Status move(const fs::path& from, const fs::path& to) { return r_.move(from, to); }

  // Each step is recorded only after its move succeeded, so undo() touches nothing that was not
  // moved. The order matters: kept items leave the vault before the old entries are parked, and
  // return only after the new ones are in place.
  Status swap() {
    ORV_TRY(make_folder(entries_));
    ORV_TRY(make_folder(held_history_));
    for (const fs::path& relative : history_) {
      ORV_TRY(create_folders((held_history_ / relative).parent_path()));
      ORV_TRY(move(r_.vault / relative, held_history_ / relative));
      held_.push_back(relative);
    }
    if (backup_relative_) {
      if (kind_of(r_.backup_folder) != Kind::None) {
        ORV_TRY(move(r_.backup_folder, held_backups_));
        backups_held_ = true;
      }
      // The backup folder returns to this same path later, so an archive with an entry there would
      // block it. With "b" as the relative path, contents/b is enough to refuse.
      if (kind_of(r_.contents / *backup_relative_) != Kind::None) {
        return make_error("Archive contains the backup output directory");
      }
    }
    // The names are read in full before the first rename, so the moves do not disturb a running
    // directory listing.
    ORV_ASSIGN(std::vector<fs::path> top, list_top(r_.vault));
    for (const fs::path& name : top) {
      // Top-level hidden entries, ".orvelle" included, stay in the vault throughout.
      if (hidden(name)) continue;
      ORV_TRY(move(r_.vault / name, entries_ / name));
      parked_.push_back(name);
    }
    if (r_.replace_attachments) {
      if (kind_of(attachments_) != Kind::None) {
        ORV_TRY(move(attachments_, r_.previous / "internal-attachments"));
        attachments_aside_ = true;
      }
      ORV_TRY(create_folders(r_.vault / ".orvelle"));
    }
    ORV_ASSIGN(std::vector<fs::path> incoming, list_top(r_.contents));
    for (const fs::path& name : incoming) {
      if (name == ".orvelle") continue;
      ORV_TRY(move(r_.contents / name, r_.vault / name));
      installed_.push_back(name);
    }
    // Must follow the installation: creating Work to receive Work/.git any earlier would make the
    // rename of the restored Work fail on an existing target.
    ORV_TRY(carry_hidden_entries());
    if (r_.replace_attachments) {
      ORV_TRY(move(r_.contents / ".orvelle" / "attachments", attachments_));
      attachments_installed_ = true;
    }
    // Keep leaves the vault's template alone, Remove only sets it aside, and Install sets it aside
    // and moves the archive's one in.
    if (r_.daily_template != DailyTemplateChoice::Keep) {
      if (kind_of(template_) != Kind::None) {
        ORV_TRY(move(template_, r_.previous / "daily-template.md"));
        template_aside_ = true;
      }
      if (r_.daily_template == DailyTemplateChoice::Install) {
        ORV_TRY(create_folders(r_.vault / ".orvelle"));
        ORV_TRY(move(r_.contents / ".orvelle" / "daily-template.md", template_));
        template_installed_ = true;
      }
    }
    if (backups_held_) {
      ORV_TRY(create_folders((r_.vault / *backup_relative_).parent_path()));
      ORV_TRY(move(held_backups_, r_.vault / *backup_relative_));
      // Clearing one flag and setting the other tells undo() that the folder is in the vault again
      // and has to be taken out first.
      backups_held_ = false;
      backup_folder_put_back_ = true;
    }
    for (const fs::path& relative : held_) {
      ORV_TRY(create_folders((r_.vault / relative).parent_path()));
      ORV_TRY(move(held_history_ / relative, r_.vault / relative));
      put_back_.push_back(relative);
    }
    return {};
  }

  // Hidden entries of the former notebooks (a notebook's ".git", say) move into the restored
  // vault at the same place, so restoring notes never discards them.
  Status carry_hidden_entries() {
    std::vector<fs::path> found;
    for (const fs::path& name : parked_) {
      // Parked files cannot contain anything, so only real folders are searched.
      if (kind_of(entries_ / name) == Kind::Directory) collect_hidden(entries_, name, found);
    }
    for (const fs::path& relative : found) {
      const fs::path target = r_.vault / relative;
      auto refuse = [&](const std::string& why) {
        return make_error("Cannot carry over the hidden entry " + relative.string() + ": " + why);
      };
      // An occupied target fails the whole restore rather than merging or overwriting.
      if (kind_of(target) != Kind::None) return refuse(base::system_error_text(EEXIST));
      if (Status made = create_folders(target.parent_path()); !made.ok())
        return refuse(made.error());
      if (Status moved = move(entries_ / relative, target); !moved.ok()) {
        return refuse(moved.error());
      }
      carried_.push_back(relative);
    }
    return {};
  }

  static Result<std::vector<fs::path>> list_top(const fs::path& folder) {
    std::vector<fs::path> names;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return make_error(ec.message());
    for (; it != fs::directory_iterator(); it.increment(ec)) names.push_back(it->path().filename());
    if (ec) return make_error(ec.message());
    return names;
  }

  Status incomplete(const std::string& cause, const std::vector<std::string>& failures) {
    std::string joined;
    for (const std::string& failure : failures) {
      if (!joined.empty()) joined += "; ";
      joined += failure;
    }
    return make_error("Restore failed: " + cause + "; " + std::string(kRollbackIncomplete) +
                      " (originals retained in " + staging_.string() + "): " + joined);
  }

  // Works in two stages: first the vault's own items are taken back out of the restored folders,
  // then the restored content is deleted and the originals return. Failures are collected so that
  // the remaining steps of a stage still run. The result is an error even after full recovery,
  // since the restore itself did not happen.
  Status undo(const std::string& cause) {
    std::vector<std::string> failures;
    // Only archives that had already returned are in the vault. If five were held and two put
    // back, these two go to staging again and the last loop below returns all five.
    for (auto it = put_back_.rbegin(); it != put_back_.rend(); ++it) {
      if (Status moved = move(r_.vault / *it, held_history_ / *it); !moved.ok()) {
        failures.push_back("retain historical backup " + it->string() + ": " + moved.error());
      }
    }
    // Only a backup folder the swap already put back is in the vault to be retained.
    if (backup_folder_put_back_ && !backups_held_) {
      if (Status moved = move(r_.vault / *backup_relative_, held_backups_); !moved.ok()) {
        failures.push_back("retain configured backup output: " + moved.error());
      } else {
        backups_held_ = true;
      }
    }
    // The carried hidden entries live inside the installed folders removed below.
    for (auto it = carried_.rbegin(); it != carried_.rend(); ++it) {
      if (Status moved = move(r_.vault / *it, entries_ / *it); !moved.ok()) {
        failures.push_back("restore hidden entry " + it->string() + ": " + moved.error());
      } else {
        remove_empty_parents(r_.vault, *it);
      }
    }
    // Stops before anything is deleted: an item that could not be taken out may still sit inside a
    // restored folder, and removing that folder would destroy it.
    if (!failures.empty()) return incomplete(cause, failures);

    if (template_installed_) {
      if (Status removed = remove_entry(template_); !removed.ok()) {
        failures.push_back("remove new daily template: " + removed.error());
      }
    }
    if (attachments_installed_) {
      if (Status removed = remove_entry(attachments_); !removed.ok()) {
        failures.push_back("remove new attachments: " + removed.error());
      }
    }
    for (const fs::path& name : installed_) {
      if (Status removed = remove_entry(r_.vault / name); !removed.ok()) {
        failures.push_back("remove new entry " + name.string() + ": " + removed.error());
      }
    }
    // Returning the archives may have created folders that the restored content lacks. Left in
    // place, an empty "Work" would make the rename of the parked "Work" fail.
    for (const fs::path& relative : held_) remove_empty_parents(r_.vault, relative);
    for (const fs::path& name : parked_) {
      if (Status moved = move(entries_ / name, r_.vault / name); !moved.ok()) {
        failures.push_back("restore original " + name.string() + ": " + moved.error());
      }
    }
    if (template_aside_) {
      if (Status moved = move(r_.previous / "daily-template.md", template_); !moved.ok()) {
        failures.push_back("restore daily template: " + moved.error());
      }
    }
    if (attachments_aside_) {
      if (Status moved = move(r_.previous / "internal-attachments", attachments_); !moved.ok()) {
        failures.push_back("restore attachments: " + moved.error());
      }
    }
    if (backups_held_) {
      Status moved = create_folders((r_.vault / *backup_relative_).parent_path());
      if (moved.ok()) moved = move(held_backups_, r_.vault / *backup_relative_);
      if (!moved.ok()) failures.push_back("restore backup output: " + moved.error());
    }
    // Runs after the parked entries are back, because creating an archive's parent folder earlier
    // would occupy the name of the parked folder.
    for (const fs::path& relative : held_) {
      Status moved = create_folders((r_.vault / relative).parent_path());
      if (moved.ok()) moved = move(held_history_ / relative, r_.vault / relative);
      if (!moved.ok()) {
        failures.push_back("restore historical backup " + relative.string() + ": " + moved.error());
      }
    }
    if (!failures.empty()) return incomplete(cause, failures);
    return make_error("Restore installation failed; previous vault recovered: " + cause);
  }

  const InstallRequest& r_;
  fs::path staging_, entries_, held_history_, held_backups_, attachments_, template_;
  std::optional<fs::path> backup_relative_;
  // history_ is what the walk found and held_ the part actually moved to staging; put_back_ is the
  // part of held_ that has returned. Apart from installed_ and parked_, which hold top-level
  // names, the paths are relative to the vault and may be nested.
  std::vector<fs::path> history_, held_, put_back_, parked_, installed_, carried_;
  bool backups_held_ = false;
  bool backup_folder_put_back_ = false;
  bool attachments_aside_ = false, attachments_installed_ = false;
  bool template_aside_ = false, template_installed_ = false;
};

}  // namespace

Status install_restored_vault(const InstallRequest& request) {
  Status installed = Swap(request).run();
  if (!installed.ok()) {
    // Logs both kinds of failure, recovered and incomplete; the message text tells them apart.
    base::logger("app_lib::commands")->error("Restore installation: {}", installed.error());
  }
  return installed;
}

}  // namespace orvelle::backup
