/*
 * Hands out a parsed JSON tree piece by piece, using one pending pointer and a stack of open
 * containers. The constructor makes the root pending, next_element and next_key make a child
 * pending, and the begin, take and skip calls consume it, even when they then fail. Both pointer
 * and frames refer into the caller's tree. next_element, next_key and the end calls use the top
 * frame without checking for one, so a successful begin call must come first.
 */
#include "records/json_value_source.h"

#include <fmt/format.h>

namespace orvelle::records {

namespace {

JsonKind kind_of(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
      return JsonKind::Null;
    case nlohmann::json::value_t::boolean:
      return JsonKind::Bool;
    case nlohmann::json::value_t::number_integer:
      // A signed number that is not negative counts as Integer, so 5 has the same kind whether it
      // is stored signed or unsigned.
      return v.get<int64_t>() < 0 ? JsonKind::NegativeInteger : JsonKind::Integer;
    case nlohmann::json::value_t::number_unsigned:
      return JsonKind::Integer;
    case nlohmann::json::value_t::number_float:
      return JsonKind::Float;
    case nlohmann::json::value_t::string:
      return JsonKind::String;
    case nlohmann::json::value_t::array:
    case nlohmann::json::value_t::binary:
      return JsonKind::Array;
    case nlohmann::json::value_t::object:
      return JsonKind::Object;
  }
  return JsonKind::Null;
}

}  // namespace

const nlohmann::json* ValueSource::take_pending() {
  const nlohmann::json* value = pending_;
  pending_ = nullptr;
  return value;
}

Result<JsonKind> ValueSource::peek() {
  if (pending_ == nullptr) return error("no value to read");
  return kind_of(*pending_);
}

Result<JsonScalar> ValueSource::take_scalar() {
  const nlohmann::json* v = take_pending();
  if (v == nullptr) return error("no value to read");
  JsonScalar s;
  s.kind = kind_of(*v);
  switch (s.kind) {
    case JsonKind::Bool:
      s.boolean = v->get<bool>();
      break;
    case JsonKind::NegativeInteger:
      s.negative = v->get<int64_t>();
      break;
    case JsonKind::Integer:
      // kind_of has already sorted out the negatives, so casting a signed number here keeps its
      // value.
      s.unsigned_value =
          v->is_number_unsigned() ? v->get<uint64_t>() : static_cast<uint64_t>(v->get<int64_t>());
      break;
    case JsonKind::Float:
      s.floating = v->get<double>();
      break;
    case JsonKind::String:
      s.text = v->get_ref<const std::string&>();
      break;
    default:
      break;
  }
  return s;
}

Status ValueSource::begin_array() {
  const nlohmann::json* v = take_pending();
  if (v == nullptr || !v->is_array()) return error("expected an array");
  stack_.push_back(Frame{v, 0, {}});
  return {};
}

Result<bool> ValueSource::next_element() {
  Frame& top = stack_.back();
  if (top.index >= top.node->size()) return false;
  pending_ = &(*top.node)[top.index++];
  return true;
}

Status ValueSource::end_array() {
  Frame& top = stack_.back();
  size_t size = top.node->size();
  // With three elements and two read, index 2 is below 3, so the error names length 3 and the
  // frame stays on the stack.
  if (top.index < size) {
    return error(fmt::format("invalid length {}, expected fewer elements in array", size));
  }
  stack_.pop_back();
  return {};
}

Status ValueSource::begin_object() {
  const nlohmann::json* v = take_pending();
  if (v == nullptr || !v->is_object()) return error("expected an object");
  stack_.push_back(Frame{v, 0, v->cbegin()});
  return {};
}

Result<std::optional<std::string>> ValueSource::next_key() {
  Frame& top = stack_.back();
  if (top.member == top.node->cend()) return std::optional<std::string>{};
  // The key and the value's address are taken before the iterator moves on. The address points
  // into the tree itself, so it stays good after the step.
  std::string key = top.member.key();
  pending_ = &top.member.value();
  ++top.member;
  return std::optional<std::string>(std::move(key));
}

Status ValueSource::end_object() {
  stack_.pop_back();
  return {};
}

Status ValueSource::skip() {
  if (take_pending() == nullptr) return error("no value to read");
  return {};
}

Result<nlohmann::json> ValueSource::take_value() {
  const nlohmann::json* v = take_pending();
  if (v == nullptr) return error("no value to read");
  return *v;
}

}  // namespace orvelle::records
