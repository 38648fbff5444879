/*
 * Turns the next value of a Source into a typed C++ value and words the error when it does not
 * fit. The scalar readers share one order: peek at the kind, which leaves the value in place,
 * refuse a wrong kind through invalid_type, then take the scalar and check its range through
 * invalid_value. Other readers take whole values as JSON trees and leave the judgement to their
 * callers. The Source is shared state that moves forward as values are taken, so a reader that
 * succeeds has to consume its value completely.
 */
#include "records/json_read.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>

namespace orvelle::records {

namespace {

std::string format_float(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  std::string text = fmt::format("{}", value);
  // Keeps a whole float from looking like an integer in a message: "3" becomes "3.0", while "0.5"
  // and "1e+30" already show what they are.
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

// A wrong kind and a wrong size give different errors. For `uint8_t`, 1.5 is an invalid type,
// while -1 and 256 are invalid values and 255 passes.
template <class Int>
Result<Int> read_unsigned(Source& src, std::string_view name) {
  ORV_ASSIGN(JsonKind kind, src.peek());
  if (kind != JsonKind::Integer && kind != JsonKind::NegativeInteger) {
    return invalid_type(src, name);
  }
  ORV_ASSIGN(JsonScalar s, src.take_scalar());
  // The sign is tested first because a negative number is held in `negative`, not in
  // `unsigned_value`.
  if (s.kind == JsonKind::NegativeInteger || s.unsigned_value > std::numeric_limits<Int>::max()) {
    return invalid_value(src, s, name);
  }
  return static_cast<Int>(s.unsigned_value);
}

}  // namespace

std::string describe_scalar(const JsonScalar& s) {
  switch (s.kind) {
    case JsonKind::Null:
      return "null";
    case JsonKind::Bool:
      return s.boolean ? "boolean `true`" : "boolean `false`";
    case JsonKind::NegativeInteger:
      return fmt::format("integer `{}`", s.negative);
    case JsonKind::Integer:
      return fmt::format("integer `{}`", s.unsigned_value);
    case JsonKind::Float:
      return fmt::format("floating point `{}`", format_float(s.floating));
    case JsonKind::String:
      // A string is named by its kind alone, so its text does not appear in the message.
      return "string";
    case JsonKind::Array:
      return "sequence";
    case JsonKind::Object:
      return "map";
  }
  return "value";
}

// One name gives "`a`", two give "`a` or `b`", and three give "one of `a`, `b`, `c`".
std::string expected_names(std::span<const std::string_view> names) {
  if (names.empty()) return "nothing";
  if (names.size() == 1) return fmt::format("`{}`", names[0]);
  if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  std::string out = "one of ";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += fmt::format("`{}`", names[i]);
  }
  return out;
}

Error invalid_type(Source& src, std::string_view expected) {
  Result<JsonKind> kind = src.peek();
  // When the source itself fails, its own error is returned, so broken JSON is not reported as a
  // type mismatch.
  if (!kind.ok()) return kind.take_error();
  if (*kind == JsonKind::Array || *kind == JsonKind::Object) {
    // A container is not taken as a scalar. An otherwise empty scalar carries its kind, which is
    // all that describe_scalar needs to say "sequence" or "map".
    JsonScalar container;
    container.kind = *kind;
    return invalid_type(src, container, expected);
  }
  // The scalar is taken and not just peeked at, because the message quotes its value, as in
  // "integer `5`".
  Result<JsonScalar> scalar = src.take_scalar();
  if (!scalar.ok()) return scalar.take_error();
  return invalid_type(src, *scalar, expected);
}

Error invalid_type(Source& src, const JsonScalar& found, std::string_view expected) {
  return src.error(fmt::format("invalid type: {}, expected {}", describe_scalar(found), expected));
}

Error invalid_value(Source& src, const JsonScalar& found, std::string_view expected) {
  return src.error(fmt::format("invalid value: {}, expected {}", describe_scalar(found), expected));
}

Error invalid_length(Source& src, size_t length, std::string_view expected) {
  return src.error(fmt::format("invalid length {}, expected {}", length, expected));
}

Error missing_field(Source& src, std::string_view key) {
  return src.error(fmt::format("missing field `{}`", key));
}

Error duplicate_field(Source& src, std::string_view key) {
  return src.error(fmt::format("duplicate field `{}`", key));
}

Error unknown_field(Source& src, std::string_view key, std::span<const std::string_view> keys) {
  if (keys.empty()) return src.error(fmt::format("unknown field `{}`, there are no fields", key));
  return src.error(fmt::format("unknown field `{}`, expected {}", key, expected_names(keys)));
}

Error unknown_variant(Source& src, std::string_view variant,
                      std::span<const std::string_view> variants) {
  return src.error(
      fmt::format("unknown variant `{}`, expected {}", variant, expected_names(variants)));
}

Result<std::string> read(Source& src, Tag<std::string>) {
  ORV_ASSIGN(JsonKind kind, src.peek());
  if (kind != JsonKind::String) return invalid_type(src, "a string");
  ORV_ASSIGN(JsonScalar s, src.take_scalar());
  // The text is a member of a local, so without the move it would be copied.
  return std::move(s.text);
}

Result<bool> read(Source& src, Tag<bool>) {
  ORV_ASSIGN(JsonKind kind, src.peek());
  if (kind != JsonKind::Bool) return invalid_type(src, "a boolean");
  ORV_ASSIGN(JsonScalar s, src.take_scalar());
  return s.boolean;
}

Result<uint8_t> read(Source& src, Tag<uint8_t>) {
  return read_unsigned<uint8_t>(src, "u8");
}

Result<uint32_t> read(Source& src, Tag<uint32_t>) {
  return read_unsigned<uint32_t>(src, "u32");
}

Result<uint64_t> read(Source& src, Tag<uint64_t>) {
  return read_unsigned<uint64_t>(src, "u64");
}

Result<int32_t> read(Source& src, Tag<int32_t>) {
  ORV_ASSIGN(JsonKind kind, src.peek());
  if (kind != JsonKind::Integer && kind != JsonKind::NegativeInteger) {
    return invalid_type(src, "i32");
  }
  ORV_ASSIGN(JsonScalar s, src.take_scalar());
  // The two integer kinds keep their number in different fields, so each has its own limit check:
  // 2147483647 and -2147483648 pass, 2147483648 and -2147483649 do not.
  if (s.kind == JsonKind::Integer) {
    if (s.unsigned_value > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
      return invalid_value(src, s, "i32");
    }
    return static_cast<int32_t>(s.unsigned_value);
  }
  if (s.negative < std::numeric_limits<int32_t>::min()) return invalid_value(src, s, "i32");
  return static_cast<int32_t>(s.negative);
}

Result<double> read(Source& src, Tag<double>) {
  ORV_ASSIGN(JsonKind kind, src.peek());
  if (kind != JsonKind::Integer && kind != JsonKind::NegativeInteger && kind != JsonKind::Float) {
    return invalid_type(src, "f64");
  }
  ORV_ASSIGN(JsonScalar s, src.take_scalar());
  // Integers are accepted for a double, but beyond 2^53 they may be rounded: 9007199254740993
  // becomes 9007199254740992.
  if (s.kind == JsonKind::Integer) return static_cast<double>(s.unsigned_value);
  if (s.kind == JsonKind::NegativeInteger) return static_cast<double>(s.negative);
  return s.floating;
}

Result<Bytes> read(Source& src, Tag<Bytes>) {
  // Images arrive as long arrays: take them straight from the tree when there is one, and fall
  // back to the element-by-element reading only to word an error.
  if (const nlohmann::json* tree = src.peek_tree(); tree != nullptr && tree->is_array()) {
    Bytes bytes;
    bytes.reserve(tree->size());
    // Turns false at the first element that is not a whole number from 0 to 255, such as 256, -1,
    // 1.5 or a string. The bytes gathered so far are then dropped.
    bool clean = true;
    for (const nlohmann::json& element : *tree) {
      if (element.is_number_unsigned()) {
        uint64_t v = element.get<uint64_t>();
        if (v > 255) {
          clean = false;
          break;
        }
        bytes.push_back(static_cast<uint8_t>(v));
      } else if (element.is_number_integer()) {
        // A number stored as signed can still be positive, so both ends of the range are checked.
        int64_t v = element.get<int64_t>();
        if (v < 0 || v > 255) {
          clean = false;
          break;
        }
        bytes.push_back(static_cast<uint8_t>(v));
      } else {
        clean = false;
        break;
      }
    }
    if (clean) {
      // The tree was only peeked at, so the array has to be stepped over here, or the next read
      // would meet it again.
      ORV_TRY(src.skip());
      return bytes;
    }
  }
  // Reached when there is no array tree or an element did not fit. Nothing has been consumed yet,
  // so this reading starts at the first element.
  return read<uint8_t>(src, Tag<std::vector<uint8_t>>{});
}

Result<nlohmann::json> read(Source& src, Tag<nlohmann::json>) {
  return src.take_value();
}

// Returns the size of the list when no key matches. Callers have to compare with that before using
// the result as an index.
size_t find_key(std::span<const std::string_view> keys, std::string_view key) {
  for (size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] == key) return i;
  }
  return keys.size();
}

