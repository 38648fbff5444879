/*
 * Turns one note's foreign syntax into HTML and Markdown in a series of passes over its prose. The
 * two convert functions share one path: prose_spans finds the stretches, map_prose hands them to a
 * callback one at a time, and in the callback replace_matches runs one pattern over the text the
 * previous pass produced. The order of the link passes matters, because wiki syntax is Markdown by
 * the time the Markdown patterns look at it. Wiki targets are looked up in the name index, which
 * must be set since it is dereferenced unchecked, and come out relative to the note's folder. No
 * state survives a call; the counter belongs to the caller.
 */
#include "import/note_syntax.h"

#include <algorithm>

#include "base/percent.h"
#include "base/utf8.h"
#include "import/vault_walk.h"

namespace orvelle::imports {

namespace fs = std::filesystem;

namespace {

// Line breaks are kept out of targets and link texts: the other tool never writes them there,
// and a run of openers without a closer on one long paragraph would otherwise be rescanned to
// its end for every opener.
constexpr std::string_view kWikiEmbed = R"(!\[\[([^\]|\n]+?)(?:\|([^\]\n]*))?\]\])";
// Also matches inside an embed, one character after its `!`, so the embed pass has to run first.
// In `[[a|b]]` the first group is `a` and the second `b`; without a bar the second is unset.
constexpr std::string_view kWikiLink = R"(\[\[([^\]|\n]+?)(?:\|([^\]\n]*))?\]\])";
// The marked text may hold no `=`, so `==a=b==` stays as it is.
constexpr std::string_view kHighlight = R"(==([^\n=]+?)==)";
// Unlike the other patterns this one may cross line breaks; the lazy body ends at the next `%%`.
constexpr std::string_view kComment = R"((?s)%%([\s\S]*?)%%)";
constexpr std::string_view kMarkdownImage = R"(!\[([^\]\n]*)\]\(([^)\n]+)\))";
constexpr std::string_view kMarkdownLink = R"(\[([^\]\n]+)\]\(([^)\n]+)\))";

// Lower case and without the dot, the form lower_extension returns. An embedded pdf is written
// with image syntax too.
constexpr std::string_view kImageExtensions[] = {"png", "jpg", "jpeg", "gif", "webp",
                                                 "svg", "bmp", "ico",  "pdf"};

struct Line {
  size_t begin;
  size_t end;  // after its line feed
};

// The ranges cover the text without gaps: "a\nb" gives {0,2} and {2,3}. A final line feed adds no
// empty line, and empty text gives no lines, so callers must check before taking the first.
std::vector<Line> split_lines(std::string_view text) {
  std::vector<Line> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
    lines.push_back({at, end});
    at = end;
  }
  return lines;
}

std::string_view line_text(std::string_view text, const Line& line) {
  std::string_view s = text.substr(line.begin, line.end - line.begin);
  // The line feed goes first, since in a CRLF ending the carriage return stands before it.
  if (!s.empty() && s.back() == '\n') s.remove_suffix(1);
  if (!s.empty() && s.back() == '\r') s.remove_suffix(1);
  return s;
}

std::string_view trim_leading(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  return s.substr(i);
}

// Exactly three hyphens from the first column; trailing blanks are tolerated, but `----` or an
// indented `---` is no frontmatter fence.
bool is_fence_line(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s == "---";
}

// Splits a plain stretch at its inline code spans (a run of backticks closed by a run of the
// same length before the next blank line).
void add_without_inline_code(std::string_view text, size_t begin, size_t end,
                             std::vector<TextSpan>& out) {
  // `plain` is where the pending prose starts and `at` where the scan goes on; they part when a
  // backtick run turns out to have no closer. For "a `b` c" the result is {0,2} and {5,7}.
  size_t plain = begin;
  size_t at = begin;
  while (at < end) {
    size_t tick = text.find('`', at);
    // The search runs over the whole text, so a backtick found beyond `end` belongs to a later
    // stretch and counts as none.
    if (tick == std::string_view::npos || tick >= end) break;
    size_t run_end = tick;
    while (run_end < end && text[run_end] == '`') ++run_end;
    const size_t run = run_end - tick;
    size_t search = run_end;
    size_t close = std::string_view::npos;
    while (search < end) {
      size_t next = text.find('`', search);
      size_t blank = text.find("\n\n", search);
      size_t blank_cr = text.find("\n\r\n", search);
      // npos is the largest size_t, so the minimum is whichever blank line was found, or npos when
      // neither was.
      blank = std::min(blank, blank_cr);
      if (next == std::string_view::npos || next >= end ||
          (blank != std::string_view::npos && blank < next)) {
        break;
      }
      size_t next_end = next;
      while (next_end < end && text[next_end] == '`') ++next_end;
      // A run of another length is content of the span: in "``a`b``" the single backtick is passed
      // over and the final pair closes.
      if (next_end - next == run) {
        close = next_end;
        break;
      }
      search = next_end;
    }
    if (close == std::string_view::npos) {
      // An unclosed run is ordinary text. `plain` stays put, so the backticks remain in the prose,
      // and the scan resumes after them.
      at = run_end;
      continue;
    }
    if (tick > plain) out.push_back({plain, tick});
    plain = close;
    at = close;
  }
  if (end > plain) out.push_back({plain, end});
}

// A space would end a Markdown destination, so it becomes %20; backslashes become `/`. Other bytes
// pass through unchanged.
std::string spaces_encoded(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (char c : path) {
    if (c == ' ') {
      out += "%20";
    } else {
      out += c == '\\' ? '/' : c;
    }
  }
  return out;
}

std::string lower_extension(std::string_view path) {
  size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  size_t dot = name.rfind('.');
  // A leading dot marks a hidden file, not an extension: `.png` gives an empty string,
  // `a/photo.PNG` gives `png`.
  if (dot == std::string_view::npos || dot == 0) return {};
  std::string ext(name.substr(dot + 1));
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext;
}

// Tells a display size such as `300` or `300x200` from a caption, so that it does not end up as
// the visible text of an embed.
bool is_size_text(std::string_view alias) {
  if (alias.empty()) return false;
  return std::all_of(alias.begin(), alias.end(),
                     [](char c) { return (c >= '0' && c <= '9') || c == 'x' || c == 'X'; });
}

std::string last_segment(std::string_view path) {
  size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Index 0 is the first capture, not the whole match. An unset group and an empty one both give an
// empty string; has_group tells them apart.
std::string group(const vault::RegexMatch& m, size_t i) {
  if (i >= m.groups.size() || !m.groups[i]) return {};
  return std::string(*m.groups[i]);
}

bool has_group(const vault::RegexMatch& m, size_t i) {
  return i < m.groups.size() && m.groups[i].has_value();
}

std::string wiki_destination(const NotePlace& place, const std::string& resolved,
                             const std::optional<std::string>& fragment) {
  std::string dest =
      spaces_encoded(relative_link_path(place.vault / fs::path(resolved), place.note_folder));
  if (fragment) dest += "#" + *fragment;
  return dest;
}

// The Markdown image and link step: a bare file name found by name, or a vault-root path that
// exists, is written relative to the note.
std::optional<std::string> repoint_markdown(const vault::RegexMatch& m, const NotePlace& place,
                                            bool image, uint64_t& converted) {
  const std::string text = group(m, 0);
  const std::string raw = group(m, 1);
  // Decoded before the lookup, because index names and paths on disk are unescaped: `My%20Pic.png`
  // has to find `My Pic.png`.
  const std::string d = base::percent_decode(raw);
  if (d.rfind("http", 0) == 0 || d.rfind("/", 0) == 0 || d.rfind("data:", 0) == 0) {
    return std::nullopt;
  }
  // A link to a heading in the same note has no file to re-point.
  if (!image && d.rfind("#", 0) == 0) return std::nullopt;
  auto write = [&](const std::string& dest) {
    ++converted;
    return (image ? "![" : "[") + text + "](" + dest + ")";
  };
  if (d.find('/') == std::string::npos) {
    auto hit = place.names->find(d);
    if (hit == place.names->end()) return std::nullopt;
    return write(
        spaces_encoded(relative_link_path(place.vault / fs::path(hit->second), place.note_folder)));
  }
  fs::path joined = (place.vault / fs::path(d)).lexically_normal();
  // A path that climbs out of the vault is no vault-root path; it is not even looked at.
  if (!vault_relative_text(joined, place.vault).ok()) return std::nullopt;
  if (!place.exists(joined)) return std::nullopt;
  std::string rel = relative_link_path(joined, place.note_folder);
  // Already right as written. Returning nothing keeps the original text with its own escaping and
  // leaves the counter alone.
  if (rel == d) return std::nullopt;
  return write(spaces_encoded(rel));
}

}  // namespace

SyntaxPatterns::SyntaxPatterns()
    : wiki_embed(kWikiEmbed),
      wiki_link(kWikiLink),
      highlight(kHighlight),
      comment(kComment),
      markdown_image(kMarkdownImage),
      markdown_link(kMarkdownLink) {}

std::vector<TextSpan> prose_spans(std::string_view text) {
  std::vector<Line> lines = split_lines(text);
  std::vector<TextSpan> out;
  size_t first = 0;
  // Without a closing fence `first` stays 0, and the opening `---` and what follows are treated as
  // body.
  if (!lines.empty() && is_fence_line(line_text(text, lines[0]))) {
    for (size_t i = 1; i < lines.size(); ++i) {
      if (is_fence_line(line_text(text, lines[i]))) {
        first = i + 1;
        break;
      }
    }
  }
  bool in_code = false;
  char fence = '`';
  // When the frontmatter's closing fence is the last line there is no body line to index, so the
  // stretch starts at the end and comes out empty.
  size_t plain_begin = first < lines.size() ? lines[first].begin : text.size();
  for (size_t i = first; i < lines.size(); ++i) {
    std::string_view s = trim_leading(line_text(text, lines[i]));
    if (!in_code) {
      if (s.rfind("```", 0) == 0 || s.rfind("~~~", 0) == 0) {
        add_without_inline_code(text, plain_begin, lines[i].begin, out);
        fence = s[0];
        in_code = true;
      }
    } else if (s.rfind(std::string(3, fence), 0) == 0) {
      // Only the character that opened the block can close it, so `~~~` inside a backtick block is
      // content. Prose resumes after the closing line.
      in_code = false;
      plain_begin = lines[i].end;
    }
  }
  if (!in_code) add_without_inline_code(text, plain_begin, text.size(), out);
  return out;
}

std::string map_prose(std::string_view text,
                      const std::function<std::string(std::string_view)>& convert) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  size_t at = 0;
  for (const TextSpan& span : prose_spans(text)) {
    // Relies on the spans being in order and not overlapping; otherwise this length would wrap
    // around.
    out.append(text.substr(at, span.begin - at));
    out += convert(text.substr(span.begin, span.end - span.begin));
    at = span.end;
  }
  out.append(text.substr(at));
  return out;
}

