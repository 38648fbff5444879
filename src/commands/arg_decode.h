#pragma once
// Reads one command argument by its key with the shell's argument rules: a missing or null key
// is "no value", and every failure is worded "invalid args `key` for command `name`: reason".

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "base/result.h"
#include "records/json_read.h"

namespace orvelle::commands {

inline Error invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  return make_error(fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason));
}

inline const nlohmann::json* find_arg(const nlohmann::json& payload, std::string_view key) {
  if (!payload.is_object()) return nullptr;
  auto it = payload.find(key);
  if (it == payload.end() || it->is_null()) return nullptr;
  return &*it;
}

template <class T>
Result<T> decode_required(const nlohmann::json& payload, std::string_view key,
                          std::string_view command) {
  const nlohmann::json* value = find_arg(payload, key);
  if (value == nullptr) {
    return invalid_args(key, command,
                        fmt::format("command {} missing required key {}", command, key));
  }
  Result<T> decoded = records::from_value<T>(*value);
  if (!decoded.ok()) return invalid_args(key, command, decoded.error());
  return decoded;
}

template <class T>
Result<std::optional<T>> decode_optional(const nlohmann::json& payload, std::string_view key,
                                         std::string_view command) {
  const nlohmann::json* value = find_arg(payload, key);
  if (value == nullptr) return std::optional<T>{};
  Result<T> decoded = records::from_value<T>(*value);
  if (!decoded.ok()) return invalid_args(key, command, decoded.error());
  return std::optional<T>(std::move(decoded).value());
}

}  // namespace orvelle::commands
