#pragma once
// Reads an already-parsed JSON value through the same interface as JSON text. A parsed object
// cannot hold a key twice, so a key repeated in the original text has kept its last value.

#include <vector>

#include "records/json_source.h"

namespace orvelle::records {

class ValueSource final : public Source {
 public:
  // `root` must outlive the source.
  explicit ValueSource(const nlohmann::json& root) : pending_(&root) {}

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
  const nlohmann::json* peek_tree() const override { return pending_; }
  Error error(std::string message) const override { return make_error(std::move(message)); }

 private:
  struct Frame {
    const nlohmann::json* node;
    size_t index = 0;
    nlohmann::json::const_iterator member;
  };

  const nlohmann::json* take_pending();

  const nlohmann::json* pending_;
  std::vector<Frame> stack_;
};

}  // namespace orvelle::records
