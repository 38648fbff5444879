/*
 * Reads a vault's daily-note template, answering "no template" when the metadata folder or the
 * file is missing and an error for other obstacles. Both are examined with lstat before the
 * bounded read, and the bytes are checked as UTF-8 last.
 */
#include "backup/daily_template.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/fs.h"
#include "base/unique_fd.h"
#include "base/utf8.h"

namespace orvelle::backup {

namespace fs = std::filesystem;

Result<std::optional<std::string>> load_daily_template(const fs::path& vault) {
  struct stat st {};
  // stat follows links, so the vault itself may be reached through one; the two parts below it may
  // not.
  if (::stat(vault.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return make_error("Vault is not a directory");
  }
  fs::path meta = vault / ".orvelle";
  if (::lstat(meta.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return make_error("Could not read daily template: " + base::system_error_text(errno));
  }
  if (!S_ISDIR(st.st_mode))
    return make_error("Vault metadata directory must not be a symlink or file");
  fs::path file = meta / "daily-template.md";
  if (::lstat(file.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return make_error("Could not read daily template: " + base::system_error_text(errno));
  }
  if (!S_ISREG(st.st_mode))
    return make_error("Daily template must be a regular file, not a symlink");
  // O_NOFOLLOW makes the open fail if the file became a link after the lstat above.
  base::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.get() < 0)
    return make_error("Could not read daily template: " + base::system_error_text(errno));
  std::string text;
  char buffer[16384];
  // A file of exactly 262144 bytes gets one more read, which returns 0 and lets it pass. A larger
  // one stops the loop at most one 16384-byte buffer past the limit.
  while (text.size() <= kMaxDailyTemplateBytes) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return make_error(base::system_error_text(errno));
    }
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  if (text.size() > kMaxDailyTemplateBytes) {
    return make_error("Daily template exceeds the 256 KiB limit");
  }
  if (!base::is_valid_utf8(text)) return make_error("Daily template must be UTF-8 text");
  return std::optional<std::string>(std::move(text));
}

}  // namespace orvelle::backup
