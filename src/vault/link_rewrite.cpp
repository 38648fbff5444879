#include "vault/link_rewrite.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <tbb/parallel_for.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>

#include "base/command_executor.h"
#include "base/fs.h"
#include "base/hash.h"
#include "base/log.h"
#include "base/random.h"
#include "base/utf8.h"
#include "vault/dir_listing.h"
#include "vault/fault_injection.h"
#include "vault/frontmatter.h"
#include "vault/link_paths.h"
#include "vault/note_list.h"
#include "vault/note_list_cache.h"
#include "vault/note_rows.h"
#include "vault/paths.h"
#include "vault/regex_pattern.h"
#include "vault/unicode_text.h"

namespace orvelle::vault {
namespace {

constexpr std::string_view kLogTarget = "app_lib::vault::operations";

const RegexPattern& wiki_link_pattern() {
  static const RegexPattern pattern(R"(\[\[([^\[\]\n]+?)\]\])");
  return pattern;
}

const RegexPattern& markdown_link_pattern() {
  static const RegexPattern pattern(
      R"(\[([^\[\]\n]*)\]\((<[^<>\n]*>|(?:[^\s()<>]|\([^\s()<>]*\))+)([^)\n]*)\))");
  return pattern;
}

// ---- Phase 1: where links may be rewritten ----

// A byte range of the text outside fenced code and inline code spans.
struct Stretch {
  size_t begin;
  size_t end;
};

struct FenceLine {
  char mark;
  size_t run;
  std::string_view rest;
};

// A line (line break removed) that opens or closes a fence: at most three spaces, then three or
// more backticks or tildes.
std::optional<FenceLine> fence_line(std::string_view line) {
  size_t indent = 0;
  while (indent < line.size() && line[indent] == ' ') ++indent;
  if (indent > 3 || indent >= line.size()) return std::nullopt;
  const char mark = line[indent];
  if (mark != '`' && mark != '~') return std::nullopt;
  size_t end = indent;
  while (end < line.size() && line[end] == mark) ++end;
  const size_t run = end - indent;
  if (run < 3) return std::nullopt;
  std::string_view rest = line.substr(end);
  if (mark == '`' && rest.find('`') != std::string_view::npos) return std::nullopt;
  return FenceLine{mark, run, rest};
}

bool is_blank(std::string_view text) {
  return base::trim_whitespace(text).empty();
}

// Stretches stay within one line: the pattern engine checks the UTF-8 of its whole subject on
// every search, so a subject of one line keeps notes with many links linear.
void add_stretch(std::vector<Stretch>& out, size_t begin, size_t end) {
  if (begin < end) out.push_back(Stretch{begin, end});
}

// Cuts the inline code spans out of one line [begin, end) whose tests ignore the line break
// from `content_end` on.
void add_line_stretches(std::string_view text, size_t begin, size_t content_end, size_t end,
                        std::vector<Stretch>& out) {
  std::string_view line = text.substr(begin, content_end - begin);
  if (line.find('`') == std::string_view::npos) {
    add_stretch(out, begin, end);
    return;
  }
  struct Run {
    size_t start;
    size_t length;
  };
  std::vector<Run> runs;
  for (size_t i = 0; i < line.size();) {
    if (line[i] != '`') {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < line.size() && line[j] == '`') ++j;
    runs.push_back(Run{i, j - i});
    i = j;
  }
  // For each run, the next run of the same length: the span it would close.
  std::vector<size_t> next_same(runs.size(), runs.size());
  std::unordered_map<size_t, size_t> seen;
  for (size_t r = runs.size(); r-- > 0;) {
    auto it = seen.find(runs[r].length);
    if (it != seen.end()) next_same[r] = it->second;
    seen[runs[r].length] = r;
  }
  size_t piece = 0;
  for (size_t r = 0; r < runs.size();) {
    const size_t close = next_same[r];
    if (close == runs.size()) {
      ++r;  // an unclosed run is plain text
      continue;
    }
    add_stretch(out, begin + piece, begin + runs[r].start);
    piece = runs[close].start + runs[close].length;
    r = close + 1;
  }
  add_stretch(out, begin + piece, end);
}

std::vector<Stretch> editable_stretches(std::string_view text) {
  std::vector<Stretch> out;
  bool in_fence = false;
  char fence_mark = 0;
  size_t fence_run = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t newline = text.find('\n', pos);
    const size_t end = newline == std::string_view::npos ? text.size() : newline + 1;
    size_t content_end = end;
    while (content_end > pos && (text[content_end - 1] == '\n' || text[content_end - 1] == '\r')) {
      --content_end;
    }
    std::string_view line = text.substr(pos, content_end - pos);
    std::optional<FenceLine> fence = fence_line(line);
    if (in_fence) {
      if (fence && fence->mark == fence_mark && fence->run >= fence_run && is_blank(fence->rest)) {
        in_fence = false;
      }
    } else if (fence) {
      in_fence = true;
      fence_mark = fence->mark;
      fence_run = fence->run;
    } else {
      add_line_stretches(text, pos, content_end, end, out);
    }
    pos = end;
  }
  return out;
}

// ---- Phase 2: the edits ----

struct Edit {
  size_t start;
  size_t end;
  std::string text;
};

// A wiki target must not hold what ends or splits the link or starts its heading part.
bool fits_wiki_target(std::string_view target) {
  return !is_blank(target) && target.find_first_of("[]|#^\n\r") == std::string_view::npos;
}

// A title written as a wiki target must also not read as a folder path or carry an extension.
bool fits_title_target(std::string_view title) {
  return fits_wiki_target(title) && title.find_first_of("/\\") == std::string_view::npos &&
         !ends_with_md_extension(title);
}

// Link text and aliases end at "]" and at a line break; a final "\" would escape the bracket.
bool fits_link_text(std::string_view text) {
  return text.find_first_of("[]\n\r") == std::string_view::npos &&
         (text.empty() || text.back() != '\\');
}

std::string join_reference(std::string_view folder, std::string_view stem) {
  if (folder.empty()) return std::string(stem);
  std::string out(folder);
  out += '/';
  out += stem;
  return out;
}

class NoteRewriter {
 public:
  NoteRewriter(std::string_view text, const RenameIndex& rules, std::string_view folder,
               const std::optional<MovedNoteContext>& moved, std::vector<std::string>* names)
      : text_(text), rules_(rules), folder_(folder), moved_(moved), names_(names) {}
  // It keeps a reference to the moved-note context: a temporary would die before it is read.
  NoteRewriter(std::string_view, const RenameIndex&, std::string_view,
               std::optional<MovedNoteContext>&&, std::vector<std::string>*) = delete;