// Quotes the largest accepted length, as in "struct VaultRef with 2 elements".
std::string length_expectation(const StructShape& shape) {
  return fmt::format("{} with {} elements", shape.name, shape.max_elements);
}

// Accepts a variant as plain text, `"all"`, or as an object with that one key and a null value,
// `{"all": null}`. An empty object, a value other than null and a second key are each an error.
Result<std::string> read_variant_name(Source& src, std::string_view expected) {
  ORV_ASSIGN(JsonKind kind, src.peek());
  if (kind == JsonKind::String) {
    ORV_ASSIGN(JsonScalar s, src.take_scalar());
    return std::move(s.text);
  }
  if (kind != JsonKind::Object) return invalid_type(src, expected);
  ORV_TRY(src.begin_object());
  ORV_ASSIGN(std::optional<std::string> name, src.next_key());
  if (!name) return src.error("invalid value: empty map, expected map with a single key");
  ORV_ASSIGN(JsonKind value_kind, src.peek());
  if (value_kind != JsonKind::Null) return invalid_type(src, "unit variant");
  // The null has to be consumed before next_key can look for a further key.
  ORV_TRY(src.take_scalar());
  ORV_ASSIGN(std::optional<std::string> extra, src.next_key());
  if (extra) return src.error("invalid value: map, expected map with a single key");
  ORV_TRY(src.end_object());
  return std::move(*name);
}