std::string replace_matches(
    std::string_view subject, const vault::RegexPattern& pattern,
    const std::function<std::optional<std::string>(const vault::RegexMatch&)>& replace) {
  std::string out;
  size_t at = 0;
  // `<=` lets a pattern that can match nothing be tried at the very end of the subject.
  while (at <= subject.size()) {
    std::optional<vault::RegexMatch> m = pattern.find(subject, at);
    if (!m) break;
    out.append(subject.substr(at, m->start - at));
    if (std::optional<std::string> text = replace(*m)) {
      out += *text;
    } else {
      out.append(m->whole);
    }
    // Advances by at least one byte so that an empty match cannot loop forever; the byte stepped
    // over is copied below. Replacement text is not scanned again in the same call.
    at = m->start + std::max<size_t>(m->whole.size(), 1);
    if (m->whole.empty()) out.append(subject.substr(m->start, 1));
  }
  // After an empty match at the end `at` is one past the size, where substr would throw.
  if (at < subject.size()) out.append(subject.substr(at));
  return out;
}

HeadingSplit split_heading_fragment(std::string_view target) {
  size_t hash = target.find('#');
  // `Note#` keeps its `#` in the path, and resolve_wiki_target cuts it off. `#Intro` gives an
  // empty path with the fragment `Intro`, which convert_links writes as a link within the note.
  if (hash == std::string_view::npos || hash + 1 == target.size()) {
    return {std::string(target), std::nullopt};
  }
  return {std::string(target.substr(0, hash)), std::string(target.substr(hash + 1))};
}