  std::vector<Edit> collect() {
    std::vector<Edit> edits;
    for (const Stretch& stretch : editable_stretches(text_)) {
      std::string_view piece = text_.substr(stretch.begin, stretch.end - stretch.begin);
      if (piece.find("[[") != std::string_view::npos) {
        scan(piece, stretch.begin, wiki_link_pattern(), &NoteRewriter::wiki_edit, edits);
      }
      if (piece.find("](") != std::string_view::npos) {
        scan(piece, stretch.begin, markdown_link_pattern(), &NoteRewriter::markdown_edit, edits);
      }
    }
    return edits;
  }

  size_t unwritable() const { return unwritable_; }

 private:
  using Handler = std::optional<std::string> (NoteRewriter::*)(const RegexMatch&);

  void scan(std::string_view piece, size_t base, const RegexPattern& pattern, Handler handler,
            std::vector<Edit>& edits) {
    size_t offset = 0;
    while (offset < piece.size()) {
      std::optional<RegexMatch> match = pattern.find(piece, offset);
      if (!match) break;
      std::optional<std::string> replacement = (this->*handler)(*match);
      if (replacement && *replacement != match->whole) {
        edits.push_back(Edit{base + match->start, base + match->start + match->whole.size(),
                             std::move(*replacement)});
      }
      offset = match->start + std::max<size_t>(match->whole.size(), 1);
    }
  }

  std::optional<std::string> wiki_edit(const RegexMatch& match) {
    std::string_view inner = *match.groups[0];
    std::string_view target = inner;
    std::string_view separator;
    std::optional<std::string_view> alias;
    size_t pipe = inner.find('|');
    if (pipe != std::string_view::npos) {
      if (pipe > 0 && inner[pipe - 1] == '\\') {
        target = inner.substr(0, pipe - 1);
        separator = "\\|";
      } else {
        target = inner.substr(0, pipe);
        separator = "|";
      }
      alias = inner.substr(pipe + 1);
    }
    size_t cut = target.find_first_of("#^");
    std::string_view name = cut == std::string_view::npos ? target : target.substr(0, cut);
    std::string_view suffix =
        cut == std::string_view::npos ? std::string_view() : target.substr(cut);
    // A target that opens with "#" or "^" points into this note; no rule names it.
    if (name.empty()) return std::nullopt;
    std::string_view extension;
    std::string_view stem = name;
    if (ends_with_md_extension(name)) {
      extension = name.substr(name.size() - 3);
      stem = name.substr(0, name.size() - 3);
    }
    if (names_ != nullptr) {
      std::string reference(stem);
      std::replace(reference.begin(), reference.end(), '\\', '/');
      looked_up(stem);
      if (reference != stem) looked_up(reference);
    }

    const RenameRule* rule = nullptr;
    std::string_view replacement;
    bool blocked = false;
    if (const RenameRule* titled = rules_.title_rule(stem)) {
      if (fits_title_target(titled->new_title)) {
        rule = titled;
        replacement = titled->new_title;
      } else {
        blocked = true;  // try the file name instead, which sanitising kept link-safe
      }
    }
    if (rule == nullptr) {
      std::string reference(stem);
      std::replace(reference.begin(), reference.end(), '\\', '/');
      const RenameRule* found = rules_.find(reference);
      if (found != nullptr && found->old_ref != found->new_ref &&
          (found->old_ref.find('/') != std::string::npos ||
           (found->file_rules &&
            reference_name(found->old_ref) != reference_name(found->new_ref)))) {
        if (fits_wiki_target(found->new_ref)) {
          rule = found;
          replacement = found->new_ref;
        } else {
          blocked = true;
        }
      }
    }
    if (rule == nullptr) {
      if (blocked) ++unwritable_;
      return std::nullopt;
    }

    std::string out = "[[";
    out += replacement;
    out += extension;
    out += suffix;
    if (alias) {
      std::string_view new_alias = *alias;
      if (*alias == rule->old_title && rule->old_title != rule->new_title &&
          fits_link_text(rule->new_title) &&
          (separator != "\\|" || rule->new_title.find('|') == std::string::npos)) {
        new_alias = rule->new_title;
      }
      out += separator;
      out += new_alias;
    }
    out += "]]";
    return out;
  }

