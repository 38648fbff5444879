#pragma once
// "Start at system startup" on Linux: an XDG autostart entry,
// $XDG_CONFIG_HOME/autostart/<app id>.desktop, whose Exec line starts the executable that is
// running now. The settings keep the flag; this keeps the entry in step with it.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace orvelle::config {

// Prefix of every failure to write or remove the entry; the cause follows.
inline constexpr std::string_view kAutostartFailed = "Could not update the autostart entry: ";

// What the entry says and where it lies.
struct AutostartEntry {
  std::filesystem::path file;
  std::string name;
  std::string icon;
  std::filesystem::path executable;  // started by Exec, looked for by TryExec
};

// Which entry the settings keep in step: the user's own (resolved on every call, like the
// settings file) or a fixed one (tests, tools). Cheap to copy.
class AutostartLocation {
 public:
  static AutostartLocation user(std::string_view app_id, std::string_view name,
                                std::string_view icon);
  static AutostartLocation at(AutostartEntry entry);

  // The entry's file alone: removing needs nothing else.
  [[nodiscard]] Result<std::filesystem::path> file() const;
  // The whole entry, with the path of the running executable.
  [[nodiscard]] Result<AutostartEntry> entry() const;

 private:
  AutostartLocation() = default;
  std::optional<AutostartEntry> fixed_;
  std::string app_id_;
  std::string name_;
  std::string icon_;
};

// One Exec argument as the Desktop Entry rules quote it: in double quotes, with the double
// quote, backtick, dollar and backslash escaped by a backslash, and % doubled (a lone % would
// start a field code).
std::string desktop_exec_argument(std::string_view argument);

// A value of type string: \ written as \\, and newline, tab and carriage return as \n, \t, \r.
// Applied after the Exec quoting, as readers undo it before they unquote.
std::string desktop_string_value(std::string_view text);

// The whole file text of an entry.
std::string autostart_entry_text(const AutostartEntry& entry);

// Writes the entry through a temporary file that replaces it, creating the autostart folder
// when missing; an entry that already holds the same text is left alone.
[[nodiscard]] Status write_autostart_entry(const AutostartEntry& entry);

// Removes the entry; one that is not there is no error.
[[nodiscard]] Status remove_autostart_entry(const std::filesystem::path& file);

// Writes the entry when `enabled`, removes it otherwise. Errors carry kAutostartFailed.
[[nodiscard]] Status apply_autostart(bool enabled, const AutostartLocation& location);

}  // namespace orvelle::config
