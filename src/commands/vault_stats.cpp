#include "commands/vault_stats.h"

#include <sys/stat.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_reduce.h>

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

bool is_note_name(const fs::path& file) {
  const std::string name = file.filename().string();
  size_t dot = name.rfind('.');
  return dot != std::string::npos && dot > 0 && name.compare(dot, std::string::npos, ".md") == 0;
}

std::vector<fs::path> counted_files(const fs::path& vault) {
  std::vector<fs::path> files;
  std::vector<fs::path> folders{vault};
  while (!folders.empty()) {
    const fs::path folder = std::move(folders.back());
    folders.pop_back();
    const bool in_hidden = folder.filename() == ".orvelle";
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    // An unreadable folder or a vanished entry is skipped; the rest of the walk goes on.
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
      std::error_code type_ec;
      const fs::file_status status = it->symlink_status(type_ec);
      if (type_ec) continue;
      const bool is_folder = fs::is_directory(status);
      const fs::path& path = it->path();
      if (is_folder && path.filename() == ".trash") continue;
      if (in_hidden) {
        if (is_folder && path.filename() == "attachments") folders.push_back(path);
        continue;
      }
      if (is_folder) {
        folders.push_back(path);
      } else if (fs::is_regular_file(status)) {
        files.push_back(path);
      }
    }
  }
  return files;
}

}  // namespace

records::VaultStats compute_vault_stats(const fs::path& vault) {
  const std::vector<fs::path> files = counted_files(vault);
  Sums sums = tbb::parallel_reduce(
      tbb::blocked_range<size_t>(0, files.size()), Sums{},
      [&](const tbb::blocked_range<size_t>& range, Sums partial) {
        for (size_t i = range.begin(); i != range.end(); ++i) {
          struct stat info {};
          const uint64_t size =
              ::lstat(files[i].c_str(), &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
          if (is_note_name(files[i])) {
            ++partial.notes;
            partial.notes_size += size;
          } else {
            ++partial.attachments;
            partial.attachments_size += size;
          }
        }
        return partial;
      },
      [](Sums a, const Sums& b) {
        a.notes += b.notes;
        a.attachments += b.attachments;
        a.notes_size += b.notes_size;
        a.attachments_size += b.attachments_size;
        return a;
      });
  records::VaultStats stats;
  stats.total_notes = sums.notes;
  stats.total_attachments = sums.attachments;
  stats.notes_size = sums.notes_size;
  stats.attachments_size = sums.attachments_size;
  stats.total_size = sums.notes_size + sums.attachments_size;
  return stats;
}

}  // namespace orvelle::commands