  std::optional<std::string> markdown_edit(const RegexMatch& match) {
    std::string_view link_text = *match.groups[0];
    std::string_view destination = *match.groups[1];
    std::string_view rest = match.groups[2].value_or(std::string_view());
    std::optional<LinkDestination> parsed = parse_link_destination(destination);
    if (!parsed) return std::nullopt;
    std::optional<std::string> new_destination;
    std::string_view new_text = link_text;
    if (moved_) {
      new_destination = moved_destination(*parsed);
    } else {
      new_destination = linked_note_destination(*parsed, link_text, new_text);
    }
    if (!new_destination) return std::nullopt;
    std::string out = "[";
    out += new_text;
    out += "](";
    out += *new_destination;
    out += rest;
    out += ")";
    return out;
  }

  static std::string wrap(std::string path, const LinkDestination& parsed) {
    path += parsed.fragment;
    if (parsed.angle == AngleBrackets::Yes) return "<" + path + ">";
    return path;
  }

  // A link to a Markdown file from a note that stayed where it was.
  std::optional<std::string> linked_note_destination(const LinkDestination& parsed,
                                                     std::string_view link_text,
                                                     std::string_view& new_text) {
    std::string_view path = parsed.path;
    size_t slash = path.rfind('/');
    std::string_view folder_part =
        slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1);
    std::string_view file_part = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (!ends_with_md_extension(file_part)) return std::nullopt;
    std::string_view extension = file_part.substr(file_part.size() - 3);
    std::string decoded_name = percent_decode_link(file_part);
    std::string_view stem = decoded_name;
    if (ends_with_md_extension(stem)) stem.remove_suffix(3);
    std::string decoded_folder = percent_decode_link(folder_part);
    std::replace(decoded_folder.begin(), decoded_folder.end(), '\\', '/');

    enum class Kind { Relative, Vault, ByName };
    if (names_ != nullptr) note_destination_names(decoded_folder, stem);
    const RenameRule* rule = nullptr;
    Kind kind = Kind::Relative;
    if (!decoded_folder.empty()) {
      if (decoded_folder.front() != '/') {
        std::optional<std::string> resolved =
            normalize_link_path(std::string(folder_) + "/" + decoded_folder);
        if (resolved) rule = rules_.find(join_reference(*resolved, stem));
      }
      if (rule == nullptr) {
        std::optional<std::string> rooted = normalize_link_path(decoded_folder);
        if (rooted) {
          rule = rules_.find(join_reference(*rooted, stem));
          kind = Kind::Vault;
        }
      }
    } else {
      rule = rules_.find(join_reference(folder_, stem));
      if (rule == nullptr) {
        rule = rules_.by_name(stem);
        kind = Kind::ByName;
      }
    }
    if (rule == nullptr || rule->old_ref == rule->new_ref) return std::nullopt;

    std::string new_file =
        encode_link_path(reference_name(rule->new_ref), parsed.angle) + std::string(extension);
    std::string new_folder;
    const std::string_view new_ref_folder = reference_folder(rule->new_ref);
    if (to_unicode_lower(reference_folder(rule->old_ref)) == to_unicode_lower(new_ref_folder)) {
      new_folder = std::string(folder_part);
    } else if (kind == Kind::Relative) {
      new_folder = encode_link_path(relative_folder_prefix(folder_, new_ref_folder), parsed.angle);
    } else if (kind == Kind::Vault) {
      if (decoded_folder.front() == '/') new_folder = "/";
      if (!new_ref_folder.empty()) {
        new_folder += encode_link_path(new_ref_folder, parsed.angle);
        new_folder += '/';
      }
    }
    if (const RenameRule* titled = rules_.text_rule(link_text)) {
      if (fits_link_text(titled->new_title)) {
        new_text = titled->new_title;
      } else {
        ++unwritable_;
      }
    }
    return wrap(new_folder + new_file, parsed);
  }

  // Any relative link of a note that moved, re-based from its old folder.
  std::optional<std::string> moved_destination(const LinkDestination& parsed) {
    std::string decoded = percent_decode_link(parsed.path);
    std::replace(decoded.begin(), decoded.end(), '\\', '/');
    if (!decoded.empty() && decoded.front() == '/') return std::nullopt;
    std::string_view stripped = decoded;
    while (stripped.substr(0, 2) == "./") stripped.remove_prefix(2);
    while (stripped.substr(0, 3) == "../") stripped.remove_prefix(3);
    if (stripped.substr(0, kHiddenFolderName.size() + 1) == ".orvelle/" ||
        decoded.find("/.orvelle/") != std::string::npos) {
      return std::nullopt;
    }
    if (std::optional<std::string> rooted = normalize_link_path(decoded);
        rooted && moved_->exists(*rooted)) {
      return std::nullopt;
    }
    std::optional<std::string> resolved = normalize_link_path(moved_->old_folder + "/" + decoded);
    if (!resolved) return std::nullopt;
    std::string target = *resolved;
    if (ends_with_md_extension(target)) {
      std::string_view without = std::string_view(target).substr(0, target.size() - 3);
      if (const RenameRule* rule = rules_.find(without)) {
        target = rule->new_ref + target.substr(target.size() - 3);
      }
    }
    if (!moved_->exists(target)) return std::nullopt;
    std::string path =
        encode_link_path(relative_folder_prefix(folder_, reference_folder(target)), parsed.angle) +
        encode_link_path(reference_name(target), parsed.angle);
    return wrap(std::move(path), parsed);
  }

