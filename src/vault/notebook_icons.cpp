/*
 * Stores the icon chosen for each notebook as one JSON map from notebook path to attachment
 * reference. Each change goes through the whole map: set_notebook_icon reads it, alters one key
 * and writes all of it back. An import saves the image first, then records its reference, and
 * takes the image out again when recording fails. The references are also listed from a file's
 * text, for notebook icons and tag styles alike.
 */
#include "vault/notebook_icons.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "base/fs.h"
#include "records/json_read.h"
#include "records/json_write.h"
#include "records/tag_style.h"
#include "vault/attachments.h"
#include "vault/fault_injection.h"
#include "vault/note_rows.h"
#include "vault/paths.h"
#include "vault/tag_styles.h"

namespace orvelle::vault {
namespace {

std::string with_forward_slashes(std::string_view text) {
  std::string out(text);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

}  // namespace

std::filesystem::path notebook_icons_file(const std::filesystem::path& vault) {
  return hidden_folder(vault) / "notebook_icons.json";
}

// Only a file that does not exist counts as an empty map. When stat fails for another reason, the
// read below is still tried and its error is the one reported.
Result<NotebookIconMap> get_notebook_icons(const std::filesystem::path& vault) {
  const std::filesystem::path file = notebook_icons_file(vault);
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0 && errno == ENOENT) return NotebookIconMap{};
  ORV_ASSIGN(std::string text, read_utf8_file(file));
  ORV_ASSIGN(NotebookIconMap stored, records::from_text<NotebookIconMap>(text));
  NotebookIconMap icons;
  // Two stored keys can fall together here. "a/b" sorts before "a\b", so the value of "a\b" is
  // inserted later and wins.
  for (auto& [key, value] : stored) icons.insert_or_assign(with_forward_slashes(key), value);
  return icons;
}

Status write_notebook_icons(const std::filesystem::path& vault, const NotebookIconMap& icons) {
  if (auto fault = injected_fault(FaultSite::NotebookIconsWrite)) return *fault;
  std::error_code ec;
  // A folder that already exists is no error for create_directories, so this is the normal path
  // too.
  std::filesystem::create_directories(hidden_folder(vault), ec);
  if (ec) return make_error(ec.message());
  return write_atomic(notebook_icons_file(vault), records::to_pretty(icons));
}

Status set_notebook_icon(const std::filesystem::path& vault, std::string_view notebook_relative,
                         const std::optional<std::string>& icon) {
  ORV_ASSIGN(NotebookIconMap icons, get_notebook_icons(vault));
  const std::string key = with_forward_slashes(notebook_relative);
  if (icon) {
    icons.insert_or_assign(key, *icon);
  } else {
    icons.erase(key);
  }
  return write_notebook_icons(vault, icons);
}

Error roll_back_imported_attachment(const std::filesystem::path& vault, std::string_view reference,
                                    Error failure) {
  std::optional<Error> removal = injected_fault(FaultSite::AttachmentRemove);
  if (!removal) {
    std::error_code ec;
    // remove gives false without an error code when the file is already gone. That counts as
    // rolled back, and only a real error is added to the message.
    if (!std::filesystem::remove(vault / std::string(reference), ec) && ec) {
      removal = Error{ec.message()};
    }
  }
  if (!removal) return failure;
  return make_error(fmt::format("{}; imported attachment rollback failed: {}", failure.message,
                                removal->message));
}

Result<std::string> import_notebook_icon(const std::filesystem::path& vault,
                                         std::string_view notebook_relative,
                                         std::string_view file_name,
                                         std::span<const uint8_t> bytes) {
  ORV_ASSIGN(std::string reference, save_image(vault, file_name, bytes));
  // The image has to be stored first because its reference is the value to record. A stored map
  // that cannot be read also fails here and takes the image back out.
  Status recorded = set_notebook_icon(vault, notebook_relative, reference);
  if (!recorded.ok()) return roll_back_imported_attachment(vault, reference, recorded.take_error());
  return reference;
}

Result<std::vector<std::string>> icon_files_referenced_by(std::string_view file_name,
                                                          std::string_view text) {
  std::vector<std::string> references;
  if (file_name == "notebook_icons.json") {
    ORV_ASSIGN(NotebookIconMap icons, records::from_text<NotebookIconMap>(text));
    // An image used by two notebooks is listed twice.
    for (auto& [key, value] : icons) references.push_back(std::move(value));
    return references;
  }
  ORV_ASSIGN(records::TagStyleMap styles, records::from_text<records::TagStyleMap>(text));
  for (auto& [tag, style] : styles) {
    // The normalized colour is not used. The call is there for its error: one colour it rejects
    // fails the whole list.
    ORV_TRY(normalize_tag_color(style.color));
    if (style.icon) references.push_back(std::move(*style.icon));
  }
  return references;
}

}  // namespace orvelle::vault
