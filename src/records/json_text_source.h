#pragma once
// Reads JSON text (RFC 8259) token by token with line and column positions. Containers that the
// readers open count against a nesting limit; values that are only skipped do not.

#include <string_view>
#include <vector>

#include "records/json_source.h"

namespace orvelle::records {

class TextSource final : public Source {
 public:
  // Containers that may be open at one time while readers take them apart.
  static constexpr size_t kMaxDepth = 127;

  explicit TextSource(std::string_view text) : text_(text) {}

  Result<JsonKind> peek() override;
  Result<JsonScalar> take_scalar() override;
  Status begin_array() override;
  Result<bool> next_element() override;
  Status end_array() override;
  Status begin_object() override;
  Result<std::optional<std::string>> next_key() override;
  Status end_object() override;
  Status skip() override;
  Result<nlohmann::json> take_value() override;
  Error error(std::string message) const override;

  // After the value: only whitespace may follow ("trailing characters").
  [[nodiscard]] Status finish();

 private:
  enum class Tree { Build, Skip };

  bool at_end() const { return pos_ >= text_.size(); }
  char current() const { return text_[pos_]; }
  void skip_whitespace();
  // An error that points at the character under the cursor rather than the last one taken.
  Error error_here(std::string message) const;
  Error error_at(size_t offset, std::string message) const;
  Status enter_container();

  Status parse_string(std::string* out);
  Status parse_number(JsonScalar& out);
  Status parse_literal(std::string_view word);
  Result<JsonScalar> parse_scalar();
  Status parse_tree(nlohmann::json* out, Tree mode);

  std::string_view text_;
  size_t pos_ = 0;
  size_t depth_ = 0;
  // One flag per container opened through begin_array/begin_object: no element read yet.
  std::vector<bool> first_;
};

}  // namespace orvelle::records
