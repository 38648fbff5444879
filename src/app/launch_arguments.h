#pragma once
// Which file a launch asks to open: the first argument that names a Markdown file. Both the first
// start and every later launch read their command line this way.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orvelle::app {

// The first argument (the program path excluded) that, trimmed, is not empty, does not begin
// with "-" and ends with ".md" in lower case; returned untrimmed.
std::optional<std::string_view> first_markdown_argument(std::span<const std::string> arguments);

// The path the argument names: an absolute one as it is, a relative one joined to
// `working_dir` (kept relative when the working folder is unknown). None when the path is not
// valid UTF-8: the interface could not name it.
std::optional<std::string> markdown_path_from_argument(std::string_view argument,
                                                       std::optional<std::string_view> working_dir);

// Both steps: the file a launch with these arguments and this working folder asks to open.
std::optional<std::string> markdown_file_of_launch(std::span<const std::string> arguments,
                                                   std::optional<std::string_view> working_dir);

}  // namespace orvelle::app
