#pragma once
// Reading the note tools' arguments. Agents send JSON; an integer argument counts only when it
// was written as a plain non-negative integer, so 5.0, -1, 1e3 and null are all refused.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace orvelle::mcp {

// The member `name` of `args`, or nothing when `args` is no object or lacks it.
inline const nlohmann::json* tool_arg(const nlohmann::json& args, std::string_view name) {
  if (!args.is_object()) return nullptr;
  auto found = args.find(name);
  return found == args.end() ? nullptr : &*found;
}

inline std::string invalid_arg(std::string_view name) {
  return "Invalid " + std::string(name) + ".";
}

inline std::string not_a_string(std::string_view name) {
  return std::string(name) + " must be a string.";
}

// The integer argument `name` within [0, max], `fallback` when absent, else "Invalid {name}.".
inline Result<uint64_t> integer_arg(const nlohmann::json& args, std::string_view name, uint64_t max,
                                    uint64_t fallback) {
  const nlohmann::json* value = tool_arg(args, name);
  if (value == nullptr) return fallback;
  // nlohmann keeps a signed, fractional or exponent form out of the unsigned kind.
  if (!value->is_number_unsigned()) return make_error(invalid_arg(name));
  const uint64_t number = value->get<uint64_t>();
  if (number > max) return make_error(invalid_arg(name));
  return number;
}

// The string argument `name`, or nothing when it is absent or of another type.
inline std::optional<std::string> string_arg(const nlohmann::json& args, std::string_view name) {
  const nlohmann::json* value = tool_arg(args, name);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

}  // namespace orvelle::mcp
