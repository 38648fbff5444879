/*
 * Turns the raw bytes of a provider's event stream into text deltas and a verdict on whether the
 * answer is complete. SseSplitter cuts the bytes into event blocks; parse_stream_event then joins
 * a block's data lines, parses the JSON and passes it to the parser for the dialect. AiStreamState
 * links the calls: a successful stop reason sets finish_seen, visible text sets text_seen, and the
 * closing marker sets complete only when both are present. Blocks must therefore be parsed in
 * order with one state per answer.
 */
#include "ai/stream_parse.h"

#include <nlohmann/json.hpp>

#include "base/json_text.h"
#include "base/utf8.h"

namespace orvelle::ai {

namespace {

using nlohmann::json;

// These messages are fixed; the provider's own error text is not passed on.
constexpr std::string_view kProviderError =
    "The AI provider reported a streaming error. Check the model, account and request, then try "
    "again.";
constexpr std::string_view kRefused =
    "The AI provider refused this request. The result cannot be applied.";
constexpr std::string_view kToolRequest =
    "AI returned a tool request instead of replacement text. The result cannot be applied.";
constexpr std::string_view kOutputLimit =
    "AI response reached its output limit. Use a smaller selection.";
constexpr std::string_view kNotFinished =
    "AI response did not finish successfully. The result cannot be applied.";
constexpr std::string_view kUnsupportedContent =
    "AI returned unsupported content instead of replacement text. The result cannot be applied.";

using Parsed = Result<std::optional<std::string>>;

Error fail(std::string_view message) {
  return make_error(std::string(message));
}
// Success with no text to deliver, as distinct from an error.
Parsed nothing() {
  return std::optional<std::string>();
}

// Decodes valid UTF-8 (JSON strings always are) and looks for one code point that is not
// White_Space.
bool has_visible_text(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    char32_t cp = c;
    size_t len = 1;
    // The lead byte gives the length and the top bits. For E2 80 83 the lead leaves 2, the next
    // byte makes 0x80 and the last 0x2003, an em space, so the scan goes on.
    if (c >= 0xF0) {
      cp = c & 0x07;
      len = 4;
    } else if (c >= 0xE0) {
      cp = c & 0x0F;
      len = 3;
    } else if (c >= 0xC0) {
      cp = c & 0x1F;
      len = 2;
    }
    // The second bound keeps a sequence cut off at the end from reading past the text.
    for (size_t k = 1; k < len && i + k < text.size(); ++k) {
      cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    if (!base::is_unicode_whitespace(cp)) return true;
    i += len;
  }
  return false;
}

const json* member(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// A key that is present but null counts as absent, so a chunk carrying "refusal": null is ordinary
// text.
bool present_not_null(const json& object, const char* key) {
  const json* value = member(object, key);
  return value && !value->is_null();
}

// Returns the chunk's text, if any. A "stop" reason only sets finish_seen; completion waits for
// the [DONE] marker in parse_stream_event.
Parsed parse_openai_chunk(AiStreamState& state, const json& chunk) {
  const json* choices = member(chunk, "choices");
  if (!choices || !choices->is_array()) return fail(kInvalidStream);
  // A chunk with no choices is accepted if it carries usage figures. This comes before the
  // finish_seen test, so such a chunk may also follow the stop reason.
  if (choices->empty()) {
    const json* usage = member(chunk, "usage");
    if (usage && usage->is_object()) return nothing();
    return fail(kInvalidStream);
  }
  if (choices->size() > 1 || state.finish_seen) return fail(kInvalidStream);
  const json& choice = (*choices)[0];
  if (!choice.is_object()) return fail(kInvalidStream);
  if (const json* index = member(choice, "index")) {
    if (!index->is_number_integer() || *index != 0) return fail(kInvalidStream);
  }
  const json* delta = member(choice, "delta");
  if (!delta || !delta->is_object()) return fail(kInvalidStream);
  if (present_not_null(*delta, "refusal")) return fail(kRefused);
  if (present_not_null(*delta, "tool_calls") || present_not_null(*delta, "function_call")) {
    return fail(kToolRequest);
  }
  std::optional<std::string> text;
  if (const json* content = member(*delta, "content")) {
    if (content->is_string()) {
      text = content->get<std::string>();
    } else if (!content->is_null()) {
      return fail(kInvalidStream);
    }
  }
  const json* finish = member(choice, "finish_reason");
  // No finish reason yet means the answer is still running.
  if (!finish || finish->is_null()) return text;
  if (!finish->is_string()) return fail(kInvalidStream);
  const std::string& reason = finish->get_ref<const std::string&>();
  if (reason == "stop") {
    state.finish_seen = true;
    // The finishing chunk may carry text too, so it is returned and not dropped.
    return text;
  }
  // A truncated answer is an error, even though its earlier text has already been delivered.
  if (reason == "length") return fail(kOutputLimit);
  return fail(kNotFinished);
}

// The "type" member inside `object[key]`; null when the object or the key is missing.
const json* inner_type(const json& event, const char* key) {
  const json* inner = member(event, key);
  return inner ? member(*inner, "type") : nullptr;
}

// Runs in two phases. Until a message_delta brings a successful stop reason, content events yield
// text; after it only ping and message_stop are accepted, and message_stop completes the answer if
// visible text was seen.
Parsed parse_anthropic_event(AiStreamState& state, const json& event) {
  const json* type_value = member(event, "type");
  if (!type_value || !type_value->is_string()) return fail(kInvalidStream);
  const std::string& type = type_value->get_ref<const std::string&>();
  if (state.finish_seen) {
    if (type == "ping") return nothing();
    if (type == "message_stop") {
      if (!state.text_seen) return fail(kEndedEarly);
      state.complete = true;
      return nothing();
    }
    return fail(kInvalidStream);
  }
  if (type == "message_stop") return fail(kEndedEarly);
  if (type == "message_delta") {
    const json* delta = member(event, "delta");
    const json* reason = delta ? member(*delta, "stop_reason") : nullptr;
    if (!reason || !reason->is_string()) return fail(kInvalidStream);
    const std::string& r = reason->get_ref<const std::string&>();
    if (r == "end_turn" || r == "stop_sequence") {
      state.finish_seen = true;
      return nothing();
    }
    if (r == "max_tokens") return fail(kOutputLimit);
    return fail(kNotFinished);
  }
  if (type == "content_block_start") {
    const json* block_type = inner_type(event, "content_block");
    if (!block_type || !block_type->is_string()) return fail(kInvalidStream);
    const std::string& t = block_type->get_ref<const std::string&>();
    if (t == "text") {
      // Indexing a const JSON object requires the key to exist; inner_type has just found it. The
      // same holds for "delta" below.
      const json* text = member(event["content_block"], "text");
      if (!text || !text->is_string()) return fail(kInvalidStream);
      return std::optional<std::string>(text->get<std::string>());
    }
    // Reasoning blocks are passed over without text, so they neither reach the user nor count as
    // an answer.
    if (t == "thinking" || t == "redacted_thinking") return nothing();
    return fail(kUnsupportedContent);
  }
  if (type == "content_block_delta") {
    const json* delta_type = inner_type(event, "delta");
    if (!delta_type || !delta_type->is_string()) return fail(kInvalidStream);
    const std::string& t = delta_type->get_ref<const std::string&>();
    if (t == "text_delta") {
      const json* text = member(event["delta"], "text");
      if (!text || !text->is_string()) return fail(kInvalidStream);
      return std::optional<std::string>(text->get<std::string>());
    }
    if (t == "thinking_delta" || t == "signature_delta") return nothing();
    return fail(kInvalidStream);
  }
  // Other event types, such as message_start or content_block_stop, are ignored here, so new types
  // do not break the stream before the stop reason.
  return nothing();
}

}  // namespace

// Returns the blocks completed by these bytes and keeps the unfinished tail in buffer_ for the
// next call.
Result<std::vector<std::string>> SseSplitter::push(std::string_view bytes) {
  // Tested before appending; the tail left from earlier calls counts towards the limit.
  if (buffer_.size() + bytes.size() > kMaxStreamBuffer) {
    return make_error("AI stream buffer exceeds the size limit");
  }
  buffer_.append(bytes);
  std::vector<std::string> blocks;
  size_t start = 0;
  while (buffer_.size() - start >= 2) {
    std::string_view rest(buffer_.data() + start, buffer_.size() - start);
    size_t lf = rest.find("\n\n");
    size_t crlf = rest.size() > 3 ? rest.find("\r\n\r\n") : std::string_view::npos;
    // npos is the largest value, so the minimum is whichever separator comes first, or npos when
    // neither is present.
    size_t at = std::min(lf, crlf);
    if (at == std::string_view::npos) {
      // Without this test an event whose separator never came would be caught only by the overall
      // buffer limit.
      if (rest.size() > kMaxStreamEvent) {
        buffer_.erase(0, start);
        return make_error("AI stream event exceeds the size limit");
      }
      break;
    }
    // With "data: a\r\n\r\ndata: b" the separator is found at 7 and is 4 long, so `start` moves to
    // 11 and "data: b" waits for more bytes.
    size_t separator = at == crlf && crlf < lf ? 4 : 2;
    std::string_view block = rest.substr(0, at);
    if (block.size() > kMaxStreamEvent) return make_error("AI stream event exceeds the size limit");
    // Checked on whole blocks because a network read may split a multi-byte character.
    if (!base::is_valid_utf8(block)) return make_error("AI stream contains invalid UTF-8");
    blocks.emplace_back(block);
    start += at + separator;
  }
  // Erased once, after the loop; until then `rest` and `block` are views into the buffer, while
  // the results are copies.
  buffer_.erase(0, start);
  return blocks;
}

std::vector<std::string> sse_data_values(std::string_view block) {
  std::vector<std::string> values;
  size_t pos = 0;
  while (pos <= block.size()) {
    size_t end = block.find('\n', pos);
    bool last = end == std::string_view::npos;
    std::string_view line = block.substr(pos, last ? std::string_view::npos : end - pos);
    if (!last && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.starts_with("data:")) {
      line.remove_prefix(5);
      // Only one space after the colon is part of the framing; further spaces belong to the value.
      // Lines with other field names are skipped.
      if (line.starts_with(' ')) line.remove_prefix(1);
      values.emplace_back(line);
    }
    if (last) break;
    pos = end + 1;
  }
  return values;
}

Result<std::optional<std::string>> parse_stream_event(AiStreamState& state,
                                                      std::string_view block) {
  std::vector<std::string> values = sse_data_values(block);
  // Blocks without data, such as comments sent to keep the connection alive, are harmless even
  // after completion, so this comes before the test for it.
  if (values.empty()) return nothing();
  if (state.complete) return fail(kInvalidStream);
  std::string payload;
  for (size_t i = 0; i < values.size(); ++i) {
    if (i) payload += '\n';
    payload += values[i];
  }
  // The marker is not JSON and has to be recognised before parsing. It counts only in the OpenAI
  // dialect, after a stop reason and some visible text.
  if (payload == "[DONE]") {
    if (!state.anthropic && state.finish_seen && state.text_seen) {
      state.complete = true;
      return nothing();
    }
    return fail(kEndedEarly);
  }
  json object = json::parse(payload, nullptr, false);
  if (object.is_discarded() || !object.is_object()) return fail(kInvalidStream);
  // Errors are looked for before the dialect parsers run, since they would report such an object
  // as a malformed stream or ignore it.
  if (present_not_null(object, "error")) return fail(kProviderError);
  if (const json* type = member(object, "type"); type && type->is_string() && *type == "error") {
    return fail(kProviderError);
  }
  Parsed parsed =
      state.anthropic ? parse_anthropic_event(state, object) : parse_openai_chunk(state, object);
  // Whitespace alone does not count, so an answer made only of blanks is still delivered as deltas
  // but ends as a failure.
  if (parsed.ok() && parsed->has_value() && has_visible_text(**parsed)) state.text_seen = true;
  return parsed;
}

// All four keys are written every time, in this order, with null for an absent text or error.
std::string stream_event_json(std::string_view request_id, std::string_view event_type,
                              const std::optional<std::string>& text,
                              const std::optional<std::string>& error) {
  nlohmann::ordered_json out;
  out["request_id"] = request_id;
  out["event_type"] = event_type;
  out["text"] = text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
  out["error"] = error ? nlohmann::ordered_json(*error) : nlohmann::ordered_json(nullptr);
  return base::json_text(out);
}

}  // namespace orvelle::ai
