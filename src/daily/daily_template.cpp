/*
 * Finds, reads, switches and rewrites the template file in a vault's hidden folder. Reading checks
 * the path first, then opens the file, reads it under the size limit and checks its encoding.
 * Saving starts with that same read, compares the result with the text its caller last saw, and
 * goes on to write when the two match. Whether a template is on is stored in the file's own
 * frontmatter, so the switch and the content are both derived from one raw text. Nothing is cached
 * between calls.
 */
#include "daily/daily_template.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/fs.h"
#include "base/unique_fd.h"
#include "base/utf8.h"
#include "records/json_write.h"
#include "vault/paths.h"
#include "vault/yaml_tree.h"

namespace orvelle::daily {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kEnabledKey = "orvelle_daily_template_enabled";

// A text shorter than the mark is fine here, because substr clamps its length instead of failing.
std::string_view without_bom(std::string_view text) {
  if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
    text.remove_prefix(kByteOrderMark.size());
  }
  return text;
}

// One line with its terminator, and the line as compared (trailing "\r" and "\n" removed).
struct TemplateLine {
  // Both are views into the scanned text and must not outlive it. For "ab\r\ncd" at 0, whole is
  // "ab\r\n" and bare is "ab"; whole's size leads to the next line at 4.
  std::string_view whole;
  std::string_view bare;
};

// The line that starts at `pos`, or nothing past the end.
std::optional<TemplateLine> line_at(std::string_view text, size_t pos) {
  if (pos >= text.size()) return std::nullopt;
  size_t nl = text.find('\n', pos);
  size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
  std::string_view whole = text.substr(pos, end - pos);
  std::string_view bare = whole;
  while (!bare.empty() && (bare.back() == '\n' || bare.back() == '\r')) bare.remove_suffix(1);
  return TemplateLine{whole, bare};
}

struct Block {
  std::string yaml;    // lines between the fences, "\n"-joined
  size_t content = 0;  // offset just past the closing line
};

// The frontmatter block of a text (already without byte-order mark) closed by one of the
// given fence texts.
std::optional<Block> leading_block(std::string_view text, bool dots_close) {
  // The opening fence must be the very first line. In "---\na: 1\n---\nHi" the lines take 4, 5 and
  // 4 bytes, so yaml is "a: 1" and content is 13.
  auto first = line_at(text, 0);
  if (!first || first->bare != "---") return std::nullopt;
  Block block;
  size_t pos = first->whole.size();
  bool first_inner = true;
  while (auto line = line_at(text, pos)) {
    pos += line->whole.size();
    if (line->bare == "---" || (dots_close && line->bare == "...")) {
      block.content = pos;
      return block;
    }
    // A flag, rather than a test for empty yaml, keeps the newline after a blank first line.
    if (!first_inner) block.yaml.push_back('\n');
    block.yaml.append(line->bare);
    first_inner = false;
  }
  // An unclosed fence is no frontmatter, so the whole text counts as content.
  return std::nullopt;
}

}  // namespace

