#include "backup/restore_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>
#include <system_error>

#include "backup/restore_archive.h"
#include "base/fs.h"
#include "base/json_text.h"
#include "base/log.h"
#include "base/unique_fd.h"

namespace orvelle::backup {

namespace fs = std::filesystem;

namespace {

std::string phase_text(RestorePhase phase) {
  switch (phase) {
    case RestorePhase::Staging:
      return "staging";
    case RestorePhase::Swapping:
      return "swapping";
    case RestorePhase::Installed:
      return "installed";
  }
  return "staging";
}

std::string choice_text(DailyTemplateChoice choice) {
  switch (choice) {
    case DailyTemplateChoice::Install:
      return "install";
    case DailyTemplateChoice::Remove:
      return "remove";
    case DailyTemplateChoice::Keep:
      return "keep";
  }
  return "keep";
}

std::optional<RestoreJournal> read_journal(const fs::path& staging) {
  Result<std::string> text = base::read_head(staging / kRestoreJournalName, 16 << 20);
  if (!text.ok()) return std::nullopt;
  nlohmann::json data = nlohmann::json::parse(*text, nullptr, false);
  if (!data.is_object()) return std::nullopt;
  try {
    RestoreJournal journal;
    const std::string phase = data.at("phase").get<std::string>();
    journal.phase = phase == "swapping"    ? RestorePhase::Swapping
                    : phase == "installed" ? RestorePhase::Installed
                                           : RestorePhase::Staging;
    journal.vault = data.at("vault").get<std::string>();
    journal.incoming = data.value("incoming", std::vector<std::string>{});
    if (data.contains("backup_relative") && data["backup_relative"].is_string()) {
      journal.backup_relative = data["backup_relative"].get<std::string>();
    }
    journal.replace_attachments = data.value("replace_attachments", false);
    journal.attachments_existed = data.value("attachments_existed", false);
    const std::string choice = data.value("daily_template", std::string("keep"));
    journal.daily_template = choice == "install"  ? DailyTemplateChoice::Install
                             : choice == "remove" ? DailyTemplateChoice::Remove
                                                  : DailyTemplateChoice::Keep;
    journal.template_existed = data.value("template_existed", false);
    return journal;
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

bool present(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

bool is_real_folder(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Moves `from` to `to` when `from` is there and `to` is not; a move that cannot be made is
// collected, and the rest goes on, so as much as possible is back.
void put_back(const fs::path& from, const fs::path& to, std::vector<std::string>& failures) {
  if (!present(from) || present(to)) return;
  if (Status made = create_folders(to.parent_path()); !made.ok()) {
    failures.push_back(to.string() + ": " + made.error());
    return;
  }
  if (Status moved = rename_entry(from, to); !moved.ok()) {
    failures.push_back(from.string() + ": " + moved.error());
  }
}

void collect_files(const fs::path& root, const fs::path& relative, std::vector<fs::path>& out) {
  std::error_code ec;
  fs::directory_iterator it(root / relative, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path child = relative / it->path().filename();
    if (is_real_folder(it->path())) {
      collect_files(root, child, out);
    } else {
      out.push_back(child);
    }
  }
}

// Undoes whatever part of the swap was made: the restored content goes back into the staging
// folder and the vault's own entries come back. Each step looks at both sides, so it is right
// wherever the swap stopped, and running it again after another kill is right as well.
std::vector<std::string> roll_back(const fs::path& vault, const fs::path& staging,
                                   const RestoreJournal& journal) {
  std::vector<std::string> failures;
  const fs::path contents = staging / "contents";
  const fs::path previous = staging / "previous";
  const fs::path entries = previous / "entries";
  const fs::path meta = vault / ".orvelle";

  // The template and the attachments: what the vault holds is the restored one exactly when
  // the vault's own was set aside, or when there was none and the restored one has left the
  // staging folder.
  auto swap_back = [&](const fs::path& in_vault, const fs::path& aside, const fs::path& incoming,
                       bool existed) {
    if (present(aside) || (!existed && !present(incoming))) put_back(in_vault, incoming, failures);
    put_back(aside, in_vault, failures);
  };
  if (journal.daily_template != DailyTemplateChoice::Keep) {
    swap_back(meta / "daily-template.md", previous / "daily-template.md",
              contents / ".orvelle" / "daily-template.md", journal.template_existed);
  }
  if (journal.replace_attachments) {
    swap_back(meta / "attachments", previous / "internal-attachments",
              contents / ".orvelle" / "attachments", journal.attachments_existed);
  }

  // Restored entries are installed only once every entry of the vault is parked, so one that
  // has left the staging folder is the restored one even when the vault had the same name.
  for (const std::string& name : journal.incoming) {
    const fs::path installed = vault / name;
    if (present(contents / name) || !present(installed)) continue;
    std::vector<fs::path> carried;
    if (is_real_folder(installed)) collect_hidden(vault, name, carried);
    for (const fs::path& relative : carried)
      put_back(vault / relative, entries / relative, failures);
    put_back(installed, contents / name, failures);
  }
  std::error_code ec;
  for (fs::directory_iterator it(entries, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    const fs::path name = it->path().filename();
    put_back(entries / name, vault / name, failures);
  }

  if (journal.backup_relative) {
    put_back(staging / "held-backups", vault / *journal.backup_relative, failures);
  }
  std::vector<fs::path> held;
  collect_files(staging / "held-history", fs::path(), held);
  for (const fs::path& relative : held) {
    put_back(staging / "held-history" / relative, vault / relative, failures);
  }
  return failures;
}

}  // namespace

Status write_restore_journal(const fs::path& staging, const RestoreJournal& journal) {
  nlohmann::json data = {
      {"phase", phase_text(journal.phase)},
      {"vault", journal.vault},
      {"incoming", journal.incoming},
      {"replace_attachments", journal.replace_attachments},
      {"attachments_existed", journal.attachments_existed},
      {"daily_template", choice_text(journal.daily_template)},
      {"template_existed", journal.template_existed},
  };
  if (journal.backup_relative) data["backup_relative"] = *journal.backup_relative;
  // File names need not be UTF-8; the replacement only weakens the journal, never stops it.
  return base::atomic_write(staging / kRestoreJournalName,
                            base::json_text(data),
                            "restore journal", base::NewFileMode::Private);
}

std::vector<fs::path> interrupted_restores(const fs::path& vault_path) {
  std::vector<fs::path> found;
  std::error_code ec;
  const fs::path vault = fs::canonical(vault_path, ec);
  if (ec) return found;
  const fs::path parent = vault.parent_path();
  for (fs::directory_iterator it(parent, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(kRestoreStagingPrefix) || !is_real_folder(it->path())) continue;
    std::optional<RestoreJournal> journal = read_journal(it->path());
    if (journal && journal->vault == vault.string()) found.push_back(it->path());
  }
  return found;
}

Status recover_interrupted_restores(const fs::path& vault_path) {
  std::error_code ec;
  const fs::path vault = fs::canonical(vault_path, ec);
  if (ec) return make_error(ec.message());
  std::vector<std::string> kept;
  for (const fs::path& staging : interrupted_restores(vault)) {
    std::optional<RestoreJournal> journal = read_journal(staging);
    if (!journal) continue;
    if (journal->phase == RestorePhase::Swapping) {
      std::vector<std::string> failures = roll_back(vault, staging, *journal);
      if (!failures.empty()) {
        std::string joined;
        for (const std::string& failure : failures)
          joined += (joined.empty() ? "" : "; ") + failure;
        kept.push_back(staging.string() + " (" + joined + ")");
        continue;
      }
      base::logger("app_lib::commands")
          ->warn("Put {} back as it was before an interrupted restore", vault.string());
    }
    fs::remove_all(staging, ec);
    if (ec) kept.push_back(staging.string() + " (" + ec.message() + ")");
  }
  if (kept.empty()) return {};
  std::string joined;
  for (const std::string& item : kept) joined += (joined.empty() ? "" : "; ") + item;
  return make_error("Could not finish an interrupted restore; files kept in " + joined);
}

}  // namespace orvelle::backup
