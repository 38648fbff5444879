#pragma once
// Sends AI requests to the configured provider and streams the answers back as `ai-stream`
// events; also the connection test and the model catalogue.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/request_body.h"
#include "base/event_sink.h"
#include "base/result.h"

namespace orvelle::ai {

inline constexpr size_t kMaxAnswerBytes = 2 * 1024 * 1024;
inline constexpr std::string_view kDefaultOllamaBase = "http://127.0.0.1:11434";
inline constexpr std::string_view kConnectionFailed =
    "AI connection failed. Check the connection and configured server.";
inline constexpr std::string_view kKeyNeedsHttps =
    "An API key is sent only over https or to this computer. Use an https server address.";

struct AiChatRequest {
  std::string provider;
  std::string api_key;
  std::string model;
  std::string system_prompt;
  std::string user_message;
  std::string request_id;
  std::vector<AiImagePayload> images;
  std::optional<std::string> base_url;
};

// Where the two hosted providers live: scheme and host, no path.
struct ProviderOrigins {
  std::string openai = "https://api.openai.com";
  std::string anthropic = "https://api.anthropic.com";
  // Empty: the system's certificate authorities. Otherwise the one file trusted instead, for
  // every provider, so tests can serve TLS from this computer with a certificate of their own.
  std::string ca_file;
};

// The fixed origins; under ORVELLE_AUTOMATION=1 the end-to-end tests may point them at a server
// on this computer (ORVELLE_AI_OPENAI_ORIGIN, ORVELLE_AI_ANTHROPIC_ORIGIN), nowhere else, and
// trust their own certificate authority instead of the system's (ORVELLE_AI_CA_FILE).
ProviderOrigins provider_origins();

struct TransportLimits {
  long connect_timeout_ms = 10000;
  long idle_timeout_s = 120;
};

std::string normalise_compatible_base_url(std::string_view base);
std::string ai_status_error_message(long status);

// Emits "text" events and then exactly one "done" or "error".
void ai_chat_request(base::EventSink& sink, const AiChatRequest& request,
                     const ProviderOrigins& origins = provider_origins(),
                     const TransportLimits& limits = {});

// "Connection successful" or the error text.
std::string ai_test_connection(std::string_view provider, std::string_view api_key,
                               std::string_view model, const std::optional<std::string>& base_url,
                               const ProviderOrigins& origins = provider_origins(),
                               const TransportLimits& limits = {});

struct CatalogueLimits {
  long connect_timeout_ms = 5000;
  long total_timeout_ms = 20000;
};

// The provider's models, filtered and sorted for display: [{id, name, vision}].
Result<nlohmann::ordered_json> fetch_ai_models(std::string_view provider, std::string_view api_key,
                                               const ProviderOrigins& origins = provider_origins(),
                                               const CatalogueLimits& limits = {});

// The full Unicode lower case of `text`, the same in every locale: the model list sorts by it and
// image paths are compared in it.
std::string unicode_lower(std::string_view text);

}  // namespace orvelle::ai
