#pragma once
// The one way records are read from JSON. `from_value<T>` reads an already-parsed value (command
// arguments, list elements); `from_text<T>` reads a file's text strictly: a known key given twice
// fails, faults carry " at line L column C", and only whitespace may follow the value.
//
// Each readable type has an overload `read(Source&, Tag<T>)` next to its declaration; the
// templates below find it by argument-dependent lookup.

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/result.h"
#include "records/json_source.h"
#include "records/json_text_source.h"
#include "records/json_value_source.h"

namespace orvelle::records {

// Binary command arguments: a JSON array of integers 0..255.
using Bytes = std::vector<uint8_t>;
// Lists of texts in command arguments and records.
using StringList = std::vector<std::string>;

template <class T>
using Tag = std::type_identity<T>;

// ---- Message wording shared by every reader ----

// "null", "boolean `true`", "integer `5`", "floating point `1.5`", "string" (never the text
// itself: settings and argument texts may hold credentials).
std::string describe_scalar(const JsonScalar& scalar);
// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string expected_names(std::span<const std::string_view> names);

// Takes the next value and fails with "invalid type: <what it is>, expected <expected>".
Error invalid_type(Source& src, std::string_view expected);
Error invalid_type(Source& src, const JsonScalar& found, std::string_view expected);
Error invalid_value(Source& src, const JsonScalar& found, std::string_view expected);
Error invalid_length(Source& src, size_t length, std::string_view expected);
Error missing_field(Source& src, std::string_view key);
Error duplicate_field(Source& src, std::string_view key);
Error unknown_field(Source& src, std::string_view key, std::span<const std::string_view> keys);
Error unknown_variant(Source& src, std::string_view variant,
                      std::span<const std::string_view> variants);

// ---- Primitive readers ----

[[nodiscard]] Result<std::string> read(Source& src, Tag<std::string>);
[[nodiscard]] Result<bool> read(Source& src, Tag<bool>);
[[nodiscard]] Result<uint8_t> read(Source& src, Tag<uint8_t>);
[[nodiscard]] Result<uint32_t> read(Source& src, Tag<uint32_t>);
[[nodiscard]] Result<uint64_t> read(Source& src, Tag<uint64_t>);
[[nodiscard]] Result<int32_t> read(Source& src, Tag<int32_t>);
// Any JSON number; integers are taken as the equal float.
[[nodiscard]] Result<double> read(Source& src, Tag<double>);
[[nodiscard]] Result<Bytes> read(Source& src, Tag<Bytes>);
// Any JSON value, kept as a tree.
[[nodiscard]] Result<nlohmann::json> read(Source& src, Tag<nlohmann::json>);

// Null reads as no value; anything else as a T.
template <class T>
[[nodiscard]] Result<std::optional<T>> read(Source& src, Tag<std::optional<T>>) {
  ORV_ASSIGN(JsonKind kind, src.peek());
  if (kind == JsonKind::Null) {
    ORV_TRY(src.take_scalar());
    return std::optional<T>{};
  }
  ORV_ASSIGN(T value, read(src, Tag<T>{}));
  return std::optional<T>(std::move(value));
}

// A JSON array whose every element reads as a T; the first element that fails fails the list.
template <class T>
[[nodiscard]] Result<std::vector<T>> read(Source& src, Tag<std::vector<T>>) {
  ORV_ASSIGN(JsonKind kind, src.peek());
  if (kind != JsonKind::Array) return invalid_type(src, "a sequence");
  ORV_TRY(src.begin_array());
  std::vector<T> items;
  while (true) {
    ORV_ASSIGN(bool more, src.next_element());
    if (!more) break;
    ORV_ASSIGN(T item, read(src, Tag<T>{}));
    items.push_back(std::move(item));
  }
  ORV_TRY(src.end_array());
  return items;
}

// A JSON object from text keys to T values (tag_styles.json, the manual orders); a key repeated
// inside it keeps its last value, and one value that fails fails the whole object.
template <class T>
[[nodiscard]] Result<std::map<std::string, T>> read(Source& src, Tag<std::map<std::string, T>>) {
  ORV_ASSIGN(JsonKind kind, src.peek());
  if (kind != JsonKind::Object) return invalid_type(src, "a map");
  ORV_TRY(src.begin_object());
  std::map<std::string, T> entries;
  while (true) {
    ORV_ASSIGN(std::optional<std::string> key, src.next_key());
    if (!key) break;
    ORV_ASSIGN(T value, read(src, Tag<T>{}));
    entries.insert_or_assign(std::move(*key), std::move(value));
  }
  ORV_TRY(src.end_object());
  return entries;
}

// Reads the next value into `out` by its type's reader.
template <class T>
[[nodiscard]] Status read_into(Source& src, T& out) {
  ORV_ASSIGN(out, read(src, Tag<T>{}));
  return {};
}

// ---- Record shapes ----

enum class UnknownKeys { Skip, Refuse };

// How a record looks in JSON: its name for messages ("struct VaultState"), its keys in field
// order, what an unknown key does, and how many values its array form needs and allows. Keys
// past `max_elements` exist in the object form only.
struct StructShape {
  std::string_view name;
  std::span<const std::string_view> keys;
  UnknownKeys unknown = UnknownKeys::Skip;
  size_t min_elements = 0;
  size_t max_elements = 0;
};

// Position of `key` in `keys`, or keys.size().
size_t find_key(std::span<const std::string_view> keys, std::string_view key);
// "struct X with N elements".
std::string length_expectation(const StructShape& shape);

// Reads a record in its object form (keys in any order) or its array form (values in field
// order). `read_field(i)` reads the value of field i; `missing(i)` runs for each field that was
// not given and fails for a required one.
template <class ReadField, class Missing>
[[nodiscard]] Status read_struct(Source& src, const StructShape& shape, ReadField&& read_field,
                                 Missing&& missing) {
  ORV_ASSIGN(JsonKind kind, src.peek());
  const size_t count = shape.keys.size();
  if (kind == JsonKind::Object) {
    ORV_TRY(src.begin_object());
    std::vector<bool> seen(count, false);
    while (true) {
      ORV_ASSIGN(std::optional<std::string> key, src.next_key());
      if (!key) break;
      size_t index = find_key(shape.keys, *key);
      if (index == count) {
        if (shape.unknown == UnknownKeys::Refuse) return unknown_field(src, *key, shape.keys);
        ORV_TRY(src.skip());
        continue;
      }
      if (seen[index]) return duplicate_field(src, shape.keys[index]);
      seen[index] = true;
      ORV_TRY(Status(read_field(index)));
    }
    ORV_TRY(src.end_object());
    for (size_t i = 0; i < count; ++i) {
      if (!seen[i]) ORV_TRY(Status(missing(i)));
    }
    return {};
  }
  if (kind == JsonKind::Array) {
    ORV_TRY(src.begin_array());
    size_t given = 0;
    while (given < shape.max_elements) {
      ORV_ASSIGN(bool more, src.next_element());
      if (!more) break;
      ORV_TRY(Status(read_field(given)));
      ++given;
    }
    if (given < shape.min_elements) return invalid_length(src, given, length_expectation(shape));
    ORV_TRY(src.end_array());
    for (size_t i = given; i < count; ++i) ORV_TRY(Status(missing(i)));
    return {};
  }
  return invalid_type(src, shape.name);
}

// Reads one choice of a plain enumeration: its name as a string, or an object with exactly that
// one key and the value null. Returns the name; `expected` names the enumeration in type errors.
[[nodiscard]] Result<std::string> read_variant_name(Source& src, std::string_view expected);
// The same, matched against `variants`: an unknown name fails with the accepted names listed.
[[nodiscard]] Result<size_t> read_variant_index(Source& src, std::string_view expected,
                                                std::span<const std::string_view> variants);

// The value as a list of parsed values, for the lenient lists of the settings: anything but an
// array (also an object) is passed over and gives an empty list. Broken JSON still fails.
[[nodiscard]] Result<std::vector<nlohmann::json>> read_value_list_lenient(Source& src);

// ---- Entry points ----

template <class T>
[[nodiscard]] Result<T> from_value(const nlohmann::json& value) {
  ValueSource src(value);
  return read(src, Tag<T>{});
}

template <class T>
[[nodiscard]] Result<T> from_text(std::string_view text) {
  TextSource src(text);
  ORV_ASSIGN(T value, read(src, Tag<T>{}));
  ORV_TRY(src.finish());
  return value;
}

// Reads the next value as a T from its parsed tree; a value that does not read gives none. The
// lenient settings keys use it so that a bad value never fails the whole read.
template <class T>
[[nodiscard]] Result<std::optional<T>> read_lenient(Source& src) {
  ORV_ASSIGN(nlohmann::json tree, src.take_value());
  Result<T> value = from_value<T>(tree);
  if (!value.ok()) return std::optional<T>{};
  return std::optional<T>(std::move(value).value());
}

// Parses JSON text into a tree (a repeated key keeps its last value), with positions in the
// messages and nothing but whitespace after the value.
[[nodiscard]] Result<nlohmann::json> parse_json_text(std::string_view text);

}  // namespace orvelle::records