std::string resolve_wiki_target(std::string_view path_part, const NameIndex& names) {
  std::string_view name = base::trim_whitespace(path_part);
  if (size_t hash = name.find('#'); hash != std::string_view::npos) {
    name = base::trim_whitespace(name.substr(0, hash));
  }
  if (size_t caret = name.find('^'); caret != std::string_view::npos) {
    name = base::trim_whitespace(name.substr(0, caret));
  }
  const std::string segment = last_segment(name);
  // For `Plans/May` the keys are `Plans/May`, `Plans/May.md`, `May` and `May.md`; the first one
  // known wins.
  for (const std::string& key :
       {std::string(name), std::string(name) + ".md", segment, segment + ".md"}) {
    if (auto hit = names.find(key); hit != names.end()) return hit->second;
  }
  return std::string(name);
}

std::string convert_highlights_and_comments(std::string_view text, const SyntaxPatterns& patterns) {
  // Spans are converted separately, so a pair of markers with inline code between them is not
  // joined: in "==a `b` c==" nothing changes.
  return map_prose(text, [&](std::string_view prose) {
    std::string marked = replace_matches(prose, patterns.highlight, [](const vault::RegexMatch& m) {
      return std::optional<std::string>("<mark>" + group(m, 0) + "</mark>");
    });
    return replace_matches(marked, patterns.comment, [](const vault::RegexMatch& m) {
      return std::optional<std::string>("<!-- " + group(m, 0) + " -->");
    });
  });
}

