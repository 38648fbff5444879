// Model discovery: the OpenAI and Anthropic catalogues, paged, filtered and sorted for display.
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <map>
#include <set>

#include "ai/http.h"
#include "ai/provider.h"
#include "base/percent.h"
#include "base/utf8.h"

namespace orvelle::ai {

namespace {

using nlohmann::json;

// Applies to the key after trimming, so surrounding whitespace does not count.
constexpr size_t kMaxKeyBytes = 8192;
constexpr size_t kMaxPageBytes = 1024 * 1024;
// Checked twice in extract_models: against one page before its entries are read, and against the
// merged map afterwards.
constexpr size_t kMaxModels = 2000;
constexpr int kMaxPages = 20;
// Counted in UTF-8 bytes, not characters; it bounds ids, display names and the pagination cursor
// alike.
constexpr size_t kMaxTextBytes = 200;

// `vision` stays empty when the provider does not state the capability, which is kept apart from a
// stated false through to the output.
struct Model {
  std::string id;
  std::string name;
  std::optional<bool> vision;
};

// Takes the pointer straight from member(), so a missing key, a value of another type and
// unsuitable text all give the same false.
bool usable_text(const json* value) {
  if (!value || !value->is_string()) return false;
  const std::string& s = value->get_ref<const std::string&>();
  if (s.empty() || s.size() > kMaxTextBytes) return false;
  // No C0 controls, no DEL and no C1 controls (U+0080..U+009F are C2 80..C2 9F in UTF-8).
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7F) return false;
    if (c == 0xC2 && i + 1 < s.size()) {
      unsigned char next = static_cast<unsigned char>(s[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return false;
    }
  }
  return true;
}

// Returns a pointer into `object`, valid only while that JSON value lives unchanged. A non-object
// gives null instead of an exception, which lets callers probe nested data of unknown shape.
const json* member(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Works by name alone: a known family prefix lets an id in, then a listed word anywhere in it puts
// it out. "ft:gpt-4o" and "o3-mini" pass; "gpt-4o-audio-preview" has the right prefix but is
// dropped for "audio". A new family has to be added here before its models can appear.
bool openai_chat_model(std::string_view id) {
  std::string_view rest = id;
  if (rest.starts_with("ft:")) rest.remove_prefix(3);
  bool family = rest.starts_with("gpt-") || rest.starts_with("chatgpt-") ||
                (rest.size() >= 2 && rest[0] == 'o' && rest[1] >= '0' && rest[1] <= '9');
  if (!family) return false;
  for (std::string_view word : {"realtime", "audio", "transcribe", "tts", "embedding", "image",
                                "codex", "search", "moderation"}) {
    if (rest.find(word) != std::string_view::npos) return false;
  }
  return true;
}

// Merges one page into `models`, which the caller keeps across pages. A malformed page is an
// error, but an entry without a usable id is only skipped, so one odd entry does not cost the user
// the whole list.
Status extract_models(const json& page, bool openai, std::map<std::string, Model>& models) {
  const json* data = member(page, "data");
  if (!data || !data->is_array()) return make_error("Invalid model-list response");
  if (data->size() > kMaxModels) return make_error("Provider model list exceeds the limit");
  for (const json& element : *data) {
    const json* id = member(element, "id");
    if (!usable_text(id)) continue;
    const json* lifecycle = member(element, "lifecycle");
    // A missing or non-string lifecycle does not count as retired, so the entry stays.
    if (lifecycle && lifecycle->is_string() && *lifecycle == "retired") continue;
    const std::string& identifier = id->get_ref<const std::string&>();
    if (openai && !openai_chat_model(identifier)) continue;
    Model model;
    model.id = identifier;
    const json* display = member(element, "display_name");
    model.name = usable_text(display) ? display->get<std::string>() : identifier;
    if (const json* caps = member(element, "capabilities")) {
      if (const json* image = member(*caps, "image_input")) {
        if (const json* supported = member(*image, "supported");
            supported && supported->is_boolean()) {
          model.vision = supported->get<bool>();
        }
      }
    }
    // A repeated id replaces the earlier entry. `identifier` refers to the page's JSON and not to
    // `model.id`, so moving the model leaves the key intact.
    models[identifier] = std::move(model);
  }
  if (models.size() > kMaxModels) return make_error("Provider model list exceeds the limit");
  return {};
}

}  // namespace

// The root locale keeps language-specific rules out: "I" becomes "i" even where a Turkish locale
// would give a dotless i.
std::string unicode_lower(std::string_view text) {
  icu::UnicodeString unicode =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  unicode.toLower(icu::Locale::getRoot());
  std::string out;
  unicode.toUTF8String(out);
  return out;
}

Result<nlohmann::ordered_json> fetch_ai_models(std::string_view provider, std::string_view api_key,
                                               const ProviderOrigins& origins,
                                               const CatalogueLimits& limits) {
  const bool openai = provider == "openai";
  if (!openai && provider != "anthropic") {
    return make_error("Model discovery supports OpenAI and Anthropic");
  }
  std::string_view key = base::trim_whitespace(api_key);
  if (key.empty()) return make_error("Enter an API key before fetching models");
  if (key.size() > kMaxKeyBytes) return make_error("API key exceeds the length limit");

  std::map<std::string, Model> models;
  std::set<std::string> cursors;
  std::optional<std::string> cursor;
  // The loop has no condition of its own; it ends at a break once the catalogue is complete, or at
  // a return on failure.
  for (int pages = 1;; ++pages) {
    HttpRequest http;
    http.method = "GET";
    http.connect_timeout_ms = limits.connect_timeout_ms;
    http.total_timeout_ms = limits.total_timeout_ms;
    http.ca_file = origins.ca_file;
    if (openai) {
      http.url = origins.openai + "/v1/models";
      http.headers = {{"Authorization", "Bearer " + std::string(key)}};
    } else {
      // At 100 entries a page, the 20 pages allowed by kMaxPages cover the 2000 models allowed by
      // kMaxModels.
      http.url = origins.anthropic + "/v1/models?limit=100";
      // Cursors are provider identifiers, sent percent-encoded.
      if (cursor) http.url += "&after_id=" + base::percent_encode(*cursor);
      http.headers = {{"x-api-key", std::string(key)}, {"anthropic-version", "2023-06-01"}};
    }
    std::string body;
    bool too_big = false;
    HttpOutcome outcome = http_exchange(
        http, [](long status) { return status >= 200 && status < 300; },
        [&](std::string_view bytes) {
          // Tested before appending, so `body` never grows past the limit. The flag records that
          // this callback ended the transfer, which lets the size error be reported ahead of the
          // checks on the outcome.
          if (body.size() + bytes.size() > kMaxPageBytes) {
            too_big = true;
            return false;
          }
          body.append(bytes);
          return true;
        });
    if (too_big) return make_error("Provider model list exceeds the size limit");
    if (outcome.end == HttpEnd::SendFailed) {
      return make_error("Could not reach the provider model catalog");
    }
    // The status is judged before a read failure, so a rejected key is reported as such even if
    // the error response also broke off.
    if (outcome.status < 200 || outcome.status >= 300) {
      return make_error("Model catalog returned HTTP " + std::to_string(outcome.status) +
                        ". Check the API key and account permissions.");
    }
    if (outcome.end == HttpEnd::ReadFailed) {
      return make_error("Could not read the provider model catalog");
    }
    // With exceptions turned off, bad JSON comes back as a discarded value.
    json page = json::parse(body, nullptr, false);
    if (page.is_discarded()) return make_error("Invalid model-list response");
    ORV_TRY(extract_models(page, openai, models));
    if (openai) break;
    const json* more = member(page, "has_more");
    // A missing or non-boolean has_more ends the paging as false would.
    if (!more || !more->is_boolean() || !more->get<bool>()) break;
    const json* last = member(page, "last_id");
    if (!last || !last->is_string() || last->get_ref<const std::string&>().empty() ||
        last->get_ref<const std::string&>().size() > kMaxTextBytes) {
      return make_error("Provider pagination cursor is missing");
    }
    // The set holds every cursor seen, so a longer cycle such as A, B, A is caught as well as an
    // immediate repeat.
    if (!cursors.insert(last->get<std::string>()).second) {
      return make_error("Provider repeated its pagination cursor");
    }
    // Reached only when another page is wanted: a catalogue that ends on page 20 succeeds, and one
    // that asks for page 21 fails.
    if (pages >= kMaxPages) return make_error("Provider model catalog has too many pages");
    cursor = last->get<std::string>();
  }

  // Lower-cases each name once instead of at every comparison. The pointers refer to elements of
  // `models`, which must not be changed from here on.
  std::vector<std::pair<std::string, const Model*>> keyed;
  keyed.reserve(models.size());
  for (const auto& [id, model] : models) keyed.emplace_back(unicode_lower(model.name), &model);
  std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    // Names that differ only in case share a sort key; ids are unique in the map, so this
    // tie-break makes the order fully determined.
    return a.second->id < b.second->id;
  });
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& [sort_key, model] : keyed) {
    nlohmann::ordered_json entry;
    entry["id"] = model->id;
    entry["name"] = model->name;
    // null means the provider did not say; false means it said no.
    entry["vision"] = model->vision ? nlohmann::ordered_json(*model->vision) : nullptr;
    out.push_back(std::move(entry));
  }
  return out;
}

}  // namespace orvelle::ai
