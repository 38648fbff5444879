/*
 * Reads a note's frontmatter as YAML and brings its keys into our form. rename_singular_keys only
 * moves two keys and returns the text untouched when it has nothing to do; normalise_frontmatter
 * derives the note's fields, falling back from block to body to file, and lets the store compose
 * the result. Both split off the block through the store but take the body from body_after_block,
 * so that its line breaks survive. No state is kept between calls.
 */
#include "import/note_frontmatter.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "base/utf8.h"
#include "records/note.h"
#include "vault/frontmatter.h"
#include "vault/yaml_tree.h"

namespace orvelle::imports {

namespace fs = std::filesystem;
using vault::YamlNode;

namespace {

// The text after the frontmatter block as it stands, leading empty lines dropped as the store's
// split does. That split joins lines again, which would drop a final line break and rewrite
// every note for nothing.
std::string_view without_leading_empty_lines(std::string_view body) {
  while (!body.empty()) {
    size_t nl = body.find('\n');
    if (nl == std::string_view::npos) break;
    std::string_view line = body.substr(0, nl);
    if (!line.empty() && line != "\r") break;
    body.remove_prefix(nl + 1);
  }
  return body;
}

// Finds the body by its fences: `---` on the first line, trailing blanks allowed, up to the next
// such line. A closed block followed by an empty line and `Hi` with its line break gives `Hi` and
// that break.
std::string body_after_block(std::string_view text) {
  auto line_end = [&](size_t at) {
    size_t nl = text.find('\n', at);
    return nl == std::string_view::npos ? text.size() : nl + 1;
  };
  auto is_fence = [&](size_t at, size_t end) {
    std::string_view line = text.substr(at, end - at);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ' ||
                             line.back() == '\t')) {
      line.remove_suffix(1);
    }
    return line == "---";
  };
  size_t first_end = line_end(0);
  if (text.empty() || !is_fence(0, first_end)) {
    return std::string(without_leading_empty_lines(text));
  }
  for (size_t at = first_end; at < text.size();) {
    size_t end = line_end(at);
    if (is_fence(at, end)) return std::string(without_leading_empty_lines(text.substr(end)));
    at = end;
  }
  // An unclosed block: the store reads every line after the opening fence as body.
  return std::string(without_leading_empty_lines(text.substr(first_end)));
}

std::optional<YamlNode> read_mapping(std::string_view block) {
  if (base::trim_whitespace(block).empty()) return std::nullopt;
  return vault::parse_frontmatter_yaml(block);
}

// Removing moves the last entry into the freed place, as the other tool's own writer does.
void remove_key(YamlNode& mapping, std::string_view key) {
  auto& entries = mapping.entries;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].first.kind == YamlNode::Kind::String && entries[i].first.text == key) {
      // The guard avoids moving the last entry onto itself. Removing `b` from `a b c d` gives `a d
      // c`, so pointers into the entries do not survive the call.
      if (i + 1 != entries.size()) entries[i] = std::move(entries.back());
      entries.pop_back();
      return;
    }
  }
}

bool has_key(const YamlNode& mapping, std::string_view key) {
  return mapping.find(key) != nullptr;
}

std::optional<std::string> scalar_to_string(const YamlNode& node) {
  switch (node.kind) {
    case YamlNode::Kind::String:
    case YamlNode::Kind::Int:
    case YamlNode::Kind::Float:
      return node.text;
    default:
      return std::nullopt;
  }
}

std::vector<std::string> tag_texts(const YamlNode& value) {
  std::vector<std::string> texts;
  if (!value.tag.empty()) return texts;
  switch (value.kind) {
    case YamlNode::Kind::Sequence:
      for (const YamlNode& item : value.items) {
        if (auto text = scalar_to_string(item)) texts.push_back(*text);
      }
      break;
    case YamlNode::Kind::String:
      if (value.text.find(',') == std::string::npos) {
        texts.push_back(value.text);
      } else {
        // `a, ,b` is cut at each comma, trimmed, and gives `a` and `b`; the empty piece is
        // dropped.
        std::string_view rest = value.text;
        while (true) {
          size_t comma = rest.find(',');
          std::string_view piece = base::trim_whitespace(rest.substr(0, comma));
          if (!piece.empty()) texts.emplace_back(piece);
          if (comma == std::string_view::npos) break;
          rest.remove_prefix(comma + 1);
        }
      }
      break;
    case YamlNode::Kind::Int:
    case YamlNode::Kind::Float:
      texts.push_back(value.text);
      break;
    case YamlNode::Kind::Bool:
      texts.push_back(value.bool_value() ? "true" : "false");
      break;
    default:
      break;
  }
  return texts;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  // tolower is undefined for negative values, which a plain char can hold, hence the unsigned
  // char.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::vector<std::string> derive_tags(const YamlNode& mapping) {
  const YamlNode* value = nullptr;
  // `tags` wins over `tag` as soon as it is present, even when it holds nothing usable.
  for (std::string_view key : {"tags", "tag"}) {
    if ((value = mapping.find(key))) break;
  }
  std::vector<std::string> tags;
  if (value == nullptr) return tags;
  std::vector<std::string> seen;
  for (const std::string& text : tag_texts(*value)) {
    std::string_view t = base::trim_whitespace(text);
    while (!t.empty() && t.front() == '#') t.remove_prefix(1);
    t = base::trim_whitespace(t);
    if (t.empty()) continue;
    // Duplicates are found without regard to case, and the first spelling stays: `#Work, work`
    // gives just `Work`.
    std::string lower = ascii_lower(t);
    if (std::find(seen.begin(), seen.end(), lower) != seen.end()) continue;
    seen.push_back(std::move(lower));
    tags.emplace_back(t);
  }
  return tags;
}

