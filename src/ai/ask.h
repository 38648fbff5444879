#pragma once
// What `ai_ask` checks and composes before a request thread starts: the size limits, the
// settings the interface last showed, the system instruction and the action's user message.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/provider.h"
#include "base/result.h"
#include "records/args.h"

namespace orvelle::ai {

inline constexpr size_t kMaxAskTextBytes = 2 * 1024 * 1024;

// The settings `ai_ask` reads, copied under the settings lock.
struct AskSettings {
  std::optional<std::string> ai_provider;
  std::optional<std::string> ai_api_key;
  std::optional<std::string> openai_api_key;
  std::optional<std::string> ollama_api_key;
  std::optional<std::string> openai_compatible_api_key;
  std::optional<std::string> ollama_base_url;
  std::optional<std::string> openai_compatible_base_url;
  std::string ai_model;
  std::optional<std::string> ai_writing_style;
};

struct AskInput {
  std::string action;
  std::string text;
  std::optional<std::string> custom_prompt;
  std::string request_id;
  std::optional<records::AiImageContext> image_context;
  std::optional<records::AiRequestConfig> expected_config;
};

std::string ai_system_prompt();
std::string custom_prompt_or_default(const std::optional<std::string>& custom_prompt);

// Runs once the destination checks passed and only when an image context was given.
using PrepareImages =
    std::function<Result<std::vector<AiImagePayload>>(const records::AiImageContext&)>;

// The first failing check's message, or the request for the thread. `settings` is asked for
// only after the size check, as the command takes the lock only then.
Result<AiChatRequest> prepare_ai_ask(AskInput input,
                                     const std::function<Result<AskSettings>()>& settings,
                                     const PrepareImages& prepare_images);

}  // namespace orvelle::ai