  // Every name the lookups below may ask the rules for, whichever of them answers first.
  void note_destination_names(const std::string& decoded_folder, std::string_view stem) {
    if (!decoded_folder.empty()) {
      if (decoded_folder.front() != '/') {
        if (std::optional<std::string> resolved =
                normalize_link_path(std::string(folder_) + "/" + decoded_folder)) {
          looked_up(join_reference(*resolved, stem));
        }
      }
      if (std::optional<std::string> rooted = normalize_link_path(decoded_folder)) {
        looked_up(join_reference(*rooted, stem));
      }
    } else {
      looked_up(join_reference(folder_, stem));
      looked_up(stem);
    }
  }

  void looked_up(std::string_view name) { names_->push_back(to_unicode_lower(name)); }

  std::string_view text_;
  const RenameIndex& rules_;
  std::string_view folder_;
  const std::optional<MovedNoteContext>& moved_;
  std::vector<std::string>* names_;
  size_t unwritable_ = 0;
};

// ---- Phase 3: applying ----

std::string apply_edits(std::string_view text, std::vector<Edit>& edits) {
  std::stable_sort(edits.begin(), edits.end(),
                   [](const Edit& a, const Edit& b) { return a.start < b.start; });
  std::string out;
  out.reserve(text.size() + 64);
  size_t copied = 0;
  for (const Edit& edit : edits) {
    if (edit.start < copied) continue;  // overlaps the edit before it
    out.append(text.substr(copied, edit.start - copied));
    out += edit.text;
    copied = edit.end;
  }
  out.append(text.substr(copied));
  return out;
}

// One line of `text` from `begin` without its trailing spaces, tabs and line break; `next` is
// set to the start of the following line.
std::string_view trimmed_line(std::string_view text, size_t begin, size_t& next) {
  size_t newline = text.find('\n', begin);
  const size_t end = newline == std::string_view::npos ? text.size() : newline;
  next = newline == std::string_view::npos ? text.size() : newline + 1;
  std::string_view line = text.substr(begin, end - begin);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) {
    line.remove_suffix(1);
  }
  return line;
}

// End of the frontmatter block (after its closing fence line), or 0 when there is none.
size_t frontmatter_end(std::string_view text) {
  size_t next = 0;
  const size_t mark = byte_order_mark_size(text);
  if (text.find('\n') == std::string_view::npos || trimmed_line(text, mark, next) != "---") {
    return 0;
  }
  for (size_t pos = next; pos < text.size(); pos = next) {
    if (trimmed_line(text, pos, next) == "---") return next;
  }
  return 0;
}

// A link rewritten inside the frontmatter must not turn a readable block unreadable (a title
// with quotes or ": " can end a YAML string): then the block keeps its old links.
std::string apply_keeping_frontmatter(std::string_view text, std::vector<Edit>& edits) {
  std::string result = apply_edits(text, edits);
  const size_t block_end = frontmatter_end(text);
  if (block_end == 0) return result;
  const bool touches_block =
      std::any_of(edits.begin(), edits.end(), [&](const Edit& e) { return e.start < block_end; });
  if (!touches_block) return result;
  const std::string old_block = split_note_text(text).block;
  const std::string new_block = split_note_text(result).block;
  if (old_block.empty() || !parse_frontmatter_yaml(old_block) ||
      parse_frontmatter_yaml(new_block)) {
    return result;
  }
  std::erase_if(edits, [&](const Edit& e) { return e.start < block_end; });
  return apply_edits(text, edits);
}

std::string lossy_stem(const std::filesystem::path& note) {
  const std::string name = note.filename().native();
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return name;
  return name.substr(0, dot);
}

}  // namespace

records::OrderedJson to_json(const RenameRule& rule) {
  records::OrderedJson out = records::OrderedJson::object();
  out["old_ref"] = rule.old_ref;
  out["new_ref"] = rule.new_ref;
  out["old_title"] = rule.old_title;
  out["new_title"] = rule.new_title;
  out["title_rules"] = rule.title_rules;
  out["file_rules"] = rule.file_rules;
  return out;
}

RenameIndex::RenameIndex(std::vector<RenameRule> rules) : rules_(std::move(rules)) {
  for (size_t i = 0; i < rules_.size(); ++i) {
    const RenameRule& rule = rules_[i];
    by_ref_.insert_or_assign(to_unicode_lower(rule.old_ref), i);
    if (rule.title_rules) by_title_.emplace(to_unicode_lower(rule.old_title), i);
    std::string_view old_name = reference_name(rule.old_ref);
    if (rule.file_rules && old_name != reference_name(rule.new_ref)) {
      by_name_.emplace(to_unicode_lower(old_name), i);
    }
    if (rule.old_title != rule.new_title) by_text_.emplace(rule.old_title, i);
  }
}

namespace {
const RenameRule* lookup(const std::unordered_map<std::string, size_t>& map,
                         const std::vector<RenameRule>& rules, const std::string& key) {
  auto it = map.find(key);
  return it == map.end() ? nullptr : &rules[it->second];
}
}  // namespace

const RenameRule* RenameIndex::find(std::string_view reference) const {
  if (by_ref_.empty()) return nullptr;
  return lookup(by_ref_, rules_, to_unicode_lower(reference));
}

