/*
 * Turns JSON trees, strings, numbers and long lists into JSON text, either by dumping a tree or by
 * appending straight to a string. write_json_list calls back for each item and, for long lists,
 * fills separate pieces in parallel before copying them into one result. append_json_string and
 * json_string_size follow the same escape rules, so a change to one needs the same change in the
 * other.
 */
#include "records/json_write.h"

#include <tbb/parallel_for.h>

#include <charconv>
#include <cmath>
#include <cstring>

#include "base/json_text.h"
#include "base/utf8.h"

namespace orvelle::records {

std::string dump_compact(const OrderedJson& value) {
  return base::json_text(value);
}

std::string dump_pretty(const OrderedJson& value) {
  return base::json_text(value, 2);
}

std::string dump_compact(const nlohmann::json& value) {
  return base::json_text(value);
}

std::string dump_pretty(const nlohmann::json& value) {
  return base::json_text(value, 2);
}

OrderedJson float32_json(float value) {
  if (!std::isfinite(value)) return nullptr;
  // The shortest digits of the float, read back as the double nearest to them, print as those
  // same digits.
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  // Widening 0.1f directly would print 0.10000000149011612, while its shortest digits "0.1" read
  // back as the double 0.1. The plain cast remains only as the result when to_chars fails.
  double widened = static_cast<double>(value);
  if (ec == std::errc()) std::from_chars(buffer, end, widened);
  return widened;
}

void append_json_string(std::string& out, std::string_view text) {
  if (!base::is_valid_utf8(text)) {
    // Rare (names read from disk); the tree writer decides how bad bytes are replaced.
    out += dump_compact(OrderedJson(std::string(text)));
    return;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  // Start of the stretch not yet copied; plain bytes are appended in whole runs, not one by one.
  size_t run = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // Unsigned, because bytes of multi-byte characters are 0x80 and up and would compare as below
    // 0x20 in a signed char.
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
        break;
    }
  }
  out.append(text.substr(run));
  out += '"';
}

size_t json_string_size(std::string_view text) {
  if (!base::is_valid_utf8(text)) {
    std::string written;
    append_json_string(written, text);
    return written.size();
  }
  size_t size = text.size() + 2;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != '"' && byte != '\\') continue;
    const bool short_escape = byte == '"' || byte == '\\' || byte == '\b' || byte == '\f' ||
                              byte == '\n' || byte == '\r' || byte == '\t';
    size += short_escape ? 1 : 5;
  }
  return size;
}

void append_json_uint(std::string& out, uint64_t value) {
  char buffer[24];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, end);
}

std::string write_json_list(size_t count, const std::function<void(size_t, std::string&)>& write) {
  // Below this a list is written in place: blocks would cost more than they save.
  constexpr size_t kBlockItems = 256;
  std::string out = "[";
  if (count <= kBlockItems) {
    for (size_t i = 0; i < count; ++i) {
      if (i > 0) out += ',';
      write(i, out);
    }
    out += ']';
    return out;
  }
  const size_t blocks = (count + kBlockItems - 1) / kBlockItems;
  std::vector<std::string> pieces(blocks);
  // The callback runs on several threads at once here, so it must cope with concurrent calls for
  // different items.
  tbb::parallel_for(size_t{0}, blocks, [&](size_t b) {
    std::string& piece = pieces[b];
    const size_t end = std::min(count, (b + 1) * kBlockItems);
    for (size_t i = b * kBlockItems; i < end; ++i) {
      // Tests the index in the whole list, so each later block starts with its own comma and the
      // pieces join without separators.
      if (i > 0) piece += ',';
      write(i, piece);
    }
  });
  std::vector<size_t> offsets(blocks + 1);
  // Offset 1 leaves room for the opening bracket. Pieces of 10 and 20 bytes start at 1 and 11 and
  // end at 31, and the resize to 32 adds the closing bracket.
  offsets[0] = 1;
  for (size_t b = 0; b < blocks; ++b) offsets[b + 1] = offsets[b] + pieces[b].size();
  out.resize(offsets[blocks] + 1);
  tbb::parallel_for(size_t{0}, blocks, [&](size_t b) {
    std::memcpy(out.data() + offsets[b], pieces[b].data(), pieces[b].size());
    std::string().swap(pieces[b]);
  });
  out.back() = ']';
  return out;
}

nlohmann::json to_sorted_json(const OrderedJson& value) {
  return nlohmann::json(value);
}

}  // namespace orvelle::records
