#pragma once
// One reading interface over two kinds of input: a file's JSON text, read token by token so a
// repeated key and the position of a fault can be reported, and a value that is already parsed
// (command arguments, list elements), where a repeated key has already kept its last value.
// Every record reader is written once against this interface.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "base/result.h"

namespace orvelle::records {

// What the next value is. Integers are split as the readers need them: a negative integer and a
// non-negative one; a number written with a fraction or an exponent is always Float.
enum class JsonKind { Null, Bool, NegativeInteger, Integer, Float, String, Array, Object };

// A scalar taken from a source.
struct JsonScalar {
  JsonKind kind = JsonKind::Null;
  bool boolean = false;
  int64_t negative = 0;         // NegativeInteger
  uint64_t unsigned_value = 0;  // Integer
  double floating = 0;          // Float
  std::string text;             // String
};

class Source {
 public:
  virtual ~Source() = default;

  // The kind of the next value, without taking it.
  [[nodiscard]] virtual Result<JsonKind> peek() = 0;
  // Takes the next value, which must be a scalar (peek said so).
  [[nodiscard]] virtual Result<JsonScalar> take_scalar() = 0;

  [[nodiscard]] virtual Status begin_array() = 0;
  // True when another element follows; the element is then the next value.
  [[nodiscard]] virtual Result<bool> next_element() = 0;
  // Closes the array; elements that nobody read make this fail.
  [[nodiscard]] virtual Status end_array() = 0;

  [[nodiscard]] virtual Status begin_object() = 0;
  // The next key, whose value is then the next value; none at the end of the object.
  [[nodiscard]] virtual Result<std::optional<std::string>> next_key() = 0;
  [[nodiscard]] virtual Status end_object() = 0;

  // Passes over the next value, whatever it holds (it must still be well-formed).
  [[nodiscard]] virtual Status skip() = 0;
  // The next value as a parsed tree; a key repeated inside it keeps its last value.
  [[nodiscard]] virtual Result<nlohmann::json> take_value() = 0;
  // The next value in tree form when the source already holds one (saves a copy for big arrays).
  virtual const nlohmann::json* peek_tree() const { return nullptr; }

  // An error at the current place: text sources add " at line L column C".
  virtual Error error(std::string message) const = 0;
};

}  // namespace orvelle::records