const RenameRule* RenameIndex::title_rule(std::string_view stem) const {
  if (by_title_.empty()) return nullptr;
  return lookup(by_title_, rules_, to_unicode_lower(stem));
}

const RenameRule* RenameIndex::by_name(std::string_view stem) const {
  if (by_name_.empty()) return nullptr;
  return lookup(by_name_, rules_, to_unicode_lower(stem));
}

const RenameRule* RenameIndex::text_rule(std::string_view text) const {
  if (by_text_.empty()) return nullptr;
  return lookup(by_text_, rules_, std::string(text));
}

const RenameRule* find_link_rename(const RenameIndex& rules, std::string_view text) {
  return rules.find(text);
}

StemCounts count_note_stems(const std::filesystem::path& vault) {
  return count_note_stems(walk_vault_notes(vault));
}

StemCounts count_note_stems(const std::vector<std::filesystem::path>& notes) {
  StemCounts counts;
  for (const std::filesystem::path& note : notes) {
    std::string stem = lossy_stem(note);
    if (!base::is_valid_utf8(stem)) continue;
    ++counts[to_unicode_lower(stem)];
  }
  return counts;
}

StemCounts count_note_stems(const std::vector<std::filesystem::path>& notes,
                            const std::vector<std::string>& lowered) {
  StemCounts wanted;
  for (const std::string& name : lowered) wanted.emplace(name, 0);
  for (const std::filesystem::path& note : notes) {
    // The stem as lossy_stem cuts it, without a path or a string made for each note.
    std::string_view name = note.native();
    if (size_t slash = name.rfind('/'); slash != std::string_view::npos) {
      name.remove_prefix(slash + 1);
    }
    std::string_view stem = name;
    if (size_t dot = name.rfind('.'); dot != std::string_view::npos && dot != 0) {
      stem = name.substr(0, dot);
    }
    const bool ascii = std::all_of(stem.begin(), stem.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (!ascii) {
      if (!base::is_valid_utf8(stem)) continue;
      if (auto it = wanted.find(to_unicode_lower(stem)); it != wanted.end()) ++it->second;
      continue;
    }
    // An ASCII stem lowers to ASCII of its own length: compared in place.
    for (auto& [key, count] : wanted) {
      if (key.size() != stem.size()) continue;
      bool same = true;
      for (size_t i = 0; i < stem.size() && same; ++i) {
        char c = stem[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        same = c == key[i];
      }
      if (same) ++count;
    }
  }
  std::erase_if(wanted, [](const auto& entry) { return entry.second == 0; });
  return wanted;
}

std::string rewrite_note_links(std::string_view text, const RenameIndex& rules,
                               std::string_view folder,
                               const std::optional<MovedNoteContext>& moved, NoteLinkReport* report,
                               std::vector<std::string>* names) {
  if ((rules.rules().empty() && !moved) ||
      (text.find("[[") == std::string_view::npos && text.find("](") == std::string_view::npos)) {
    return std::string(text);
  }
  NoteRewriter rewriter(text, rules, folder, moved, names);
  std::vector<Edit> edits = rewriter.collect();
  if (report) report->unwritable += rewriter.unwritable();
  if (edits.empty()) return std::string(text);
  return apply_keeping_frontmatter(text, edits);
}

LinkRewriter::LinkRewriter(std::filesystem::path vault, std::vector<RenameRule> rules,
                           std::vector<MovedNote> moved)
    : vault_(std::move(vault)), index_(std::move(rules)), moved_(std::move(moved)) {
  for (const MovedNote& note : moved_) {
    moved_by_path_.emplace(note.path.lexically_normal().native(), &note);
  }
}

bool LinkRewriter::is_moved(const std::filesystem::path& note) const {
  if (moved_by_path_.empty()) return false;
  return moved_by_path_.contains(note.lexically_normal().native());
}

std::string LinkRewriter::rewrite(const std::filesystem::path& note, std::string_view text,
                                  std::vector<std::string>* names) const {
  if (text.find("[[") == std::string_view::npos && text.find("](") == std::string_view::npos) {
    return std::string(text);
  }
  const std::string reference = link_reference(vault_, note);
  const std::string folder(reference_folder(reference));
  std::optional<MovedNoteContext> context;
  if (auto it = moved_by_path_.find(note.lexically_normal().native()); it != moved_by_path_.end()) {
    const std::filesystem::path& vault = vault_;
    context = MovedNoteContext{
        it->second->old_folder, [&vault](std::string_view relative) {
          return is_regular_file_followed(vault / std::filesystem::path(std::string(relative)));
        }};
  }
  NoteLinkReport report;
  std::string updated = rewrite_note_links(text, index_, folder, context, &report, names);
  if (report.unwritable > 0) {
    base::logger(kLogTarget)
        ->warn("Left {} link(s) in {} unchanged: the new name cannot be written inside a link",
               report.unwritable, path_text(note));
  }
  return updated;
}

LinkRewritePlan plan_link_rewrite(const std::filesystem::path& vault, std::vector<RenameRule> rules,
                                  std::vector<MovedNote> moved,
                                  const std::optional<std::filesystem::path>& leave_alone) {
  const std::vector<std::filesystem::path> notes = walk_vault_notes(vault);
  return plan_link_rewrite(vault, notes, std::move(rules), std::move(moved), leave_alone);
}

LinkRewritePlan plan_link_rewrite(const std::filesystem::path& vault,
                                  const std::vector<std::filesystem::path>& notes,
                                  std::vector<RenameRule> rules, std::vector<MovedNote> moved,
                                  const std::optional<std::filesystem::path>& leave_alone) {
  return plan_link_rewrite(vault, NoteFiles{notes, {}}, base::Instant{}, std::move(rules),
                           std::move(moved), leave_alone);
}

uint32_t link_name_hash(std::string_view lowered) {
  const uint64_t value = base::fnv1a64(lowered);
  return static_cast<uint32_t>(value ^ (value >> 32));
}

namespace {

// The link names any of `rules` answers to, as link_name_hash gives them, sorted.
std::vector<NoteListCache::LinkName> rule_names(const std::vector<RenameRule>& rules) {
  std::vector<NoteListCache::LinkName> out;
  for (const RenameRule& rule : rules) {
    out.push_back(link_name_hash(to_unicode_lower(rule.old_ref)));
    out.push_back(link_name_hash(to_unicode_lower(rule.old_title)));
    out.push_back(link_name_hash(to_unicode_lower(reference_name(rule.old_ref))));
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<NoteListCache::LinkName> hashed_names(const std::vector<std::string>& names) {
  std::vector<NoteListCache::LinkName> hashes;
  hashes.reserve(names.size());
  for (const std::string& name : names) hashes.push_back(link_name_hash(name));
  std::sort(hashes.begin(), hashes.end());
  hashes.erase(std::unique(hashes.begin(), hashes.end()), hashes.end());
  return hashes;
}

}  // namespace

std::vector<NoteListCache::LinkName> note_link_names(const std::filesystem::path& vault,
                                                     const std::filesystem::path& note,
                                                     std::string_view text) {
  if (text.find("[[") == std::string_view::npos && text.find("](") == std::string_view::npos) {
    return {};
  }
  // The names are noted before any rule is looked up: no rules give what any pass learns.
  static const RenameIndex kNoRules({});
  const std::string reference = link_reference(vault, note);
  const std::string folder(reference_folder(reference));
  std::vector<std::string> names;
  const std::optional<MovedNoteContext> not_moved;
  NoteRewriter rewriter(text, kNoRules, folder, not_moved, &names);
  (void)rewriter.collect();
  return hashed_names(names);
}

LinkRewritePlan plan_link_rewrite(const std::filesystem::path& vault, const NoteFiles& walked,
                                  base::Instant looked, std::vector<RenameRule> rules,
                                  std::vector<MovedNote> moved,
                                  const std::optional<std::filesystem::path>& leave_alone,
                                  NoteListCache& catalogue) {
  const std::vector<std::filesystem::path>& notes = walked.paths;
  const LinkRewriter rewriter(vault, std::move(rules), std::move(moved));
  const std::optional<std::filesystem::path> skip =
      leave_alone ? std::optional(leave_alone->lexically_normal()) : std::nullopt;
  // With the walk's stamps, a note whose links were read at the same stamp and ask for none of
  // the rules' names cannot change: it is not read again.
  const bool stamped = walked.stamps.size() == notes.size();
  std::vector<char> may_change;
  if (stamped) {
    may_change =
        catalogue.may_name(vault, notes, walked.stamps, looked, rule_names(rewriter.rules()));
  }
  std::vector<std::optional<std::vector<NoteListCache::LinkName>>> learned(stamped ? notes.size()
                                                                                   : 0);
  std::vector<char> read(stamped ? notes.size() : 0, 0);

  // Reading and matching are processor work: the shared pool; the slots keep walk order.
  std::vector<std::optional<PlannedRewrite>> slots(notes.size());
  tbb::parallel_for(size_t{0}, notes.size(), [&](size_t i) {
    const std::filesystem::path& note = notes[i];
    if (skip && note.lexically_normal() == *skip) return;
    const bool moved_note = rewriter.is_moved(note);
    if (stamped && !may_change[i] && !moved_note) return;
    Result<std::string> text = read_utf8_file(note);
    if (stamped) read[i] = 1;
    if (!text.ok()) return;
    // A moved note's links are re-based instead of looked up: what they name is not learnt.
    const bool learn = stamped && !moved_note;
    std::vector<std::string> names;
    std::string updated = rewriter.rewrite(note, *text, learn ? &names : nullptr);
    if (learn) learned[i] = hashed_names(names);
    if (updated == *text) return;
    slots[i] = PlannedRewrite{note, std::move(text).value(), std::move(updated)};
  });
  if (stamped) catalogue.keep_link_names(vault, notes, walked.stamps, looked, learned, read);

  LinkRewritePlan plan;
  plan.rules = rewriter.rules();
  plan.moved = rewriter.moved();
  for (auto& slot : slots) {
    if (slot) plan.notes.push_back(std::move(*slot));
  }
  return plan;
}

namespace {

// Enough threads that many flushes wait on the disk at once; more only add threads.
constexpr size_t kMaxWriters = 32;
// From this many folders on one file system, their new entries are flushed by one flush of it.
constexpr size_t kFoldersForOneFlush = 64;

// What a killed writer leaves: the temporary file of a save that never got renamed.
void leave_half_written(const std::filesystem::path& note, std::string_view text) {
  const std::filesystem::path temporary =
      note.parent_path() / (".orvelle-save-" + base::random_alphanumeric(6));
  (void)base::create_exclusive(temporary, text.substr(0, text.size() / 2));
}

// Runs work(i) for every i below `count` on up to `most` threads, the calling one included;
// helpers that cannot be started only make it slower.
void for_each_at_once(size_t count, size_t most, const std::function<void(size_t)>& work) {
  std::atomic<size_t> next{0};
  auto worker = [&] {
    for (size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) work(i);
  };
  std::vector<std::jthread> helpers;
  const size_t threads = std::min(most, count);
  for (size_t t = 1; t < threads; ++t) {
    try {
      helpers.emplace_back(worker);
    } catch (const std::system_error&) {
      break;
    }
  }
  worker();
}

void for_each_at_once(size_t count, const std::function<void(size_t)>& work) {
  for_each_at_once(count, kMaxWriters, work);
}

}  // namespace

size_t link_rewrite_writers() {
  return std::clamp<size_t>(base::usable_processors(), 2, kMaxWriters);
}

namespace {

// Renaming over a note frees the blocks of its old text inside the rename, and a file system
// that discards freed blocks at once makes each rename wait for the disk (a quarter of a
// millisecond each on such a disk). Holding the old file until every note is in place moves that
// wait to the close, which this thread does after the pass has returned.
class OldTextReleaser {
 public:
  ~OldTextReleaser() {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      ending_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  void release(std::vector<int> files) {
    if (files.empty()) return;
    std::lock_guard<std::mutex> hold(mutex_);
    queued_.push_back(std::move(files));
    ++pending_;
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    wake_.notify_all();
  }

  void wait() {
    std::unique_lock<std::mutex> hold(mutex_);
    idle_.wait(hold, [this] { return pending_ == 0; });
  }

 private:
  void run() {
    std::unique_lock<std::mutex> hold(mutex_);
    for (;;) {
      wake_.wait(hold, [this] { return ending_ || !queued_.empty(); });
      if (queued_.empty()) return;
      std::vector<int> files = std::move(queued_.front());
      queued_.pop_front();
      hold.unlock();
      close_all(files);
      hold.lock();
      --pending_;
      idle_.notify_all();
    }
  }

  // Each close waits for the disk, not the processor: a few at once end sooner.
  static void close_all(const std::vector<int>& files) {
    constexpr size_t kClosers = 8;
    std::atomic<size_t> next{0};
    auto closer = [&] {
      for (size_t i = next.fetch_add(1); i < files.size(); i = next.fetch_add(1)) ::close(files[i]);
    };
    std::vector<std::jthread> helpers;
    for (size_t t = 1; t < std::min(kClosers, files.size()); ++t) {
      try {
        helpers.emplace_back(closer);
      } catch (const std::system_error&) {
        break;
      }
    }
    closer();
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<std::vector<int>> queued_;
  size_t pending_ = 0;
  bool ending_ = false;
  std::thread thread_;
};

OldTextReleaser& old_text_releaser() {
  static OldTextReleaser releaser;
  return releaser;
}

// Descriptors the rest of the process may still open while a pass holds old texts.
constexpr size_t kSpareDescriptors = 512;

size_t open_descriptors() {
  DIR* folder = ::opendir("/proc/self/fd");
  if (folder == nullptr) return 0;
  size_t count = 0;
  while (const dirent* entry = ::readdir(folder)) {
    if (entry->d_name[0] != '.') ++count;
  }
  ::closedir(folder);
  return count;
}

}  // namespace

size_t old_texts_to_hold(size_t wanted) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur == RLIM_INFINITY) return wanted;
  const size_t used = open_descriptors() + kSpareDescriptors;
  const auto soft = static_cast<size_t>(limit.rlim_cur);
  return soft > used ? std::min(wanted, soft - used) : 0;
}

namespace {

void log_unwritten(const std::filesystem::path& note, std::string_view error) {
  base::logger(kLogTarget)
      ->error("Could not update links in {} after a rename or move: {}", path_text(note), error);
}

// Makes every staged file durable: one flush per file system they lie on, or, where that fails,
// one per file. Files that could not be made durable are discarded and their slot emptied.
void make_durable(std::vector<std::optional<base::StagedFile>>& staged) {
  std::map<dev_t, std::filesystem::path> systems;
  for (const auto& file : staged) {
    if (!file) continue;
    struct stat info {};
    const std::filesystem::path folder = file->temporary.parent_path();
    if (::stat(folder.c_str(), &info) == 0) systems.emplace(info.st_dev, folder);
  }
  bool synced = !systems.empty();
  for (const auto& [device, folder] : systems) {
    if (Status done = base::sync_file_system(folder); !done.ok()) {
      base::logger(kLogTarget)
          ->warn("Could not flush the file system of {}: {}", path_text(folder), done.error());
      synced = false;
    }
  }
  if (synced) return;
  for_each_at_once(staged.size(), [&](size_t i) {
    if (!staged[i]) return;
    const int fd = ::open(staged[i]->temporary.c_str(), O_RDONLY | O_CLOEXEC);
    const bool flushed = fd >= 0 && ::fsync(fd) == 0;
    const int error = errno;
    if (fd >= 0) ::close(fd);
    if (flushed) return;
    log_unwritten(staged[i]->target, base::system_error_text(error));
    base::discard_staged_file(*staged[i]);
    staged[i].reset();
  });
}

// Makes the new entries of `folders` durable: one flush per file system when many folders lie
// on it (a folder flush costs about what a flush of the whole file system costs once the notes'
// bytes are on disk), otherwise, and where that flush fails, one per folder.
void flush_folders(const std::set<std::filesystem::path>& folders) {
  std::map<dev_t, std::vector<std::filesystem::path>> systems;
  for (const std::filesystem::path& folder : folders) {
    struct stat info {};
    if (::stat(folder.c_str(), &info) == 0) systems[info.st_dev].push_back(folder);
  }
  std::vector<std::filesystem::path> one_by_one;
  for (auto& [device, list] : systems) {
    if (list.size() >= kFoldersForOneFlush) {
      Status done = base::sync_file_system(list.front());
      if (done.ok()) continue;
      base::logger(kLogTarget)
          ->warn("Could not flush the file system of {}: {}", path_text(list.front()),
                 done.error());
    }
    one_by_one.insert(one_by_one.end(), list.begin(), list.end());
  }
  for_each_at_once(one_by_one.size(), [&](size_t i) { base::fsync_folder(one_by_one[i]); });
}

}  // namespace

PlanWriteOutcome write_link_rewrite(LinkRewritePlan plan, const BeforeNoteRewrite& before) {
  const size_t count = plan.notes.size();
  // The move journal names every planned note before this runs, so a crash at any point below
  // is finished at the next open: until a note's rename it still holds its old text, and the
  // temporary files a crash leaves are swept then.
  std::vector<std::optional<base::StagedFile>> staged(count);
  std::atomic<bool> stopped{false};
  const bool stop_while_staging = rewrite_seam_stops_while_staging();

  // Creating files is the kernel's processor work, and the versions' folders all go into one
  // folder whose lock each creation takes: more threads than processors only queue on it.
  const size_t writers = link_rewrite_writers();
  // Every note's version, then its new text in a temporary file beside it, not yet flushed.
  for_each_at_once(count, writers, [&](size_t i) {
    const PlannedRewrite& note = plan.notes[i];
    if (stop_while_staging) {
      const RewriteSeamStep seam = rewrite_seam_step();
      if (seam.pause.count() > 0) std::this_thread::sleep_for(seam.pause);
      if (seam.stop) {
        if (seam.leave_temporary) leave_half_written(note.path, note.new_raw);
        stopped.store(true);
        return;
      }
    }
    if (before) {
      try {
        before(note.path, note.old_raw);
      } catch (...) {
        // A lost version must not cost the note its links, nor the process its life.
        base::logger(kLogTarget)->error("Could not keep a version of {}", path_text(note.path));
      }
    }
    if (Status writable = check_writable_note(note.path); !writable.ok()) {
      log_unwritten(note.path, writable.error());
      return;
    }
    auto file = base::stage_file(note.path, note.new_raw, "save");
    if (!file.ok()) {
      log_unwritten(note.path, file.error());
      return;
    }
    staged[i] = std::move(file).value();
  });

  std::vector<char> written(count, 0);
  if (!stopped.load() && before.settle) before.settle();
  if (!stopped.load()) {
    // One flush for all of them instead of one disk round trip per note.
    make_durable(staged);
    // Then each goes in place; a crash among the renames leaves the rest as temporary files.
    std::vector<int> old_texts(count, -1);
    std::atomic<int64_t> holdable{static_cast<int64_t>(old_texts_to_hold(count))};
    for_each_at_once(count, writers, [&](size_t i) {
      if (!staged[i]) return;
      if (!stop_while_staging) {
        const RewriteSeamStep seam = rewrite_seam_step();
        if (seam.pause.count() > 0) std::this_thread::sleep_for(seam.pause);
        if (seam.stop) {
          stopped.store(true);
          return;
        }
      }
      // The file itself, not what a link points at: the rename replaces the entry.
      if (holdable.fetch_sub(1, std::memory_order_relaxed) > 0) {
        old_texts[i] = ::open(plan.notes[i].path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
      }
      if (Status put = base::put_staged_file(*staged[i]); !put.ok()) {
        log_unwritten(plan.notes[i].path, put.error());
        return;
      }
      written[i] = 1;
    });
    // The renames themselves are durable once their folders are flushed.
    std::set<std::filesystem::path> folders;
    for (size_t i = 0; i < count; ++i) {
      if (written[i]) folders.insert(plan.notes[i].path.parent_path());
    }
    flush_folders(folders);
    std::erase(old_texts, -1);
    old_text_releaser().release(std::move(old_texts));
  }

  std::vector<std::filesystem::path> changed;
  for (size_t i = 0; i < count; ++i) {
    if (written[i]) changed.push_back(plan.notes[i].path);
  }
  note_catalogue().forget(changed);

  PlanWriteOutcome outcome;
  outcome.interrupted = stopped.load();
  outcome.result.renames = std::move(plan.rules);
  for (size_t i = 0; i < count; ++i) {
    if (!written[i]) continue;
    PlannedRewrite& note = plan.notes[i];
    outcome.result.rewritten.push_back(
        RewrittenNote{path_text(note.path), std::move(note.old_raw), std::move(note.new_raw)});
  }
  return outcome;
}

void wait_for_old_texts_released() {
  old_text_releaser().wait();
}

LinkRewriteResult rewrite_links_in_vault(const std::filesystem::path& vault,
                                         std::vector<RenameRule> rules,
                                         const std::vector<MovedNote>& moved,
                                         const std::optional<std::filesystem::path>& leave_alone,
                                         const BeforeNoteRewrite& before) {
  return write_link_rewrite(plan_link_rewrite(vault, std::move(rules), moved, leave_alone), before)
      .result;
}

}  // namespace orvelle::vault
