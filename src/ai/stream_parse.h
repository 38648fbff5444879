#pragma once
// Cuts a provider's server-sent event stream into blocks and reads them in the provider's
// dialect. Anything that is not plain replacement text ending in a normal finish is an error, so
// the editor never applies half an answer.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace orvelle::ai {

inline constexpr size_t kMaxStreamBuffer = 8 * 1024 * 1024;
inline constexpr size_t kMaxStreamEvent = 4 * 1024 * 1024;

inline constexpr std::string_view kInvalidStream =
    "AI returned an invalid streaming response. The result cannot be applied.";
inline constexpr std::string_view kEndedEarly =
    "AI stream ended before successful completion. The result cannot be applied.";

struct AiStreamState {
  bool anthropic = false;
  bool finish_seen = false;
  bool complete = false;
  bool text_seen = false;
};

// Holds received bytes not yet cut into blocks.
class SseSplitter {
 public:
  // The complete blocks of `bytes` with what came before; the incomplete rest stays buffered.
  Result<std::vector<std::string>> push(std::string_view bytes);
  size_t buffered() const { return buffer_.size(); }

 private:
  std::string buffer_;
};

std::vector<std::string> sse_data_values(std::string_view block);

// Nothing, a text delta (possibly empty) or an error text.
Result<std::optional<std::string>> parse_stream_event(AiStreamState& state, std::string_view block);

// The `ai-stream` payload, keys in their fixed order.
std::string stream_event_json(std::string_view request_id, std::string_view event_type,
                              const std::optional<std::string>& text,
                              const std::optional<std::string>& error);

}  // namespace orvelle::ai
