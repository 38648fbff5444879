/*
 * Carries an AI request from the choice of server to a final result. The chat call and the
 * connection test both go through choose_route, which fixes the URL and headers or refuses before
 * anything is sent. A chat then posts a body built for the route's dialect and hands response
 * bytes to StreamReader as they arrive, which emits text events and the closing "done"; failures
 * travel back as a Status and become one "error" event at the outermost call. The test sends a
 * tiny body and judges by the HTTP status alone.
 */
#include "ai/provider.h"

#include <cstdlib>

#include "ai/http.h"
#include "ai/stream_parse.h"
#include "base/json_text.h"
#include "base/utf8.h"

namespace orvelle::ai {

namespace {

using nlohmann::json;

// `anthropic` must agree with the URL, because the callers use it to pick the request body and the
// stream parser.
struct Route {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  bool anthropic = false;
};

std::string strip_trailing_slashes(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

// The endpoint and the authentication headers for `provider`, or the error that stops the
// request before anything is sent.
Result<Route> choose_route(std::string_view provider, std::string_view key,
                           const std::optional<std::string>& base_url,
                           const ProviderOrigins& origins) {
  Route route;
  // Whether a key goes along. The hosted providers leave it true even for an empty key; the
  // self-hosted ones clear it, so no empty Bearer header is sent.
  bool attach = true;
  if (provider == "openai_compatible") {
    if (!base_url || base_url->empty()) {
      return make_error("No base URL configured for OpenAI Compatible provider");
    }
    // Normalising first means a base entered with or without "/v1" leads to the same endpoint.
    route.url = normalise_compatible_base_url(*base_url) + "/v1/chat/completions";
    attach = !key.empty();
  } else if (provider == "openai") {
    route.url = origins.openai + "/v1/chat/completions";
  } else if (provider == "ollama") {
    route.url = strip_trailing_slashes(base_url ? *base_url : std::string(kDefaultOllamaBase)) +
                "/v1/chat/completions";
    attach = !key.empty();
  } else {
    // This branch takes any provider name not matched above, so a new provider needs its own
    // branch before it.
    route.anthropic = true;
    route.url = origins.anthropic + "/v1/messages";
    route.headers = {{"x-api-key", std::string(key)}, {"anthropic-version", "2023-06-01"}};
  }
  if (!route.anthropic && attach)
    route.headers.emplace_back("Authorization", "Bearer " + std::string(key));
  // Skipped when no key is attached, so a server used without a key may be reached over plain
  // http.
  if (attach && !key_may_travel_to(route.url)) {
    // An unparsable address fails as any send would; only a plain remote address is named.
    if (route.url.starts_with("http://")) return make_error(std::string(kKeyNeedsHttps));
  }
  route.headers.emplace_back("content-type", "application/json");
  return route;
}

// Reads the stream; the last event it emits is "done", or nothing when it returns an error.
class StreamReader {
 public:
  StreamReader(base::EventSink& sink, const std::string& request_id, bool anthropic)
      : sink_(sink), request_id_(request_id) {
    state_.anthropic = anthropic;
  }

  // Takes bytes cut at arbitrary points; the splitter holds back an incomplete event until the
  // rest arrives. A false return asks the transport to stop, and either done() or error() then
  // tells why.
  bool feed(std::string_view bytes) {
    Result<std::vector<std::string>> blocks = splitter_.push(bytes);
    if (!blocks.ok()) return stop(blocks.error());
    for (const std::string& block : *blocks) {
      Result<std::optional<std::string>> parsed = parse_stream_event(state_, block);
      if (!parsed.ok()) return stop(parsed.error());
      if (!parsed->has_value()) continue;
      const std::string& delta = **parsed;
      total_ += delta.size();
      // Counts the bytes of the whole answer and is tested before emitting, so the delta that
      // crosses the limit is not sent.
      if (total_ > kMaxAnswerBytes) return stop("AI response exceeds the text limit");
      if (!delta.empty())
        sink_.emit("ai-stream", stream_event_json(request_id_, "text", delta, {}));
    }
    // Tested only after all blocks of this push: if another data event follows the terminator in
    // the same bytes, the parser rejects it and "done" is not emitted.
    if (state_.complete) {
      sink_.emit("ai-stream", stream_event_json(request_id_, "done", {}, {}));
      done_ = true;
      return false;
    }
    return true;
  }

  bool done() const { return done_; }
  const std::optional<std::string>& error() const { return error_; }

 private:
  // Returns false so that feed() can record the error and stop in one statement.
  bool stop(std::string message) {
    error_ = std::move(message);
    return false;
  }

  // The sink and the request id are held by reference and must outlive the reader.
  base::EventSink& sink_;
  const std::string& request_id_;
  SseSplitter splitter_;
  AiStreamState state_;
  size_t total_ = 0;
  bool done_ = false;
  std::optional<std::string> error_;
};

// Succeeds only if the reader saw a complete answer. Text events may already have gone out when
// this returns an error.
Status run_chat(base::EventSink& sink, const AiChatRequest& request, const ProviderOrigins& origins,
                const TransportLimits& limits) {
  ORV_ASSIGN(Route route,
             choose_route(request.provider, request.api_key, request.base_url, origins));
  HttpRequest http;
  http.url = route.url;
  http.headers = std::move(route.headers);
  http.connect_timeout_ms = limits.connect_timeout_ms;
  http.idle_timeout_s = limits.idle_timeout_s;
  http.ca_file = origins.ca_file;
  json body = route.anthropic ? anthropic_action_body(request.model, request.system_prompt,
                                                      request.user_message, request.images)
                              : openai_action_body(request.model, request.system_prompt,
                                                   request.user_message, request.images);
  http.body = base::json_text(body);

  StreamReader reader(sink, request.request_id, route.anthropic);
  HttpOutcome outcome = http_exchange(
      http, [](long status) { return status >= 200 && status < 300; },
      [&](std::string_view bytes) { return reader.feed(bytes); });
  // The reader's verdict comes before the transport's. After "done" the reader itself stops the
  // exchange, so the outcome may not look like a normal finish, and a parse error says more than
  // the bare fact of a stop.
  if (reader.done()) return {};
  if (reader.error()) return make_error(*reader.error());
  switch (outcome.end) {
    case HttpEnd::SendFailed:
      return make_error(std::string(kConnectionFailed));
    // The reader sets done or error whenever it returns false, and both were handled above, so a
    // stop that gets here came from the status check.
    case HttpEnd::Stopped:
      return make_error(ai_status_error_message(outcome.status));
    case HttpEnd::ReadFailed:
      return make_error("AI stream connection failed");
    case HttpEnd::Finished:
      break;
  }
  if (outcome.status < 200 || outcome.status >= 300) {
    return make_error(ai_status_error_message(outcome.status));
  }
  // A successful response ran to its end without the stream's completion marker.
  return make_error(std::string(kEndedEarly));
}

// The prefixes include the colon after the host, so an origin without a port is refused, as is a
// longer host name that merely begins with "localhost".
bool loopback_origin(std::string_view origin) {
  return origin.starts_with("http://127.0.0.1:") || origin.starts_with("https://127.0.0.1:") ||
         origin.starts_with("http://localhost:") || origin.starts_with("https://localhost:");
}

}  // namespace

ProviderOrigins provider_origins() {
  ProviderOrigins origins;
  const char* automation = std::getenv("ORVELLE_AUTOMATION");
  // Any value other than exactly "1" returns the defaults before the other variables are looked
  // at.
  if (!automation || std::string_view(automation) != "1") return origins;
  // An override that is not a loopback origin is ignored without an error, and the default stays.
  if (const char* o = std::getenv("ORVELLE_AI_OPENAI_ORIGIN"); o && loopback_origin(o)) {
    origins.openai = o;
  }
  if (const char* a = std::getenv("ORVELLE_AI_ANTHROPIC_ORIGIN"); a && loopback_origin(a)) {
    origins.anthropic = a;
  }
  if (const char* ca = std::getenv("ORVELLE_AI_CA_FILE"); ca && *ca) origins.ca_file = ca;
  return origins;
}

// Slashes are stripped on both sides of the "/v1" step: "host/v1//" becomes "host/v1" and then
// "host", while "host//v1" becomes "host/" and needs the second strip. Only one "/v1" is removed.
std::string normalise_compatible_base_url(std::string_view base) {
  std::string text = strip_trailing_slashes(std::string(base::trim_whitespace(base)));
  if (text.ends_with("/v1")) text.resize(text.size() - 3);
  return strip_trailing_slashes(std::move(text));
}

// The number is always shown; the hint depends on the group, and server errors such as 500 get the
// last, general one.
std::string ai_status_error_message(long status) {
  std::string hint;
  if (status == 400 || status == 404) {
    hint = "Check the model ID and its support for this request, including images.";
  } else if (status == 401 || status == 403) {
    hint = "Check the API key and account permissions.";
  } else if (status == 429) {
    hint = "Check rate limits and account quota.";
  } else {
    hint = "The provider or configured server could not complete the request.";
  }
  return "AI API returned HTTP " + std::to_string(status) + ". " + hint;
}

// run_chat emits "done" itself, so only a failure adds an event here. Every error path, including
// a refused route, ends in this one place.
void ai_chat_request(base::EventSink& sink, const AiChatRequest& request,
                     const ProviderOrigins& origins, const TransportLimits& limits) {
  Status outcome = run_chat(sink, request, origins, limits);
  if (!outcome.ok()) {
    sink.emit("ai-stream", stream_event_json(request.request_id, "error", {}, outcome.error()));
  }
}

std::string ai_test_connection(std::string_view provider, std::string_view api_key,
                               std::string_view model, const std::optional<std::string>& base_url,
                               const ProviderOrigins& origins, const TransportLimits& limits) {
  Result<Route> route = choose_route(provider, api_key, base_url, origins);
  if (!route.ok()) return route.error();
  HttpRequest http;
  http.url = route->url;
  http.headers = std::move(route->headers);
  http.connect_timeout_ms = limits.connect_timeout_ms;
  http.idle_timeout_s = limits.idle_timeout_s;
  http.ca_file = origins.ca_file;
  http.body =
      base::json_text(route->anthropic ? anthropic_test_body(model) : openai_test_body(model));
  // The body is never read: the status alone answers.
  HttpOutcome outcome = http_exchange(
      http, [](long) { return false; }, [](std::string_view) { return false; });
  // Both callbacks return false, so a stopped exchange is the expected end here; only a failed
  // send leaves no status to judge.
  if (outcome.end == HttpEnd::SendFailed) return std::string(kConnectionFailed);
  if (outcome.status >= 200 && outcome.status < 300) return "Connection successful";
  return ai_status_error_message(outcome.status);
}

}  // namespace orvelle::ai
