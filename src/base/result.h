#pragma once
// Every fallible operation answers a value or one error text: command results cross to the
// interface as JSON or as a single string, so the error carries exactly that string.

#include <cassert>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace orvelle {

struct Error {
  std::string message;
};

inline Error make_error(std::string message) { return Error{std::move(message)}; }

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : data_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : data_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return data_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    assert(ok());
    return std::get<0>(data_);
  }
  const T& value() const& {
    assert(ok());
    return std::get<0>(data_);
  }
  T&& value() && {
    assert(ok());
    return std::get<0>(std::move(data_));
  }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const std::string& error() const {
    assert(!ok());
    return std::get<1>(data_).message;
  }
  Error take_error() {
    assert(!ok());
    return std::get<1>(std::move(data_));
  }

 private:
  std::variant<T, Error> data_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)) {}

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  const std::string& error() const {
    assert(!ok());
    return error_->message;
  }
  Error take_error() {
    assert(!ok());
    return std::move(*error_);
  }

 private:
  std::optional<Error> error_;
};

using Status = Result<void>;

}  // namespace orvelle

// ORV_TRY(expr): return the error of a failed Result from the enclosing function.
#define ORV_TRY(expr)                                          \
  do {                                                         \
    auto&& orv_try_result_ = (expr);                           \
    if (!orv_try_result_.ok()) return orv_try_result_.take_error(); \
  } while (0)

// ORV_ASSIGN(lhs, expr): bind the value of a successful Result, or return its error.
#define ORV_CONCAT_INNER_(a, b) a##b
#define ORV_CONCAT_(a, b) ORV_CONCAT_INNER_(a, b)
#define ORV_ASSIGN(lhs, expr) ORV_ASSIGN_IMPL_(ORV_CONCAT_(orv_assign_, __LINE__), lhs, expr)
#define ORV_ASSIGN_IMPL_(tmp, lhs, expr)           \
  auto tmp = (expr);                               \
  if (!tmp.ok()) return tmp.take_error();          \
  lhs = std::move(tmp).value()
