#include "vault/note_rows.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "base/fs.h"
#include "base/utf8.h"
#include "vault/frontmatter.h"
#include "vault/preview.h"

namespace orvelle::vault {
namespace {

bool has_key_line(std::string_view text, std::string_view key_with_colon) {
  if (text.substr(0, key_with_colon.size()) == key_with_colon) return true;
  std::string needle = "\n" + std::string(key_with_colon);
  return text.find(needle) != std::string_view::npos;
}

base::Instant from_statx(const struct statx_timestamp& ts) {
  return base::Instant{ts.tv_sec, ts.tv_nsec};
}

}  // namespace

std::string path_text(const std::filesystem::path& path) {
  return base::to_valid_utf8_lossy(path.native());
}

std::string relative_path_text(const std::filesystem::path& path,
                               const std::filesystem::path& root) {
  auto it = path.begin();
  for (const auto& part : root) {
    if (part.empty()) continue;
    if (it == path.end() || *it != part) return path_text(path);
    ++it;
  }
  std::filesystem::path relative;
  for (; it != path.end(); ++it) relative /= *it;
  return path_text(relative);
}

void apply_file_time_fallback(std::string_view text, const std::filesystem::path& file,
                              records::NoteMeta& meta) {
  const bool has_created = has_key_line(text, "created:");
  const bool has_modified = has_key_line(text, "modified:");
  if (has_created && has_modified) return;
  struct statx stx {};
  if (::statx(AT_FDCWD, file.c_str(), 0, STATX_BTIME | STATX_MTIME, &stx) != 0) return;
  if (!has_created) {
    meta.created = from_statx((stx.stx_mask & STATX_BTIME) ? stx.stx_btime : stx.stx_mtime);
  }
  if (!has_modified) meta.modified = from_statx(stx.stx_mtime);
}

records::NoteListItem build_note_list_item(std::string_view text, const std::filesystem::path& note,
                                           const std::filesystem::path& root) {
  ParsedNote parsed = parse_note(text, path_text(note.filename()));
  apply_file_time_fallback(text, note, parsed.meta);
  records::NoteListItem item;
  item.path = path_text(note);
  item.relative_path = relative_path_text(note, root);
  item.meta = std::move(parsed.meta);
  item.preview = build_preview(parsed.body, kListPreviewLimit);
  return item;
}

Result<std::string> read_utf8_file(const std::filesystem::path& file) {
  ORV_ASSIGN(std::string text, base::read_file(file));
  if (!base::is_valid_utf8(text)) return make_error("stream did not contain valid UTF-8");
  return text;
}

Result<records::NoteListItem> note_list_item_for_path(const std::filesystem::path& note,
                                                      const std::filesystem::path& root) {
  ORV_ASSIGN(std::string text, read_utf8_file(note));
  return build_note_list_item(text, note, root);
}

}  // namespace orvelle::vault
