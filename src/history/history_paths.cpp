/*
 * Turns a note id into the path of its history folder without creating anything. The id is first
 * reduced to one plain file name, then joined below the vault, and each level under the vault is
 * checked for being a real folder.
 */
#include "history/history_paths.h"

#include <sys/stat.h>

namespace orvelle::history {

namespace fs = std::filesystem;

namespace {

bool is_ascii_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// False only when the entry exists and is not a real folder; a level that is missing or cannot
// be looked at is created (or fails) later.
bool real_folder_or_absent(const fs::path& path) {
  // lstat looks at the entry itself, so a link to a folder is refused too.
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return true;
  return S_ISDIR(st.st_mode);
}

}  // namespace

std::string invalid_name_error(std::string_view label) {
  return "Invalid " + std::string(label);
}

Result<std::string> plain_name(std::string_view text, std::string_view label) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  // Trailing slashes are already gone: "abc/" passes as "abc", while "/" has become empty and is
  // refused.
  bool refused = text.empty() || text == "." || text == ".." || text.size() > kMaxNameBytes ||
                 (text.size() >= 2 && is_ascii_letter(text[0]) && text[1] == ':');
  for (char c : text) {
    // Without the cast, UTF-8 bytes could be negative as plain char and count as control
    // characters.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || byte < 0x20 || byte == 0x7f) refused = true;
  }
  if (refused) return make_error(invalid_name_error(label));
  return std::string(text);
}

fs::path history_root(const fs::path& vault) {
  return vault / kHiddenFolderName / kHistoryFolderName;
}

Result<fs::path> note_history_dir(const fs::path& vault, std::string_view note_id) {
  ORV_ASSIGN(std::string name, plain_name(note_id, kNoteIdLabel));
  const fs::path hidden = vault / kHiddenFolderName;
  const fs::path root = hidden / kHistoryFolderName;
  const fs::path folder = root / name;
  for (const fs::path* level : {&hidden, &root, &folder}) {
    if (!real_folder_or_absent(*level)) return make_error(std::string(kNotRealFolder));
  }
  return folder;
}

}  // namespace orvelle::history
