#pragma once
// A note is Markdown that may open with a YAML block between "---" lines. These functions are
// the only way notes are turned into metadata and body and back, so every reader and writer of
// the store agrees on the format. None of them touches the disk.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.h"
#include "records/note.h"
#include "vault/yaml_tree.h"

namespace orvelle::vault {

// Editors on other systems may open a file with a UTF-8 byte-order mark. The block may follow
// it; the mark belongs to neither block nor body, and a note written over such a text keeps it.
inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// 3 when `text` opens with the mark, else 0.
inline size_t byte_order_mark_size(std::string_view text) {
  return text.starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0;
}

// A note text cut into its frontmatter block and body.
struct NoteTextParts {
  // Lines between the fences, joined with "\n" and trimmed; empty when there is no block.
  std::string block;
  // Whether the text opens with a fence line (even when the block is unclosed or empty).
  bool has_opening_fence = false;
  // Lines after the closing fence (all lines after the opening fence when it never closes,
  // every line without one), "\n"-joined, leading empty lines dropped.
  std::string body;
};

// The six known keys as the block gives them.
struct FrontmatterFields {
  std::optional<std::string> id;
  std::optional<std::string> title;
  std::optional<std::vector<std::string>> tags;
  std::optional<bool> pinned;
  std::optional<std::string> created;
  std::optional<std::string> modified;
};

// A note's metadata and body as read from its text.
struct ParsedNote {
  records::NoteMeta meta;
  std::string body;
};

// Cuts a note text into block and body.
NoteTextParts split_note_text(std::string_view text);

// Byte offset in `text` of the body's first line: the body is the text from there, with "\r\n"
// read as "\n" and no final line break. Lets an edit of body lines splice the file's own bytes.
size_t note_body_offset(std::string_view text);

// The block as YAML data, or nothing when it is refused by the size, alias, indent or nesting
// limits, is not valid YAML, or is not a mapping.
std::optional<YamlNode> parse_frontmatter_yaml(std::string_view block);

// The known keys of a parsed block.
FrontmatterFields read_frontmatter_fields(const YamlNode& mapping);

// Metadata and body of a note text; `name` (file name or stem) gives the title when the block
// has none. Missing or unreadable dates are the current time. Never fails.
ParsedNote parse_note(std::string_view text, std::string_view name);

// The title and body parse_note gives, without reading the block's other keys: what the task
// listing needs of every note.
struct TitledBody {
  std::string title;
  std::string body;
};
TitledBody parse_note_title(std::string_view text, std::string_view name);

// The title, tags and body parse_note gives, without its dates: what the search index reads of
// every note. A block in the plain form nearly every note has is read without the YAML parser,
// which took most of that reading; any other block goes through it.
struct TitledTaggedBody {
  std::string title;
  std::vector<std::string> tags;
  std::string body;
};
TitledTaggedBody parse_note_title_and_tags(std::string_view text, std::string_view name);

// The block's `title` as text, without any file-name fallback.
std::optional<std::string> frontmatter_title(std::string_view text);

// The id parse_note gives (empty without one), a block in the plain form read without the
// parser: a link rewrite keeps a version of each of thousands of notes by its id.
std::string parse_note_id(std::string_view text);

// True when the text has a non-empty block that cannot be read as a mapping. Such a block
// yields no fields, and composing over it keeps it verbatim instead of dropping its keys.
bool has_unreadable_frontmatter(std::string_view text);

// The text to store for `meta` and `body` over the text the file holds now: the existing
// block's other keys, their order and their values stay. An unreadable existing block is kept
// as it stands (its keys would otherwise be lost) and only the body is replaced.
std::string compose_note_text(std::string_view current_text, const records::NoteMeta& meta,
                              std::string_view body);

// A fresh block (the six keys in order) followed by the body with its title heading.
std::string compose_new_note_text(const records::NoteMeta& meta, std::string_view body);

// "---\n" + the six keys as YAML + "---\n".
std::string write_fresh_frontmatter(const records::NoteMeta& meta);

// The body as written after the block: "# title\n\n" in front unless it is blank or already
// opens with a level-1 heading.
std::string with_title_heading(std::string_view body, std::string_view title);

// A title from a file name or stem: ".md" suffixes removed, inner "-" and "_" between
// non-spaces turned to spaces.
std::string title_from_file_name(std::string_view name);

// An instant from an RFC 3339 text (leniently read) or "YYYY-MM-DD[( |T)HH:MM:SS]" in UTC.
std::optional<base::Instant> parse_frontmatter_date(std::string_view text);

// RFC 3339 in UTC with "+00:00" and a fraction only when it is not zero.
std::string format_frontmatter_date(base::Instant instant);

}  // namespace orvelle::vault
