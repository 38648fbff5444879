#pragma once
// The only way an agent's path text becomes a note or folder of the granted vault, and the only
// way a note's text is read for an agent. Paths are plain forward-slash names below the grant's
// root: no internal or resource folders, no links, nothing outside the root. Messages never
// carry a path or a system error, so an agent learns only the kind of refusal.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "records/mcp.h"

namespace orvelle::mcp {

inline constexpr size_t kMaxNotePathBytes = 4096;
inline constexpr size_t kMaxNoteBytes = 2097152;

inline constexpr std::string_view kPathForm = "Use a vault-relative .md path with forward slashes.";
inline constexpr std::string_view kPathHidden =
    "Internal, resource and traversal paths are not accessible.";
inline constexpr std::string_view kPathLink = "Symbolic links are not accessible.";
inline constexpr std::string_view kPathUnavailable = "Note or folder is unavailable.";
inline constexpr std::string_view kPathInvalid = "Invalid note path.";
inline constexpr std::string_view kPathOutside = "Path is outside the authorized vault.";
inline constexpr std::string_view kPathKind = "A regular note or folder is required.";
inline constexpr std::string_view kNoteUnavailable = "Note is unavailable.";
inline constexpr std::string_view kNoteChanged = "Note changed during reading; retry.";
inline constexpr std::string_view kNoteNotUtf8 = "Note must be valid UTF-8.";
// The small-file reader's texts, which note reads answer too.
inline constexpr std::string_view kFileUnavailable = "File is unavailable.";
inline constexpr std::string_view kFileNotRegular = "A regular file is required.";
inline constexpr std::string_view kFileNotOpened = "File could not be opened.";
inline constexpr std::string_view kFileNotRead = "File could not be read.";
inline constexpr std::string_view kFileTooLarge = "File exceeds the MCP size limit.";

enum class PathKind { Note, Folder };

// The plain names a vault-relative `path` stands for once the text rules pass: "." segments
// between names are dropped, so "a/./b.md" and "a/b.md" are one note. Checks nothing on disk.
[[nodiscard]] Result<std::vector<std::string>> note_path_names(std::string_view path,
                                                               PathKind kind);

// The text after the last '/' of an agent's path; the whole text when it has none.
std::string_view last_path_name(std::string_view path);

// The canonical absolute path of an existing regular note (`Note`: a vault-relative path ending
// in ".md") or folder (`Folder`: vault-relative, the empty text being the root) below
// `grant.root`, or the message of the first rule the text breaks.
[[nodiscard]] Result<std::filesystem::path> resolve_note_path(const records::Grant& grant,
                                                              std::string_view path, PathKind kind);

// The whole text of the note `path` names: at most 2 MiB, valid UTF-8, and unchanged (same file,
// size and modification time) from before the read to after it. The file is opened beneath the
// root without following any link, and its stamp is taken from the open descriptor.
[[nodiscard]] Result<std::string> read_note_text(const records::Grant& grant,
                                                 std::string_view path);

// Runs between the read of a note's bytes and the checks after it; lets tests change the file
// at the one moment a concurrent writer would. Empty by default.
void set_note_read_hook_for_testing(std::function<void(const std::filesystem::path&)> hook);

}  // namespace orvelle::mcp
