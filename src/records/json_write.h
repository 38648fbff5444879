#pragma once
// The one way records are written as JSON. Each record has `to_json(const T&)` giving its keys
// in declared order; `to_compact` is the form of command results and event payloads, and
// `to_pretty` the two-space layout of the files. Doubles print in their shortest round-trip form
// with ".0" on whole values, and a non-finite number prints as null.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvelle::records {

using OrderedJson = nlohmann::ordered_json;

// Texts that are not valid UTF-8 (paths read from disk) are written with U+FFFD in place of the
// bad bytes rather than making the write fail.
std::string dump_compact(const OrderedJson& value);
std::string dump_pretty(const OrderedJson& value);
std::string dump_compact(const nlohmann::json& value);
std::string dump_pretty(const nlohmann::json& value);

// A 32-bit score in the shortest decimal form that reads back to the same float; null when it
// is infinite or not a number.
OrderedJson float32_json(float value);

// The same value as a generic tree, whose objects print their keys in ascending byte order
// (the exported theme file, the backup entry inside "backup-done").
nlohmann::json to_sorted_json(const OrderedJson& value);

inline OrderedJson to_json(const std::string& text) {
  return text;
}

// Appends `text` as a JSON string with the same escapes as the tree writer. Records that come in
// long lists (note rows, titles) write themselves straight into one string with it.
void append_json_string(std::string& out, std::string_view text);
// The number of bytes append_json_string appends for `text`, without writing them.
size_t json_string_size(std::string_view text);
void append_json_uint(std::string& out, uint64_t value);

// "[" + the `count` items joined by "," + "]", where `write(i, out)` appends item i. Long lists
// are written in blocks on the worker pool and joined once, so the answer costs its length in
// copies, not its number of rows in reallocations.
std::string write_json_list(size_t count, const std::function<void(size_t, std::string&)>& write);

// True for records that have a direct compact writer `write_compact(std::string&, const T&)`.
template <class T>
concept DirectlyWritable = requires(std::string& out, const T& value) {
  write_compact(out, value);
};

template <class T>
OrderedJson optional_json(const std::optional<T>& value) {
  if (!value) return nullptr;
  return *value;
}

template <class T>
OrderedJson list_json(const std::vector<T>& items) {
  OrderedJson list = OrderedJson::array();
  for (const T& item : items) list.push_back(to_json(item));
  return list;
}

// An object from text keys to records, keys in ascending byte order.
template <class T>
OrderedJson to_json(const std::map<std::string, T>& entries) {
  OrderedJson object = OrderedJson::object();
  for (const auto& [key, value] : entries) object[key] = to_json(value);
  return object;
}

template <class T>
std::string to_compact(const T& value) {
  if constexpr (DirectlyWritable<T>) {
    std::string out;
    write_compact(out, value);
    return out;
  } else {
    return dump_compact(to_json(value));
  }
}

// A list reply, written item by item so a long note list never becomes one big tree.
template <class T>
std::string to_compact(const std::vector<T>& items) {
  if constexpr (DirectlyWritable<T>) {
    return write_json_list(items.size(),
                           [&items](size_t i, std::string& out) { write_compact(out, items[i]); });
  } else {
    return write_json_list(items.size(), [&items](size_t i, std::string& out) {
      out += dump_compact(to_json(items[i]));
    });
  }
}

template <class T>
std::string to_pretty(const T& value) {
  return dump_pretty(to_json(value));
}

template <class T>
std::string to_pretty(const std::vector<T>& items) {
  return dump_pretty(list_json(items));
}

}  // namespace orvelle::records
