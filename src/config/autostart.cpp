/*
 * Writes or removes the desktop entry that starts the program at login. Control enters at
 * apply_autostart(): to enable, it takes a whole entry from the location, renders it as text and
 * stores that text; to disable, it asks for the file path alone and unlinks it. Helpers below it
 * return bare causes, which it wraps with the common prefix.
 */
#include "config/autostart.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "base/fs.h"
#include "base/utf8.h"
#include "config/config_paths.h"

namespace orvelle::config {
namespace {

namespace fs = std::filesystem;

// The kernel marks the link of an executable replaced while it runs (an upgrade) this way;
// the path without it is the program that starts next time.
constexpr std::string_view kDeletedSuffix = " (deleted)";

Result<fs::path> running_executable() {
  std::error_code error;
  fs::path path = fs::read_symlink("/proc/self/exe", error);
  if (error) return make_error(error.message());
  std::string text = path.string();
  // For example, "/opt/app (deleted)" is cut to "/opt/app".
  if (text.ends_with(kDeletedSuffix)) {
    text.resize(text.size() - kDeletedSuffix.size());
    path = text;
  }
  return path;
}

Status failed(std::string cause) {
  return make_error(std::string(kAutostartFailed) + cause);
}

}  // namespace

AutostartLocation AutostartLocation::user(std::string_view app_id, std::string_view name,
                                          std::string_view icon) {
  AutostartLocation location;
  location.app_id_ = app_id;
  location.name_ = name;
  location.icon_ = icon;
  return location;
}

AutostartLocation AutostartLocation::at(AutostartEntry entry) {
  AutostartLocation location;
  location.fixed_ = std::move(entry);
  return location;
}

// A set fixed_ decides the result by itself; otherwise the config folder is looked up again on
// this call.
Result<fs::path> AutostartLocation::file() const {
  if (fixed_) return fixed_->file;
  std::optional<fs::path> base = xdg_config_home();
  if (!base) return make_error(std::string(kConfigDirUnavailable));
  return *base / "autostart" / (app_id_ + ".desktop");
}

Result<AutostartEntry> AutostartLocation::entry() const {
  if (fixed_) return *fixed_;
  ORV_ASSIGN(fs::path file, this->file());
  ORV_ASSIGN(fs::path executable, running_executable());
  return AutostartEntry{std::move(file), name_, icon_, std::move(executable)};
}

std::string desktop_exec_argument(std::string_view argument) {
  std::string quoted = "\"";
  for (char c : argument) {
    // The escape goes in before the character it protects: the path /a$b%c comes out as
    // "/a\$b%%c", quotes included.
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

std::string desktop_string_value(std::string_view text) {
  std::string value;
  value.reserve(text.size());
  // Going byte by byte is fine for UTF-8, as the bytes of a multibyte character never equal these
  // ASCII ones.
  for (char c : text) {
    switch (c) {
      case '\\':
        value += "\\\\";
        break;
      case '\n':
        value += "\\n";
        break;
      case '\t':
        value += "\\t";
        break;
      case '\r':
        value += "\\r";
        break;
      default:
        value += c;
    }
  }
  return value;
}

std::string autostart_entry_text(const AutostartEntry& entry) {
  const std::string executable = entry.executable.string();
  std::string text = "[Desktop Entry]\nType=Application\n";
  text += "Name=" + desktop_string_value(entry.name) + "\n";
  // Two layers of escaping: a $ in the path becomes \$ by quoting and \\$ in the file. TryExec
  // holds a plain path, so it gets the string layer without the quoting.
  text += "Exec=" + desktop_string_value(desktop_exec_argument(executable)) + "\n";
  // A moved or uninstalled program makes the session skip the entry instead of failing.
  text += "TryExec=" + desktop_string_value(executable) + "\n";
  if (!entry.icon.empty()) text += "Icon=" + desktop_string_value(entry.icon) + "\n";
  text += "Terminal=false\nX-GNOME-Autostart-enabled=true\n";
  return text;
}

Status write_autostart_entry(const AutostartEntry& entry) {
  // Entries are UTF-8 text; a path in another encoding could not be read back.
  if (!base::is_valid_utf8(entry.executable.string())) {
    return make_error("the program's path is not UTF-8 text");
  }
  const std::string text = autostart_entry_text(entry);
  // A missing or unreadable file fails ok() and falls through to the write.
  if (Result<std::string> current = base::read_file(entry.file); current.ok() && *current == text) {
    return {};
  }
  std::error_code error;
  // A folder that already exists sets no error here.
  fs::create_directories(entry.file.parent_path(), error);
  if (error) return make_error(error.message());
  return base::atomic_write(entry.file, text, "autostart");
}

Status remove_autostart_entry(const fs::path& file) {
  // If the entry is a symbolic link, unlink() removes the link and leaves its target.
  if (::unlink(file.c_str()) != 0 && errno != ENOENT) {
    return make_error(base::system_error_text(errno));
  }
  return {};
}

Status apply_autostart(bool enabled, const AutostartLocation& location) {
  if (!enabled) {
    // Asking for the path alone means that a failure to find the running executable cannot stop
    // the user from turning autostart off.
    Result<fs::path> file = location.file();
    if (!file.ok()) return failed(file.error());
    Status removed = remove_autostart_entry(*file);
    return removed.ok() ? removed : failed(removed.error());
  }
  Result<AutostartEntry> entry = location.entry();
  if (!entry.ok()) return failed(entry.error());
  Status written = write_autostart_entry(*entry);
  return written.ok() ? written : failed(written.error());
}

}  // namespace orvelle::config
