#include "records/json_write.h"

#include <charconv>
#include <cmath>

#include "base/utf8.h"

namespace orvelle::records {

namespace {
constexpr auto kReplace = nlohmann::json::error_handler_t::replace;
}

std::string dump_compact(const OrderedJson& value) {
  return value.dump(-1, ' ', false, kReplace);
}

std::string dump_pretty(const OrderedJson& value) {
  return value.dump(2, ' ', false, kReplace);
}

std::string dump_compact(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, kReplace);
}

std::string dump_pretty(const nlohmann::json& value) {
  return value.dump(2, ' ', false, kReplace);
}

OrderedJson float32_json(float value) {
  if (!std::isfinite(value)) return nullptr;
  // The shortest digits of the float, read back as the double nearest to them, print as those
  // same digits.
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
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
  size_t run = 0;
  for (size_t i = 0; i < text.size(); ++i) {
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

void append_json_uint(std::string& out, uint64_t value) {
  char buffer[24];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, end);
}

nlohmann::json to_sorted_json(const OrderedJson& value) {
  return nlohmann::json(value);
}

}  // namespace orvelle::records
