#include "records/json_write.h"

#include <charconv>
#include <cmath>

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

nlohmann::json to_sorted_json(const OrderedJson& value) {
  return nlohmann::json(value);
}

}  // namespace orvelle::records
