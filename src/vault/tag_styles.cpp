/*
 * Keeps the tag styles as one JSON file that is read whole, changed in memory and written back
 * whole. Every change starts from the cleaned map that get_tag_styles returns, so the write also
 * stores the cleaning. Importing an icon saves the image first, then goes through set_tag_style,
 * and undoes the save if no style results.
 */
#include "vault/tag_styles.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "base/utf8.h"
#include "records/json_read.h"
#include "records/json_write.h"
#include "vault/attachments.h"
#include "vault/note_rows.h"
#include "vault/notebook_icons.h"
#include "vault/paths.h"

namespace orvelle::vault {
namespace {

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Only A to Z are folded; other bytes must be equal, so "É" and "é" stay different.
bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool has_text(const std::optional<std::string>& value) {
  return value && !base::trim_whitespace(*value).empty();
}

bool is_empty_style(const records::TagStyle& style) {
  return !has_text(style.icon) && !has_text(style.color);
}

// The stored key that names `tag` without regard to ASCII case.
records::TagStyleMap::iterator find_key(records::TagStyleMap& styles, std::string_view tag) {
  return std::find_if(styles.begin(), styles.end(),
                      [&](const auto& entry) { return ascii_iequal(entry.first, tag); });
}

}  // namespace

std::filesystem::path tag_styles_file(const std::filesystem::path& vault) {
  return hidden_folder(vault) / "tag_styles.json";
}

Result<std::optional<std::string>> normalize_tag_color(const std::optional<std::string>& color) {
  if (!color) return std::optional<std::string>{};
  std::string_view trimmed = base::trim_whitespace(*color);
  if (trimmed.empty()) return std::optional<std::string>{};
  if (trimmed.front() != '#') return make_error("Tag color must be a #hex value");
  // The sizes count the "#", so "#fff" has 4 bytes and "#ffff" with 5 is refused.
  if ((trimmed.size() != 4 && trimmed.size() != 7) ||
      !std::all_of(trimmed.begin() + 1, trimmed.end(), is_hex_digit)) {
    return make_error("Tag color must be #RGB or #RRGGBB");
  }
  std::string out(trimmed);
  for (char& c : out) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  }
  return std::optional<std::string>(std::move(out));
}

Result<records::TagStyleMap> get_tag_styles(const std::filesystem::path& vault) {
  const std::filesystem::path file = tag_styles_file(vault);
  struct stat st {};
  // Only a missing file means no styles. Other stat failures go on to the read, so its error stops
  // set_tag_style before it replaces styles it could not load.
  if (::stat(file.c_str(), &st) != 0 && errno == ENOENT) return records::TagStyleMap{};
  ORV_ASSIGN(std::string text, read_utf8_file(file));
  ORV_ASSIGN(records::TagStyleMap stored, records::from_text<records::TagStyleMap>(text));
  records::TagStyleMap styles;
  for (auto& [key, style] : stored) {
    // Checked before blank keys are skipped, so a bad colour under a blank key fails the read too.
    ORV_TRY(normalize_tag_color(style.color));
    std::string trimmed(base::trim_whitespace(key));
    if (trimmed.empty() || is_empty_style(style)) continue;
    // The later of two matching keys wins with its spelling and whole style; nothing is merged.
    // "Work" followed by "work" leaves only "work". Empty styles were skipped above, so they
    // cannot displace an earlier one.
    for (auto it = find_key(styles, trimmed); it != styles.end(); it = find_key(styles, trimmed)) {
      styles.erase(it);
    }
    styles.insert_or_assign(std::move(trimmed), std::move(style));
  }
  return styles;
}

Result<std::optional<records::TagStyle>> set_tag_style(const std::filesystem::path& vault,
                                                       std::string_view tag,
                                                       const records::TagStyleChange& change) {
  const std::string trimmed(base::trim_whitespace(tag));
  if (trimmed.empty()) return make_error("Tag name is required");
  ORV_ASSIGN(records::TagStyleMap styles, get_tag_styles(vault));

  std::string key = trimmed;
  records::TagStyle style;
  // The stored spelling is kept: a change to "work" updates an existing "Work". The entry is taken
  // out here and put back below only if the style still holds something.
  if (auto it = find_key(styles, trimmed); it != styles.end()) {
    key = it->first;
    style = std::move(it->second);
    styles.erase(it);
  }
  switch (change.kind) {
    case records::TagStyleChange::Kind::Icon:
      if (!has_text(change.value)) {
        style.icon.reset();
      } else {
        std::string icon(base::trim_whitespace(*change.value));
        std::replace(icon.begin(), icon.end(), '\\', '/');
        style.icon = std::move(icon);
      }
      break;
    case records::TagStyleChange::Kind::Color: {
      // A bad colour returns here, before anything is written.
      ORV_ASSIGN(style.color, normalize_tag_color(change.value));
      break;
    }
    case records::TagStyleChange::Kind::Reset:
      style = records::TagStyle{};
      break;
  }
  std::optional<records::TagStyle> result;
  if (!is_empty_style(style)) {
    styles.insert_or_assign(key, style);
    result = std::move(style);
  }
  std::error_code ec;
  // A vault may have no hidden folder yet; one that already exists is not an error here.
  std::filesystem::create_directories(hidden_folder(vault), ec);
  if (ec) return make_error(ec.message());
  ORV_TRY(write_atomic(tag_styles_file(vault), records::to_pretty(styles)));
  return result;
}

Result<records::TagStyle> import_tag_icon(const std::filesystem::path& vault, std::string_view tag,
                                          std::string_view file_name,
                                          std::span<const uint8_t> bytes) {
  ORV_ASSIGN(std::string reference, save_image(vault, file_name, bytes));
  records::TagStyleChange change{records::TagStyleChange::Kind::Icon, reference};
  Result<std::optional<records::TagStyle>> style = set_tag_style(vault, tag, change);
  // A blank tag or unreadable styles file only shows up in set_tag_style, after the image is
  // stored, so the image has to be taken back.
  if (!style.ok()) return roll_back_imported_attachment(vault, reference, style.take_error());
  if (!*style) {
    return roll_back_imported_attachment(vault, reference,
                                         make_error("Imported tag icon was not registered"));
  }
  return std::move(**style);
}

}  // namespace orvelle::vault
