#include "app/asset_scope.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <string_view>
#include <system_error>

#include "app/app_state.h"
#include "base/fs.h"
#include "base/percent.h"
#include "platform/file_drops.h"
#include "platform/file_scope.h"
#include "platform/vault_assets.h"

namespace orvelle::app {

namespace fs = std::filesystem;

namespace {

using platform::FileScope;

bool lies_below(const fs::path& inside, const fs::path& root) {
  auto a = inside.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++a) {
    if (a == inside.end() || *a != *r) return false;
  }
  return true;
}

bool ascii_punct(char c) { return std::ispunct(static_cast<unsigned char>(c)) != 0; }

// A Markdown link destination with its backslash escapes resolved.
std::string unescape(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && ascii_punct(text[i + 1])) ++i;
    out += text[i];
  }
  return out;
}

// The destination that starts at `at` (after the opening parenthesis or the colon of a
// definition): `<…>` or a run without spaces whose parentheses balance.
std::string destination_at(std::string_view text, size_t at) {
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
  if (at < text.size() && text[at] == '\n') ++at;
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
  if (at < text.size() && text[at] == '<') {
    size_t end = text.find_first_of(">\n", at + 1);
    if (end == std::string_view::npos || text[end] != '>') return {};
    return unescape(text.substr(at + 1, end - at - 1));
  }
  size_t end = at;
  int depth = 0;
  for (; end < text.size(); ++end) {
    char c = text[end];
    if (c == '\\' && end + 1 < text.size()) {
      ++end;
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') break;
    if (c == '(') ++depth;
    if (c == ')' && depth-- == 0) break;
  }
  return unescape(text.substr(at, end - at));
}

// The end of the bracketed text that opens at `open`, or npos.
size_t closing_bracket(std::string_view text, size_t open) {
  int depth = 0;
  for (size_t i = open; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '[') {
      ++depth;
    } else if (text[i] == ']' && --depth == 0) {
      return i;
    }
  }
  return std::string_view::npos;
}

std::string decode_entities(std::string value) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kEntities{
      {{"&quot;", "\""}, {"&#39;", "'"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}}};
  for (const auto& [entity, plain] : kEntities) {
    for (size_t at = value.find(entity); at != std::string::npos;
         at = value.find(entity, at + plain.size())) {
      value.replace(at, entity.size(), plain);
    }
  }
  return value;
}

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Every target the note's text could show as an image: inline images, reference definitions
// (an image may use any of them) and the `src` of HTML images. Reading too much is harmless:
// a target only counts when it names an image file beside the note.
std::vector<std::string> image_targets(std::string_view text) {
  std::vector<std::string> out;
  for (size_t at = text.find("!["); at != std::string_view::npos; at = text.find("![", at + 2)) {
    size_t close = closing_bracket(text, at + 1);
    if (close != std::string_view::npos && close + 1 < text.size() && text[close + 1] == '(') {
      out.push_back(destination_at(text, close + 2));
    }
  }
  for (size_t line = 0; line < text.size();) {
    size_t end = text.find('\n', line);
    if (end == std::string_view::npos) end = text.size();
    size_t at = line;
    while (at < end && at - line < 3 && text[at] == ' ') ++at;
    if (at < end && text[at] == '[') {
      size_t close = closing_bracket(text.substr(0, end), at);
      if (close != std::string_view::npos && close + 1 < end && text[close + 1] == ':') {
        out.push_back(destination_at(text.substr(0, end), close + 2));
      }
    }
    line = end + 1;
  }
  const std::string folded = lower(text);
  for (size_t at = folded.find("<img"); at != std::string::npos; at = folded.find("<img", at + 4)) {
    size_t end = folded.find('>', at);
    if (end == std::string::npos) break;
    for (size_t src = folded.find("src", at + 4); src != std::string::npos && src < end;
         src = folded.find("src", src + 3)) {
      if (!std::isspace(static_cast<unsigned char>(folded[src - 1]))) continue;
      size_t eq = src + 3;
      while (eq < end && std::isspace(static_cast<unsigned char>(folded[eq]))) ++eq;
      if (eq >= end || folded[eq] != '=') continue;
      size_t value = eq + 1;
      while (value < end && std::isspace(static_cast<unsigned char>(folded[value]))) ++value;
      if (value >= end) break;
      size_t stop;
      if (text[value] == '"' || text[value] == '\'') {
        stop = text.find(text[value], value + 1);
        ++value;
      } else {
        stop = text.find_first_of(" \t\n>", value);
      }
      if (stop == std::string_view::npos || stop > end) break;
      out.push_back(decode_entities(std::string(text.substr(value, stop - value))));
      break;
    }
  }
  return out;
}

