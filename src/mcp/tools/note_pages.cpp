/*
 * Cuts a note's body into pages measured in UTF-16 units, although the text is held as UTF-8. The
 * reader loads the whole note on each call, checks the expected revision if one was sent, and
 * turns the requested unit range into a byte range. The end unit of one page is the offset at
 * which the next begins, until it reaches the body's length and null is returned instead.
 */
#include "mcp/tools/note_pages.h"

#include "base/hash.h"
#include "base/utf8.h"
#include "mcp/tools/frontmatter_analysis.h"
#include "mcp/tools/note_paths.h"
#include "mcp/tools/tool_args.h"
#include "vault/unicode_text.h"

namespace orvelle::mcp {

namespace {

// One position counted both ways: after "é" it is byte 2, unit 1; after a character beyond U+FFFF
// at the start, byte 4, unit 2.
struct Boundary {
  size_t byte = 0;
  size_t unit = 0;
};

// The last character boundary at or before UTF-16 unit `unit`.
Boundary boundary_at(std::string_view text, size_t unit) {
  Boundary at;
  size_t pos = 0;
  while (pos < text.size()) {
    const char32_t cp = vault::next_code_point(text, pos);
    const size_t next = at.unit + (cp > 0xFFFF ? 2 : 1);
    // Stops before passing `unit`, so the result is one less when `unit` falls inside a pair. In
    // "a😀b", unit 2 gives byte 1, unit 1, while unit 3 gives byte 5, unit 3.
    if (next > unit) break;
    at = {pos, next};
  }
  return at;
}

}  // namespace

BodyPage body_page(std::string_view body, size_t offset, size_t max_units) {
  BodyPage page;
  page.length_units = base::utf16_length(body);
  const size_t n = page.length_units;
  // At or past the end the page is empty, and `end_unit` equals the length so that no next page is
  // offered.
  if (offset >= n) {
    page.begin_byte = page.end_byte = body.size();
    page.end_unit = n;
    return page;
  }
  const Boundary begin = boundary_at(body, offset);
  // The boundary fell short of the offset, so the offset lies inside a pair; the caller refuses
  // such a page.
  if (begin.unit != offset) page.split_start = true;
  page.begin_byte = begin.byte;
  if (offset + max_units >= n) {
    page.end_byte = body.size();
    page.end_unit = n;
    return page;
  }
  // An end inside a pair falls back to the pair's start, which then opens the next page.
  const Boundary end = boundary_at(body, offset + max_units);
  page.end_byte = end.byte;
  page.end_unit = end.unit;
  return page;
}

Result<nlohmann::json> read_note_page(const records::Grant& grant, const nlohmann::json& args) {
  std::optional<std::string> path = string_arg(args, "path");
  if (!path) return make_error(not_a_string("path"));
  Result<std::string> text = read_note_text(grant, *path);
  if (!text.ok()) return text.take_error();
  const std::string revision = base::sha256_hex(*text);
  if (std::optional<std::string> expected = string_arg(args, "expectedRevision");
      expected && *expected != revision) {
    return make_error(std::string(kNoteChangedRestart));
  }
  // A view into `text`, which must outlive it. Offsets count from here, after the frontmatter.
  const std::string_view body = split_frontmatter(*text).body;
  Result<uint64_t> offset = integer_arg(args, "bodyOffset", kMaxBodyOffset, 0);
  if (!offset.ok()) return offset.take_error();
  Result<uint64_t> width = integer_arg(args, "maxChars", kMaxPageChars, kDefaultPageChars);
  if (!width.ok()) return width.take_error();
  // With a width of 1, a page starting at a pair would end where it began, and `nextBodyOffset`
  // would repeat the same offset forever.
  if (*width < 2) return make_error(std::string(kPageTooSmall));

  const BodyPage page = body_page(body, *offset, *width);
  if (page.split_start) return make_error(std::string(kOffsetSplitsChar));
  std::string_view name = last_path_name(*path);
  if (name.empty()) name = "Untitled.md";
  return nlohmann::json{
      {"body", std::string(body.substr(page.begin_byte, page.end_byte - page.begin_byte))},
      {"bodyLength", page.length_units},
      {"bodyOffset", *offset},
      {"bytes", text->size()},
      {"contentTrust", kContentTrust},
      {"frontmatter", to_json(analyze_frontmatter(*text, name))},
      {"nextBodyOffset",
       page.end_unit < page.length_units ? nlohmann::json(page.end_unit) : nlohmann::json(nullptr)},
      {"path", *path},
      {"revision", revision},
  };
}

}  // namespace orvelle::mcp
