/*
 * Finds the Markdown argument of a command line and makes a path of it by text alone; whether the
 * file exists is not looked at.
 */
#include "app/launch_arguments.h"

#include <filesystem>

#include "base/utf8.h"

namespace orvelle::app {

std::optional<std::string_view> first_markdown_argument(std::span<const std::string> arguments) {
  for (const std::string& argument : arguments) {
    std::string_view trimmed = base::trim_whitespace(argument);
    if (trimmed.empty() || trimmed.front() == '-' || !trimmed.ends_with(".md")) continue;
    // A view into `arguments`, which must outlive it.
    return argument;
  }
  return std::nullopt;
}

std::optional<std::string> markdown_path_from_argument(
    std::string_view argument, std::optional<std::string_view> working_dir) {
  std::string path;
  if (argument.starts_with('/') || !working_dir) {
    path = argument;
  } else {
    // "/home/a" and "notes/x.md" give "/home/a/notes/x.md"; dot segments stay as typed.
    path = (std::filesystem::path(*working_dir) / std::filesystem::path(argument)).string();
  }
  // Covers the joined path, so a working folder that is not UTF-8 also gives none.
  if (!base::is_valid_utf8(path)) return std::nullopt;
  return path;
}

std::optional<std::string> markdown_file_of_launch(std::span<const std::string> arguments,
                                                   std::optional<std::string_view> working_dir) {
  std::optional<std::string_view> argument = first_markdown_argument(arguments);
  if (!argument) return std::nullopt;
  return markdown_path_from_argument(*argument, working_dir);
}

}  // namespace orvelle::app
