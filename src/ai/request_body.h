#pragma once
// The JSON bodies sent to AI providers: the OpenAI chat-completions dialect and the Anthropic
// messages dialect, for a streamed action and for the short connection test.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvelle::ai {

struct AiImagePayload {
  std::string data;        // standard Base64
  std::string media_type;  // "image/png" or "image/jpeg"
};

// Newer OpenAI models take `max_completion_tokens` and refuse a temperature.
bool uses_completion_token_limit(std::string_view model);

// Plain json: the keys are written sorted.
nlohmann::json build_chat_body(std::string_view model, const std::optional<std::string>& system,
                               std::string_view user, bool stream, unsigned limit);

// `dialect` "anthropic" selects the Anthropic content form, anything else OpenAI's.
nlohmann::json build_user_content(std::string_view dialect, std::string_view user_message,
                                  const std::vector<AiImagePayload>& images);

nlohmann::json openai_action_body(std::string_view model, std::string_view system_prompt,
                                  std::string_view user_message,
                                  const std::vector<AiImagePayload>& images);
nlohmann::json openai_test_body(std::string_view model);
nlohmann::json anthropic_action_body(std::string_view model, std::string_view system_prompt,
                                     std::string_view user_message,
                                     const std::vector<AiImagePayload>& images);
nlohmann::json anthropic_test_body(std::string_view model);

}  // namespace orvelle::ai