Result<size_t> read_variant_index(Source& src, std::string_view expected,
                                  std::span<const std::string_view> variants) {
  ORV_ASSIGN(std::string name, read_variant_name(src, expected));
  size_t index = find_key(variants, name);
  if (index == variants.size()) return unknown_variant(src, name, variants);
  // The result is a position in `variants`, so the order of the caller's list gives it its
  // meaning.
  return index;
}

// Elements are collected whatever their kind, so `[1, {"a": 2}]` gives two values, and the caller
// sorts out the bad ones. Only a failure of the source itself ends the read.
Result<std::vector<nlohmann::json>> read_value_list_lenient(Source& src) {
  std::vector<nlohmann::json> values;
  ORV_ASSIGN(JsonKind kind, src.peek());
  if (kind != JsonKind::Array) {
    // The unwanted value still has to be passed over so that the source stands at what follows.
    ORV_TRY(src.skip());
    return values;
  }
  ORV_TRY(src.begin_array());
  while (true) {
    ORV_ASSIGN(bool more, src.next_element());
    if (!more) break;
    ORV_ASSIGN(nlohmann::json value, src.take_value());
    values.push_back(std::move(value));
  }
  ORV_TRY(src.end_array());
  return values;
}

Result<nlohmann::json> parse_json_text(std::string_view text) {
  TextSource src(text);
  ORV_ASSIGN(nlohmann::json value, src.take_value());
  // A value that parsed is not enough: if finish fails on the rest of the text, its error is
  // returned and the value is dropped.
  ORV_TRY(src.finish());
  return value;
}

}  // namespace orvelle::records
