/*
 * Works out where the settings and the sealing key file live, and creates the settings folder when
 * it is asked for. Each base folder comes from its own XDG variable, then HOME, then the password
 * database, and the first absolute path wins. config_dir() creates the folder before it answers,
 * and both config_file_path() and a ConfigLocation without a fixed file go through it;
 * credential_key_file() only computes a path. Nothing is cached, so every call looks again.
 */
#include "config/config_paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/fs.h"

namespace orvelle::config {
namespace {

namespace fs = std::filesystem;

constexpr mode_t kPrivateFolder = 0700;

std::optional<fs::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  // An empty value is refused along with relative ones, since its first character is the
  // terminator and not a slash.
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return fs::path(value);
}

// The home folder from the password database, for sessions started without HOME.
std::optional<fs::path> home_from_passwd() {
  long size_hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system names no limit, hence the fixed size. A record too large for
  // the buffer makes getpwuid_r fail, which ends in nullopt.
  std::vector<char> buffer(size_hint > 0 ? static_cast<size_t>(size_hint) : 16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] != '/') {
    return std::nullopt;
  }
  return fs::path(found->pw_dir);
}

// Creates `dir` and its missing parents with owner-only access.
Status create_folders(const fs::path& dir) {
  std::vector<fs::path> missing;
  // Climbs to the nearest existing folder. With only /home/u present, /home/u/.config/orvelle
  // collects orvelle first and .config second, so the loop below runs backwards to make each
  // parent before its child.
  for (fs::path at = dir; !at.empty(); at = at.parent_path()) {
    struct stat info {};
    if (::stat(at.c_str(), &info) == 0) {
      if (!S_ISDIR(info.st_mode)) return make_error(base::system_error_text(ENOTDIR));
      break;
    }
    if (errno != ENOENT) return make_error(base::system_error_text(errno));
    missing.push_back(at);
    // The root is its own parent, so the climb would not end without this.
    if (at == at.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    // EEXIST is accepted because another process may have made the folder since the stat above.
    if (::mkdir(it->c_str(), kPrivateFolder) != 0 && errno != EEXIST) {
      return make_error(base::system_error_text(errno));
    }
  }
  return {};
}

// An existing settings folder that others can read (created by hand, or by an older build)
// is tightened; a folder owned by someone else is left as it is.
void tighten_folder(const fs::path& dir) {
  struct stat info {};
  if (::stat(dir.c_str(), &info) != 0) return;
  // Masking only takes bits away: 0755 has 055 set for others and becomes 0700, while 0550 becomes
  // 0500.
  if (info.st_uid == ::getuid() && (info.st_mode & 077) != 0) {
    ::chmod(dir.c_str(), info.st_mode & 0700);
  }
}

}  // namespace

std::optional<fs::path> xdg_config_home() {
  if (auto dir = absolute_env("XDG_CONFIG_HOME")) return dir;
  if (auto home = absolute_env("HOME")) return *home / ".config";
  if (auto home = home_from_passwd()) return *home / ".config";
  return std::nullopt;
}

std::optional<fs::path> xdg_state_home() {
  if (auto dir = absolute_env("XDG_STATE_HOME")) return dir;
  if (auto home = absolute_env("HOME")) return *home / ".local" / "state";
  if (auto home = home_from_passwd()) return *home / ".local" / "state";
  return std::nullopt;
}

std::optional<fs::path> credential_key_file() {
  std::optional<fs::path> base = xdg_state_home();
  if (!base) return std::nullopt;
  return *base / "orvelle" / "settings.key";
}

Status create_private_folder(const fs::path& dir) {
  ORV_TRY(create_folders(dir));
  tighten_folder(dir);
  return {};
}

Result<fs::path> config_dir() {
  std::optional<fs::path> base = xdg_config_home();
  if (!base) return make_error(std::string(kConfigDirUnavailable));
  fs::path dir = *base / "orvelle";
  ORV_TRY(create_private_folder(dir));
  return dir;
}

Result<fs::path> config_file_path() {
  ORV_ASSIGN(fs::path dir, config_dir());
  return dir / std::string(kConfigFileName);
}

Result<fs::path> ConfigLocation::resolve() const {
  if (fixed_) return *fixed_;
  return config_file_path();
}

}  // namespace orvelle::config