std::string convert_links(std::string_view text, const NotePlace& place,
                          const SyntaxPatterns& patterns, uint64_t& converted) {
  auto heading_only = [&](const vault::RegexMatch& m, const HeadingSplit& split) {
    std::string alias = group(m, 1);
    std::string shown = has_group(m, 1) && !alias.empty() ? alias : *split.fragment;
    return "[" + shown + "](#" + *split.fragment + ")";
  };
  return map_prose(text, [&](std::string_view prose) {
    std::string embeds =
        replace_matches(prose, patterns.wiki_embed, [&](const vault::RegexMatch& m) {
          ++converted;
          HeadingSplit split = split_heading_fragment(group(m, 0));
          if (split.path.empty() && split.fragment) {
            return std::optional<std::string>(heading_only(m, split));
          }
          std::string dest = wiki_destination(place, resolve_wiki_target(split.path, *place.names),
                                              split.fragment);
          std::string alias = group(m, 1);
          // `![[a.png|300]]` becomes an image with empty alt text, while `![[a.png|Cat]]` keeps
          // `Cat`.
          bool plain_alias = has_group(m, 1) && !alias.empty() && !is_size_text(alias);
          // Judged by the target as written, not as resolved: `![[photo]]` becomes a link even if
          // the index knows a file for it.
          std::string ext = lower_extension(split.path);
          bool image = std::find(std::begin(kImageExtensions), std::end(kImageExtensions), ext) !=
                       std::end(kImageExtensions);
          if (image)
            return std::optional<std::string>("![" + (plain_alias ? alias : "") + "](" + dest +
                                              ")");
          return std::optional<std::string>("[" + (plain_alias ? alias : last_segment(split.path)) +
                                            "](" + dest + ")");
        });
    std::string links =
        replace_matches(embeds, patterns.wiki_link, [&](const vault::RegexMatch& m) {
          ++converted;
          HeadingSplit split = split_heading_fragment(group(m, 0));
          if (split.path.empty() && split.fragment) {
            return std::optional<std::string>(heading_only(m, split));
          }
          std::string dest = wiki_destination(place, resolve_wiki_target(split.path, *place.names),
                                              split.fragment);
          std::string alias = group(m, 1);
          std::string shown = has_group(m, 1) && !alias.empty() ? alias : group(m, 0);
          return std::optional<std::string>("[" + shown + "](" + dest + ")");
        });
    // The Markdown passes also see links written by the wiki passes, so `converted` counts
    // rewrites, not distinct links.
    std::string images = replace_matches(
        links, patterns.markdown_image,
        [&](const vault::RegexMatch& m) { return repoint_markdown(m, place, true, converted); });
    return replace_matches(images, patterns.markdown_link, [&](const vault::RegexMatch& m) {
      return repoint_markdown(m, place, false, converted);
    });
  });
}

}  // namespace orvelle::imports
