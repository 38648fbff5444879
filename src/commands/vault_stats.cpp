#include "commands/vault_stats.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>

#include <cstring>
#include <string_view>
#include <vector>

namespace orvelle::commands {

namespace fs = std::filesystem;

namespace {

struct Sums {
  uint64_t notes = 0;
  uint64_t attachments = 0;
  uint64_t notes_size = 0;
  uint64_t attachments_size = 0;
};

bool is_note_name(std::string_view name) {
  const size_t dot = name.rfind('.');
  return dot != std::string_view::npos && dot > 0 && name.substr(dot) == ".md";
}

// Lists one folder, adding its files to `sums` and its subfolders to `folders`. Each entry is
// looked at through the folder's own descriptor, so no path is resolved again from the root.
void count_folder(const fs::path& folder, Sums& sums, std::vector<fs::path>& folders) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return;
  }
  const bool in_hidden = folder.filename() == ".orvelle";
  // An unreadable folder or a vanished entry is skipped; the rest of the walk goes on.
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    unsigned char type = entry->d_type;
    struct stat info {};
    bool stated = false;
    if (type == DT_UNKNOWN || type == DT_REG) {
      stated = ::fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0;
      if (type == DT_UNKNOWN) {
        if (!stated) continue;
        type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISREG(info.st_mode) ? DT_REG : DT_UNKNOWN;
      }
    }
    if (type == DT_DIR) {
      if (name == ".trash") continue;
      if (!in_hidden || name == "attachments") folders.push_back(folder / name);
      continue;
    }
    if (type != DT_REG || in_hidden) continue;
    // A file whose size cannot be read counts as 0.
    const uint64_t size = stated ? static_cast<uint64_t>(info.st_size) : 0;
    if (is_note_name(name)) {
      ++sums.notes;
      sums.notes_size += size;
    } else {
      ++sums.attachments;
      sums.attachments_size += size;
    }
  }
  ::closedir(dir);
}

}  // namespace

records::VaultStats compute_vault_stats(const fs::path& vault) {
  // Folder by folder, one depth at a time, the folders of a depth in parallel.
  tbb::enumerable_thread_specific<Sums> partial;
  std::vector<fs::path> level{vault};
  while (!level.empty()) {
    tbb::enumerable_thread_specific<std::vector<fs::path>> found;
    tbb::parallel_for(size_t{0}, level.size(),
                      [&](size_t i) { count_folder(level[i], partial.local(), found.local()); });
    std::vector<fs::path> next;
    for (std::vector<fs::path>& folders : found) {
      for (fs::path& folder : folders) next.push_back(std::move(folder));
    }
    level.swap(next);
  }
  Sums sums;
  for (const Sums& part : partial) {
    sums.notes += part.notes;
    sums.attachments += part.attachments;
    sums.notes_size += part.notes_size;
    sums.attachments_size += part.attachments_size;
  }
  records::VaultStats stats;
  stats.total_notes = sums.notes;
  stats.total_attachments = sums.attachments;
  stats.notes_size = sums.notes_size;
  stats.attachments_size = sums.attachments_size;
  stats.total_size = sums.notes_size + sums.attachments_size;
  return stats;
}

}  // namespace orvelle::commands
