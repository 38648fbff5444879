/*
 * Turns one request for help with a text into an AiChatRequest, or into the message of the check
 * that failed. prepare_ai_ask runs the sequence: it measures the text, fetches a settings snapshot
 * through a callback, picks the provider's key and address, compares them with what the interface
 * expected, and then has images prepared. The system prompt and the user message are composed
 * last. Nothing is sent here and no state is kept between calls.
 */
#include "ai/ask.h"

#include "base/utf8.h"

namespace orvelle::ai {

namespace {

constexpr size_t kMaxWritingStyleBytes = 256 * 1024;
constexpr size_t kMaxModelBytes = 512;

// Scans the table for an exact, case-sensitive match. "custom" has no row because its instruction
// comes from the user, so it yields nullopt like an unknown action.
std::optional<std::string_view> action_instruction(std::string_view action) {
  struct Row {
    std::string_view action;
    std::string_view instruction;
  };
  static constexpr Row kRows[] = {
      {"improve",
       "Improve the writing quality of this text while keeping the same meaning and "
       "tone:\n\n"},
      {"fix_grammar",
       "Fix all grammar, spelling, and punctuation errors in this text. Keep the "
       "original style:\n\n"},
      {"shorter", "Make this text more concise while keeping the key points:\n\n"},
      {"longer", "Expand this text with more detail while keeping the same style and tone:\n\n"},
      {"summarize", "Write a brief summary of this text:\n\n"},
      {"explain", "Explain this text in simpler terms:\n\n"},
      {"professional", "Rewrite this text in a professional, formal tone:\n\n"},
      {"friendly", "Rewrite this text in a casual, friendly tone:\n\n"},
      {"translate_en", "Translate this text to English:\n\n"},
      {"translate_es", "Translate this text to Spanish:\n\n"},
      {"translate_fr", "Translate this text to French:\n\n"},
      {"translate_de", "Translate this text to German:\n\n"},
      {"translate_nl", "Translate this text to Dutch:\n\n"},
      {"describe_images",
       "Describe the attached images, including readable text and relevant "
       "details. Preserve the existing text and every media placeholder; add "
       "descriptions alongside them:\n\n"},
  };
  for (const Row& row : kRows) {
    if (row.action == action) return row.instruction;
  }
  return std::nullopt;
}

}  // namespace

std::string ai_system_prompt() {
  return "You are a helpful writing assistant inside a note-taking app called Orvelle. You help "
         "users improve, rewrite, summarize, and transform their text. Return ONLY the resulting "
         "text - no explanations, no markdown code fences, no preamble. Preserve the original "
         "language of the text unless specifically asked to translate. Preserve any markdown "
         "formatting (bold, italic, links, images, tables, etc.) unless the user asks to change "
         "it. If the text contains placeholders like __MEDIA_0__, __MEDIA_1__, etc., keep them "
         "exactly as they are in their original positions - they represent images and embedded "
         "files.";
}

// Only an absent prompt gets the default; a present but empty one is returned as it is.
std::string custom_prompt_or_default(const std::optional<std::string>& custom_prompt) {
  return custom_prompt ? *custom_prompt : std::string("Improve this text");
}

Result<AiChatRequest> prepare_ai_ask(AskInput input,
                                     const std::function<Result<AskSettings>()>& settings,
                                     const PrepareImages& prepare_images) {
  // Text and custom prompt share one limit, and the prompt counts even when the action is not
  // "custom". A text of 2,097,152 bytes alone passes; one more byte in either fails.
  size_t size = input.text.size() + (input.custom_prompt ? input.custom_prompt->size() : 0);
  if (size > kMaxAskTextBytes) return make_error("AI text exceeds the 2 MiB request limit");

  ORV_ASSIGN(AskSettings s, settings());
  if (!s.ai_provider) return make_error("AI is disabled. Choose a provider in Settings.");
  const std::string& provider = *s.ai_provider;
  std::optional<std::string> key;
  std::optional<std::string> base_url = s.ollama_base_url;
  bool key_optional = false;
  if (provider == "openai") {
    key = s.openai_api_key;
  } else if (provider == "ollama") {
    key = s.ollama_api_key;
    key_optional = true;
  } else if (provider == "openai_compatible") {
    key = s.openai_compatible_api_key;
    base_url = s.openai_compatible_base_url;
    key_optional = true;
  } else {
    // Takes in anthropic and unknown names alike; an unknown name is refused further down, after
    // the key and configuration checks.
    key = s.ai_api_key;
  }
  if (!key && !key_optional) {
    return make_error("No API key configured. Go to Settings > AI to set up your API key.");
  }

  if (input.expected_config) {
    const records::AiRequestConfig& expected = *input.expected_config;
    // An expected config without a provider never matches. The address is compared only for the
    // two providers that take it from the settings, so a changed ollama address does not block an
    // openai request.
    bool same = expected.provider && *expected.provider == provider && expected.model == s.ai_model;
    if (same && (provider == "ollama" || provider == "openai_compatible")) {
      same = expected.base_url == base_url;
    }
    if (!same)
      return make_error("AI settings changed. Reopen AI actions before sending this request.");
  } else if (input.image_context) {
    // Without an expected config there is nothing to compare the destination with, so images are
    // refused while plain text goes on.
    return make_error("Confirm the AI destination before including images");
  }

  // Trimming serves the test only; the model name is sent with whatever spaces it has.
  if (base::trim_whitespace(s.ai_model).empty()) {
    return make_error("Choose an AI model in Settings before starting");
  }
  if (provider != "openai" && provider != "anthropic" && provider != "ollama" &&
      provider != "openai_compatible") {
    return make_error("Unsupported AI provider");
  }

  std::vector<AiImagePayload> images;
  if (input.image_context) {
    ORV_ASSIGN(images, prepare_images(*input.image_context));
  }

  if ((s.ai_writing_style && s.ai_writing_style->size() > kMaxWritingStyleBytes) ||
      s.ai_model.size() > kMaxModelBytes) {
    return make_error("AI settings exceed the size limit");
  }

  std::string system = ai_system_prompt();
  if (s.ai_writing_style) {
    system += "\n\nThe user's preferred writing style: ";
    system += *s.ai_writing_style;
  }

  std::string user;
  if (input.action == "custom") {
    user = custom_prompt_or_default(input.custom_prompt) + "\n\n";
  } else if (input.action == "describe_images") {
    // Also catches an image context that produced no payloads, not just a missing one.
    if (images.empty()) return make_error("Select images before requesting a description");
    // The dereference depends on the describe_images row in kRows; without that row the optional
    // would be empty here.
    user = std::string(*action_instruction(input.action));
  } else if (auto instruction = action_instruction(input.action)) {
    user = std::string(*instruction);
  } else {
    // An unknown action is not an error: it falls back to a plain request to improve the text.
    user = "Improve this text:\n\n";
  }
  user += input.text;

  AiChatRequest request;
  request.provider = provider;
  // A missing key gets this far only for ollama and openai_compatible, and travels as an empty
  // string.
  request.api_key = key.value_or(std::string());
  request.model = s.ai_model;
  request.system_prompt = std::move(system);
  request.user_message = std::move(user);
  request.request_id = std::move(input.request_id);
  request.images = std::move(images);
  request.base_url = std::move(base_url);
  return request;
}

}  // namespace orvelle::ai