Result<std::optional<fs::path>> daily_template_path(const fs::path& vault,
                                                    CreateHiddenFolder create) {
  std::error_code ec;
  // Links in the vault's own path are resolved here, so the link checks below concern just the
  // hidden folder and the template.
  fs::path canonical = fs::canonical(vault, ec);
  if (ec) return make_error("Invalid vault: " + ec.message());
  struct stat st {};
  if (::stat(canonical.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return make_error("Vault is not a directory");
  }
  fs::path meta = canonical / vault::kHiddenFolderName;
  // EEXIST is accepted whatever the existing entry is; the lstat below decides whether it is a
  // real folder.
  if (create == CreateHiddenFolder::Yes && ::mkdir(meta.c_str(), 0755) != 0 && errno != EEXIST) {
    return make_error(base::system_error_text(errno));
  }
  if (::lstat(meta.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::optional<fs::path>();
    return make_error(base::system_error_text(errno));
  }
  if (!S_ISDIR(st.st_mode)) {
    return make_error("Vault metadata directory must not be a symlink or file");
  }
  fs::path file = meta / "daily-template.md";
  if (::lstat(file.c_str(), &st) != 0) {
    // A missing template still yields its path, so that a save can create it.
    if (errno == ENOENT) return std::optional<fs::path>(file);
    return make_error(base::system_error_text(errno));
  }
  if (!S_ISREG(st.st_mode)) {
    return make_error("Daily template must be a regular file, not a symlink");
  }
  return std::optional<fs::path>(file);
}

Result<std::optional<std::string>> load_daily_template(const fs::path& vault) {
  ORV_ASSIGN(std::optional<fs::path> file, daily_template_path(vault, CreateHiddenFolder::No));
  if (!file) return std::optional<std::string>();
  // No link is followed: one swapped in after the check fails to open.
  base::UniqueFd fd(::open(file->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.get() < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return make_error("Could not read daily template: " + base::system_error_text(errno));
  }
  ORV_ASSIGN(std::string text, read_daily_template_file(fd.get()));
  return std::optional<std::string>(std::move(text));
}

Result<std::string> read_daily_template_file(int fd) {
  std::string text;
  char buffer[16384];
  // Reading stops once the limit is passed, so a huge file costs at most one buffer beyond it. A
  // file of exactly 262144 bytes fills 16 buffers and needs one more read to find its end.
  while (text.size() <= kMaxDailyTemplateBytes) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return make_error(base::system_error_text(errno));
    }
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  if (text.size() > kMaxDailyTemplateBytes) {
    return make_error("Daily template exceeds the 256 KiB limit");
  }
  // Checked on the whole text, since a character can be split between two reads.
  if (!base::is_valid_utf8(text)) return make_error("Daily template must be UTF-8 text");
  return text;
}

bool is_daily_template_enabled(std::string_view text) {
  // Here "..." does not close the block, unlike in strip_template_frontmatter. A block ended just
  // by "..." is therefore stripped from the content, yet its switch is ignored and the template
  // counts as enabled.
  auto block = leading_block(without_bom(text), false);
  if (!block) return true;
  auto yaml = vault::parse_yaml(block->yaml);
  if (!yaml || yaml->kind != vault::YamlNode::Kind::Mapping) return true;
  const vault::YamlNode* value = yaml->find(kEnabledKey);
  if (value == nullptr || value->kind != vault::YamlNode::Kind::Bool) return true;
  return value->bool_value();
}

std::string_view strip_template_frontmatter(std::string_view text) {
  text = without_bom(text);
  auto block = leading_block(text, true);
  if (!block) return text;
  return text.substr(block->content);
}

Result<std::optional<std::string>> save_daily_template(
    const fs::path& vault, const std::optional<std::string>& template_text,
    const std::optional<std::string>& expected) {
  // Room is kept for the disabled prefix, so any accepted template can later be switched off.
  if (template_text && template_text->size() > kMaxDailyTemplateBytes - kDisabledPrefix.size()) {
    return make_error("Daily template exceeds the 256 KiB limit");
  }
  ORV_ASSIGN(std::optional<std::string> current, load_daily_template(vault));
  // Compares the raw texts whole, frontmatter included; none matches a missing file. This comes
  // before the call that may create the hidden folder, so a refused save leaves the disk as it
  // was.
  if (current != expected) return make_error(std::string(kTemplateChanged));
  ORV_ASSIGN(
      std::optional<fs::path> path,
      daily_template_path(vault, template_text ? CreateHiddenFolder::Yes : CreateHiddenFolder::No));
  if (!path) return std::optional<std::string>();
  std::string next;
  if (template_text) {
    next = std::string(strip_template_frontmatter(*template_text));
  } else {
    if (!current) return std::optional<std::string>();
    // Stripping first keeps the prefix from piling up when an already disabled template is
    // switched off again.
    next = std::string(kDisabledPrefix) + std::string(strip_template_frontmatter(*current));
    // Reachable for a file not written by this function: 262100 bytes without frontmatter plus the
    // 46-byte prefix make 262146, over the limit.
    if (next.size() > kMaxDailyTemplateBytes) {
      return make_error("Daily template exceeds the 256 KiB limit");
    }
  }
  ORV_TRY(vault::write_atomic(*path, next));
  // The caller needs this exact text as `expected` for its next save.
  return std::optional<std::string>(std::move(next));
}

DailyTemplate daily_template_record(const std::optional<std::string>& raw) {
  DailyTemplate record;
  // Without a file the record keeps its defaults: empty content and not enabled.
  if (!raw) return record;
  record.raw = raw;
  record.content = std::string(strip_template_frontmatter(*raw));
  record.enabled = is_daily_template_enabled(*raw);
  return record;
}

std::string daily_template_json(const DailyTemplate& record) {
  records::OrderedJson j = records::OrderedJson::object();
  j["raw"] = records::optional_json(record.raw);
  j["content"] = record.content;
  j["enabled"] = record.enabled;
  return records::dump_compact(j);
}

}  // namespace orvelle::daily
