/*
 * Builds request bodies as JSON values for two dialects, with no I/O and no shared state. The
 * OpenAI bodies go through build_chat_body, which adapts the token limit and temperature to the
 * model name; the Anthropic ones are assembled directly. Both action bodies get their user content
 * from build_user_content, which adds images in the form each dialect expects.
 */
#include "ai/request_body.h"

#include <charconv>
#include <cstdint>

namespace orvelle::ai {

using nlohmann::json;

// Decides from the name alone. "ft:gpt-5-mini" loses its prefix, yields version "5" and gives
// true; "gpt-4.1" yields "4" and "gpt-4o" yields "4o", which is no number, so both give false.
// "o3-mini" is matched by the last line.
bool uses_completion_token_limit(std::string_view model) {
  std::string_view rest = model;
  if (rest.size() >= 3 && rest.starts_with("ft:")) rest.remove_prefix(3);
  if (rest.size() > 3 && rest.starts_with("gpt-")) {
    std::string_view version = rest.substr(4);
    version = version.substr(0, version.find_first_of("-."));
    std::string_view digits = version;
    // std::from_chars does not accept a leading plus sign, so it is removed first.
    if (digits.starts_with('+')) digits.remove_prefix(1);
    bool all_digits = !digits.empty();
    for (char c : digits) all_digits = all_digits && c >= '0' && c <= '9';
    uint32_t value = 0;
    if (all_digits) {
      auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
      // A number too large for 32 bits sets `ec` and so does not count as a new version.
      if (ec == std::errc() && end == digits.data() + digits.size() && value >= 5) return true;
    }
  }
  return rest.size() >= 2 && rest[0] == 'o' && rest[1] >= '0' && rest[1] <= '9';
}

json build_chat_body(std::string_view model, const std::optional<std::string>& system,
                     std::string_view user, bool stream, unsigned limit) {
  const bool completion_limit = uses_completion_token_limit(model);
  json messages = json::array();
  // The system message must come first: openai_action_body relies on the user message being at
  // index 1.
  if (system) messages.push_back({{"role", "system"}, {"content", *system}});
  messages.push_back({{"role", "user"}, {"content", user}});
  json body = {{"model", model}, {"messages", messages}, {"stream", stream}};
  body[completion_limit ? "max_completion_tokens" : "max_tokens"] = limit;
  if (stream && !completion_limit) body["temperature"] = 0.7;
  return body;
}

json build_user_content(std::string_view dialect, std::string_view user_message,
                        const std::vector<AiImagePayload>& images) {
  // Without images the content stays a plain string; with them it becomes an array, text part
  // first and images in their given order.
  if (images.empty()) return json(user_message);
  json parts = json::array();
  parts.push_back({{"type", "text"}, {"text", user_message}});
  for (const AiImagePayload& image : images) {
    if (dialect == "anthropic") {
      parts.push_back(
          {{"type", "image"},
           {"source",
            {{"type", "base64"}, {"media_type", image.media_type}, {"data", image.data}}}});
    } else {
      parts.push_back(
          {{"type", "image_url"},
           {"image_url", {{"url", "data:" + image.media_type + ";base64," + image.data}}}});
    }
  }
  return parts;
}

json openai_action_body(std::string_view model, std::string_view system_prompt,
                        std::string_view user_message, const std::vector<AiImagePayload>& images) {
  // The system prompt is passed even when empty, so index 1 below always exists and is the user
  // message.
  json body = build_chat_body(model, std::string(system_prompt), user_message, true, 4096);
  body["messages"][1]["content"] = build_user_content("openai", user_message, images);
  return body;
}

json openai_test_body(std::string_view model) {
  return build_chat_body(model, std::nullopt, "Hi", false, 20);
}

json anthropic_action_body(std::string_view model, std::string_view system_prompt,
                           std::string_view user_message,
                           const std::vector<AiImagePayload>& images) {
  json messages = json::array();
  messages.push_back(
      {{"role", "user"}, {"content", build_user_content("anthropic", user_message, images)}});
  // In this dialect the system prompt is a top-level field, not a message.
  return {{"model", model},
          {"max_tokens", 4096},
          {"stream", true},
          {"system", system_prompt},
          {"messages", messages}};
}

json anthropic_test_body(std::string_view model) {
  json messages = json::array();
  messages.push_back({{"role", "user"}, {"content", "Hi"}});
  return {{"model", model}, {"max_tokens", 20}, {"messages", messages}};
}

}  // namespace orvelle::ai