// Looks only at the first line that is not blank: `# Plan` gives `Plan`, while `## Plan` or plain
// text ends the search with nothing.
std::optional<std::string> heading_title(std::string_view body) {
  size_t at = 0;
  while (at <= body.size()) {
    size_t nl = body.find('\n', at);
    std::string_view line = body.substr(at, nl == std::string_view::npos ? nl : nl - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    size_t lead = 0;
    while (lead < line.size() && (line[lead] == ' ' || line[lead] == '\t')) ++lead;
    line.remove_prefix(lead);
    if (!line.empty()) {
      if (line.rfind("# ", 0) == 0) return std::string(base::trim_whitespace(line.substr(2)));
      return std::nullopt;
    }
    if (nl == std::string_view::npos) break;
    at = nl + 1;
  }
  return std::nullopt;
}

struct FileTimes {
  std::optional<base::Instant> created;
  std::optional<base::Instant> modified;
};

FileTimes file_times(const fs::path& file) {
  struct statx stx {};
  // Asks for the times of the path itself without following a link. A failure leaves both times
  // unset, and pick_date then falls back to the clock.
  if (::statx(AT_FDCWD, file.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_MTIME, &stx) != 0) {
    return {};
  }
  auto instant = [](const struct statx_timestamp& ts) {
    return base::Instant{ts.tv_sec, ts.tv_nsec};
  };
  // Not every file system records a birth time; the mask says whether it was filled in, and the
  // modification time stands in when it was not.
  return {instant((stx.stx_mask & STATX_BTIME) ? stx.stx_btime : stx.stx_mtime),
          instant(stx.stx_mtime)};
}

// Tries the keys in the order given and takes the first that parses, so a `created` that cannot be
// read gives way to a readable `date`. After the keys come the file's time and then facts.now().
base::Instant pick_date(const YamlNode& mapping, std::initializer_list<std::string_view> keys,
                        const std::optional<base::Instant>& from_file, const NoteFacts& facts) {
  for (std::string_view key : keys) {
    const YamlNode* value = mapping.find(key);
    // An unquoted date is a string to our reader (the core schema has no timestamps).
    if (value == nullptr || value->kind != YamlNode::Kind::String) continue;
    if (auto parsed = vault::parse_frontmatter_date(value->text)) return *parsed;
  }
  if (from_file) return *from_file;
  return facts.now();
}

}  // namespace

std::string rename_singular_keys(std::string_view text) {
  vault::NoteTextParts parts = vault::split_note_text(text);
  std::optional<YamlNode> mapping = read_mapping(parts.block);
  if (!mapping) return std::string(text);
  bool changed = false;
  for (auto [singular, plural] : {std::pair{"alias", "aliases"}, {"cssclass", "cssclasses"}}) {
    if (has_key(*mapping, plural)) {
      if (has_key(*mapping, singular)) {
        remove_key(*mapping, singular);
        changed = true;
      }
    } else if (const YamlNode* value = mapping->find(singular)) {
      // Copied before the removal, because remove_key shifts entries and `value` points into them.
      // The renamed key ends up last in the block.
      YamlNode moved = *value;
      remove_key(*mapping, singular);
      mapping->entries.emplace_back(YamlNode::string(plural), std::move(moved));
      changed = true;
    }
  }
  if (!changed) return std::string(text);
  std::optional<std::string> yaml = vault::emit_yaml(*mapping);
  // If the mapping cannot be written back as YAML, the note stays as it was rather than losing its
  // block.
  if (!yaml) return std::string(text);
  // Relies on emit_yaml ending with a line break, as the closing fence needs a line of its own.
  return "---\n" + *yaml + "---\n" + body_after_block(text);
}

std::string normalise_frontmatter(std::string_view text, const NoteFacts& facts) {
  vault::NoteTextParts parts = vault::split_note_text(text);
  const std::string body = body_after_block(text);
  YamlNode mapping = read_mapping(parts.block).value_or(YamlNode{});
  // A block that holds a list or a single value is treated as an empty mapping, so each lookup
  // below goes to its fallback.
  if (mapping.kind != YamlNode::Kind::Mapping) mapping = YamlNode{YamlNode::Kind::Mapping};

  records::NoteMeta meta;
  meta.tags = derive_tags(mapping);
  if (const YamlNode* title = mapping.find("title");
      title && title->kind == YamlNode::Kind::String) {
    meta.title = title->text;
  } else if (auto heading = heading_title(body)) {
    meta.title = *heading;
  } else {
    std::string stem = facts.file.stem().string();
    if (stem.empty() || !base::is_valid_utf8(stem)) stem = "Untitled";
    meta.title = vault::title_from_file_name(stem);
  }
  const YamlNode* id = mapping.find("id");
  // facts.new_id is called only when the block has no usable id, so a note that has one keeps it
  // across runs. A number as id does not count.
  meta.id =
      id && id->kind == YamlNode::Kind::String && !id->text.empty() ? id->text : facts.new_id();
  FileTimes times = file_times(facts.file);
  meta.created = pick_date(mapping, {"created", "date", "ctime"}, times.created, facts);
  meta.modified = pick_date(mapping, {"modified", "mtime", "lastmod"}, times.modified, facts);
  const YamlNode* pinned = mapping.find("pinned");
  // Only a real boolean pins the note; the quoted string "true" does not.
  meta.pinned = pinned && pinned->kind == YamlNode::Kind::Bool && pinned->bool_value();
  return vault::compose_note_text(text, meta, body);
}

}  // namespace orvelle::imports
