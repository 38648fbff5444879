#pragma once
// The text conversions of one note: the other tool's highlights, comments, wiki embeds and wiki
// links become HTML and Markdown, and Markdown images and links naming a bare file or a
// vault-root path are pointed relative to the note. Only prose is converted: the frontmatter,
// fenced code and inline code keep their text, since rewriting an example or a YAML value would
// change what the note says.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vault/regex_pattern.h"

namespace orvelle::imports {

// File name -> vault-relative path ("/"), for every file the vault walk meets; a later equal
// name replaces an earlier one.
using NameIndex = std::unordered_map<std::string, std::string>;

// A byte range of a note's text.
struct TextSpan {
  size_t begin = 0;
  size_t end = 0;
};

// The prose of a note: everything outside its frontmatter block, its fenced code (an unclosed
// fence runs to the end) and its inline code spans, in order.
std::vector<TextSpan> prose_spans(std::string_view text);

// The patterns of one run, compiled once.
struct SyntaxPatterns {
  SyntaxPatterns();
  vault::RegexPattern wiki_embed;
  vault::RegexPattern wiki_link;
  vault::RegexPattern highlight;
  vault::RegexPattern comment;
  vault::RegexPattern markdown_image;
  vault::RegexPattern markdown_link;
};

// What the link steps need to know about the note and its vault.
struct NotePlace {
  std::filesystem::path vault;        // absolute
  std::filesystem::path note_folder;  // absolute
  const NameIndex* names = nullptr;
  // Whether something exists at a path inside the vault; replaceable in tests.
  std::function<bool(const std::filesystem::path&)> exists;
};

// `==x==` -> `<mark>x</mark>`, then `%%x%%` -> `<!-- x -->`, in prose only.
std::string convert_highlights_and_comments(std::string_view text, const SyntaxPatterns& patterns);

// Wiki embeds, wiki links, then Markdown images and links, in prose only; every conversion adds
// one to `converted` (also one that writes the same text again).
std::string convert_links(std::string_view text, const NotePlace& place,
                          const SyntaxPatterns& patterns, uint64_t& converted);

// The text before the first "#" and after it; without one, or with "#" last, no fragment.
struct HeadingSplit {
  std::string path;
  std::optional<std::string> fragment;
};
HeadingSplit split_heading_fragment(std::string_view target);

// The vault-relative path a wiki target names: the name, name.md, its last segment, that
// segment with .md, looked up in that order; the cleaned name itself when none is known.
std::string resolve_wiki_target(std::string_view path_part, const NameIndex& names);

// Runs `pattern` over `subject` left to right; `replace` gives the new text of a match or
// nothing to keep it as it stands.
std::string replace_matches(
    std::string_view subject, const vault::RegexPattern& pattern,
    const std::function<std::optional<std::string>(const vault::RegexMatch&)>& replace);

// Applies `convert` to every prose span and copies everything else unchanged.
std::string map_prose(std::string_view text,
                      const std::function<std::string(std::string_view)>& convert);

}  // namespace orvelle::imports