// An image by the type the asset server would answer it with.
bool is_image_name(const fs::path& file) {
  return platform::vault_asset_content_type(file.filename().string()).starts_with("image/");
}

// The image file a target names, when it lies below `folder` (canonical) without a link or a
// dot-named entry on the way, as the interface resolves it against the note.
std::optional<fs::path> beside_image(const fs::path& folder, std::string target) {
  target = target.substr(0, target.find_first_of("?#"));
  std::string path = base::percent_decode(target);
  std::replace(path.begin(), path.end(), '\\', '/');
  if (path.empty() || path.find('\0') != std::string::npos) return std::nullopt;
  // A URL (web images go through the proxy, never the asset scheme).
  size_t colon = path.find(':');
  if (colon != std::string::npos && path.find('/') > colon) return std::nullopt;
  fs::path joined = (path.front() == '/' ? fs::path(path) : folder / path).lexically_normal();
  if (joined == folder || !lies_below(joined, folder) || !is_image_name(joined)) {
    return std::nullopt;
  }
  for (const fs::path& part : joined.lexically_relative(folder)) {
    if (part.string().front() == '.') return std::nullopt;
  }
  std::error_code ec;
  if (fs::canonical(joined, ec) != joined || ec) return std::nullopt;
  if (!fs::is_regular_file(fs::symlink_status(joined, ec))) return std::nullopt;
  return joined;
}

}  // namespace

void admit_external_note_images(const fs::path& note, std::string_view text) {
  const fs::path folder = note.parent_path();
  for (const std::string& target : image_targets(text)) {
    if (std::optional<fs::path> image = beside_image(folder, target)) {
      FileScope::assets().allow_file(*image);
    }
  }
}

Status allow_vault_asset_scope(const std::string& vault_path) {
  std::error_code ec;
  fs::path canonical = fs::canonical(vault_path, ec);
  if (ec) {
    return make_error(
        fmt::format("Failed to resolve vault asset path '{}': {}", vault_path, ec.message()));
  }
  FileScope::assets().allow_directory(canonical, FileScope::Depth::Recursive);
  FileScope::assets().allow_directory(canonical / ".orvelle", FileScope::Depth::Recursive);
  return {};
}

Result<fs::path> external_note_dirs(const AppState* state, const fs::path& note) {
  std::error_code ec;
  fs::path canonical_note = fs::canonical(note, ec);
  if (ec) return make_error(ec.message());
  std::vector<std::string> candidates;
  if (state != nullptr) {
    ORV_ASSIGN(auto config, state->config.lock());
    std::vector<std::string> saved;
    for (const records::VaultConfig& entry : config->vaults) saved.push_back(entry.path);
    std::stable_sort(saved.begin(), saved.end(), [](const std::string& a, const std::string& b) {
      return a.size() > b.size();
    });
    if (config->active_vault) candidates.push_back(*config->active_vault);
    candidates.insert(candidates.end(), saved.begin(), saved.end());
  }
  for (const std::string& candidate : candidates) {
    fs::path root = fs::canonical(candidate, ec);
    if (ec) continue;
    if (lies_below(canonical_note, root)) return root;
  }
  if (!canonical_note.has_parent_path() || canonical_note.parent_path() == canonical_note) {
    return make_error("External note has no parent directory");
  }
  return canonical_note.parent_path();
}

Status allow_external_note_scope(const AppState* state, const std::string& note_path) {
  std::error_code ec;
  fs::path canonical = fs::canonical(note_path, ec);
  if (ec) {
    return make_error(
        fmt::format("Failed to resolve external note path '{}': {}", note_path, ec.message()));
  }
  if (!canonical.has_parent_path() || canonical.parent_path() == canonical) {
    return make_error("External note has no parent directory");
  }
  // The note itself, not the folder it lies in: a note opened from a downloads or home folder
  // must not make every file beside it loadable by the page.
  FileScope::assets().allow_file(canonical);
  if (Result<std::string> text = base::read_file(canonical); text.ok()) {
    admit_external_note_images(canonical, *text);
  }
  ORV_ASSIGN(fs::path base, external_note_dirs(state, canonical));
  fs::path attachments = base / ".orvelle" / "attachments";
  fs::path resolved = fs::canonical(attachments, ec);
  if (ec) return {};
  // A link or a differently written name on the way would admit some other folder.
  if (resolved != attachments || !fs::is_directory(resolved, ec)) return {};
  FileScope::assets().allow_directory(attachments, FileScope::Depth::Recursive);
  FileScope::global().allow_directory(attachments, FileScope::Depth::Recursive);
  return {};
}

void admit_dropped_files(const std::vector<fs::path>& paths) { platform::admit_dropped_paths(paths); }

}  // namespace orvelle::app
