// The AI commands: an action request streamed on a thread of its own, the connection test and
// model discovery. Keys are taken from the settings and never written to a log or a message.
#include <nlohmann/json.hpp>
#include <system_error>
#include <thread>

#include "ai/ask.h"
#include "ai/image_context.h"
#include "ai/provider.h"
#include "app/app_state.h"
#include "app/vault_guard.h"
#include "base/json_text.h"
#include "base/utf8.h"
#include "commands/args/ai_ask.h"
#include "commands/args/fetch_ai_models.h"
#include "commands/args/test_ai_connection.h"
#include "commands/host.h"
#include "commands/register_all.h"

namespace orvelle::commands {

namespace {

// Copies the AI settings under the settings lock and returns the copy, so the lock ends with this
// call and is not held while the request is prepared or streamed. All providers' keys go along;
// none is chosen here.
Result<ai::AskSettings> ask_settings(app::AppState& state) {
  ORV_ASSIGN(auto config, state.config.lock());
  ai::AskSettings s;
  s.ai_provider = config->ai_provider;
  s.ai_api_key = config->ai_api_key;
  s.openai_api_key = config->openai_api_key;
  s.ollama_api_key = config->ollama_api_key;
  s.openai_compatible_api_key = config->openai_compatible_api_key;
  s.ollama_base_url = config->ollama_base_url;
  s.openai_compatible_base_url = config->openai_compatible_base_url;
  s.ai_model = config->ai_model;
  s.ai_writing_style = config->ai_writing_style;
  return s;
}

// Owns its strings, so the whole set can move into the test thread and does not depend on later
// settings changes.
struct TestSettings {
  std::string provider;
  std::string api_key;
  std::string model;
  std::optional<std::string> base_url;
};

// Picks the key that belongs to the chosen provider. A name outside the three branches gets
// ai_api_key, also when the name is unknown; the connection test refuses unknown names afterwards.
Result<TestSettings> test_settings(app::AppState& state) {
  ORV_ASSIGN(auto config, state.config.lock());
  if (!config->ai_provider) return make_error("AI is disabled. Choose a provider in Settings.");
  TestSettings t;
  t.provider = *config->ai_provider;
  std::optional<std::string> key;
  bool key_optional = false;
  if (t.provider == "openai") {
    key = config->openai_api_key;
  } else if (t.provider == "ollama") {
    key = config->ollama_api_key;
    key_optional = true;
  } else if (t.provider == "openai_compatible") {
    key = config->openai_compatible_api_key;
    key_optional = true;
  } else {
    key = config->ai_api_key;
  }
  // With nothing saved, "openai" stops here, while "ollama" goes on and its missing key becomes an
  // empty string below.
  if (!key && !key_optional) return make_error("No API key configured");
  t.api_key = key.value_or(std::string());
  t.model = config->ai_model;
  t.base_url = t.provider == "openai_compatible" ? config->openai_compatible_base_url
                                                 : config->ollama_base_url;
  return t;
}

}  // namespace

void register_ai_commands(CommandRegistry& registry) {
  registry.on<args::AiAsk>([](const CommandEnv& env, args::AiAsk a) -> Result<Json> {
    ai::AskInput input{std::move(a.action),        std::move(a.text),
                       std::move(a.custom_prompt), std::move(a.request_id),
                       std::move(a.image_context), std::move(a.expected_config)};
    app::AppState& state = env.state;
    // Preparation finishes before the thread starts, so its errors are the command's own answer.
    // The settings and the images are supplied through the two callbacks.
    ORV_ASSIGN(
        ai::AiChatRequest request,
        ai::prepare_ai_ask(
            std::move(input), [&] { return ask_settings(state); },
            [&](const records::AiImageContext& context) -> Result<std::vector<ai::AiImagePayload>> {
              // The vault path comes with the request, so it must name a known vault before the
              // lock is taken or a file is read.
              ORV_TRY(app::ensure_known_vault(state, context.vault_path));
              // No save, move or sync may change the files while they are read.
              base::VaultLock::Guard write = state.write_lock->acquire();
              try {
                return ai::prepare_ai_images(context.vault_path, context.note_path, context.paths);
              } catch (const std::exception&) {
                return make_error("AI image preparation failed");
              }
            }));
    try {
      // The thread owns the request but only refers to the host, which must outlive it because
      // nobody joins a detached thread. The null answer below means "started", not "finished".
      std::thread([&host = env.host, request = std::move(request)] {
        ai::ai_chat_request(host, request);
      }).detach();
    } catch (const std::system_error&) {
      return make_error("Could not start the AI request");
    }
    return Json(nullptr);
  });

  registry.on<args::TestAiConnection>([](const CommandEnv& env,
                                         args::TestAiConnection) -> Result<Json> {
    ORV_ASSIGN(TestSettings t, test_settings(env.state));
    const bool known = t.provider == "openai" || t.provider == "ollama" ||
                       t.provider == "anthropic" || t.provider == "openai_compatible";
    // A model name of nothing but white space counts as no model.
    if (base::trim_whitespace(t.model).empty() || !known) {
      return make_error("Choose an AI provider and model in Settings");
    }
    try {
      std::thread([&host = env.host, t = std::move(t)] {
        std::string outcome = ai::ai_test_connection(t.provider, t.api_key, t.model, t.base_url);
        nlohmann::ordered_json payload;
        // Success is recognised by this exact text. If ai_test_connection words it differently, a
        // working connection is reported under "error" with success false.
        payload["success"] = outcome == "Connection successful";
        payload[outcome == "Connection successful" ? "message" : "error"] = outcome;
        host.emit("ai-test-result", base::json_text(payload));
      }).detach();
    } catch (const std::system_error&) {
      return make_error("Could not start the AI connection test");
    }
    return Json(nullptr);
  });

  // Uses the provider and key given in the arguments, not the saved ones, and answers with the
  // result itself instead of an event.
  registry.on<args::FetchAiModels>([](const CommandEnv&, args::FetchAiModels a) -> Result<Json> {
    return ai::fetch_ai_models(a.provider, a.api_key);
  });
}

}  // namespace orvelle::commands
