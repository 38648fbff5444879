/*
 * Takes one request from its parsed head to an answer. The head checks come first, so the body is
 * read only once the named grant is known to be enabled; the signature is then verified with that
 * grant's secret, and only a verified nonce enters the replay list. An edit runs with the grants
 * lock released, while every other action runs under the shared grants lock and the vault-switch
 * lock. Connection threads share the grants and the replay list through McpShared.
 */
#include "mcp/bridge/request_handler.h"

#include <charconv>
#include <shared_mutex>

#include "base/log.h"
#include "mcp/bridge/read_operations.h"
#include "mcp/bridge/signing.h"
#include "mcp/edit_worker.h"
#include "mcp/json_depth.h"
#include "mcp/mcp_state.h"
#include "mcp/policy/vault_identity.h"
#include "records/json_read.h"

namespace orvelle::mcp {

namespace {

constexpr std::string_view kUnknownEndpoint = "Unknown local endpoint.";
constexpr std::string_view kCrossOrigin = "Browser and cross-origin access is not allowed.";
constexpr std::string_view kAuthRequired = "MCP authorization is required.";
constexpr std::string_view kClockChanged = "MCP clock changed. Restart Orvelle and reconnect.";
constexpr std::string_view kAccessDisabled = "MCP access is disabled.";
constexpr std::string_view kOversized = "Invalid or oversized MCP request.";
constexpr std::string_view kBadAuthorization = "Invalid MCP authorization.";
constexpr std::string_view kReplayed = "Duplicate request or rate limit reached. Retry shortly.";
constexpr std::string_view kInvalidJson = "Invalid JSON request.";
constexpr std::string_view kEditingDisabled = "Editing is disabled for this vault.";
constexpr std::string_view kBadEdit = "Invalid focused edit arguments.";
constexpr std::string_view kEditFailed = "Native edit worker failed.";
constexpr std::string_view kReadFailed = "Native read worker failed.";

bool is_hex32(std::string_view text) {
  if (text.size() != 32) return false;
  for (char c : text) {
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

// std::from_chars takes a minus but no plus, so one plus is removed by hand. "+120" gives 120 and
// "-5" gives -5. "+-5" is refused explicitly, because the rest would otherwise parse as -5. "12x"
// fails because parsing must reach the end of the text, and a number too large for int64_t fails
// through ec.
std::optional<int64_t> parse_timestamp(std::string_view text) {
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool within_clock_window(int64_t stamp) {
  const int64_t now = endpoint_now_unix();
  // Compared in 128 bits: an extreme timestamp must not overflow into the window.
  __int128 diff = static_cast<__int128>(stamp) - static_cast<__int128>(now);
  // Both ends are inclusive: with now at 1000, stamps 970 to 1030 pass, while 969 and 1031 fail.
  return diff <= kClockWindowSeconds && diff >= -kClockWindowSeconds;
}

// The caller must hold grants_lock. A grant that is Off counts as absent. The result is a copy, so
// its secret and mode stay usable after the lock is released.
std::optional<records::Grant> find_enabled_grant(const McpShared& shared, const std::string& id) {
  for (const records::Grant& grant : shared.grants) {
    if (grant.id == id && grant.mode != records::Access::Off) return grant;
  }
  return std::nullopt;
}

// Holds the lock for this lookup only, so that a slow body does not keep writers of the grants
// waiting. The answer may be stale by the time the body has arrived, which is why the handler
// looks the grant up again.
bool enabled_grant_exists(McpShared& shared, const std::string& id) {
  std::shared_lock<std::shared_mutex> lock(shared.grants_lock);
  return find_enabled_grant(shared, id).has_value();
}

// Scalars and null are refused before decoding. The decoder's own error is replaced by the fixed
// text, so the client does not see its details.
Result<records::Edit> decode_edit(const nlohmann::json& args) {
  if (!args.is_object() && !args.is_array()) return make_error(std::string(kBadEdit));
  Result<records::Edit> edit = records::from_value<records::Edit>(args);
  if (!edit.ok()) return make_error(std::string(kBadEdit));
  return edit;
}

// The read operations run under the vault-switch lock, after the vault check.
BridgeAnswer run_read(McpShared& shared, const records::Grant& grant, const std::string& action,
                      const nlohmann::json& args, const AnswerSigner& signer) {
  // Held until the answer is built, so the vault cannot be switched between the check and the
  // read. The caller already holds the grants lock in shared mode; code that takes both locks must
  // keep this order or risk a deadlock.
  base::VaultLock::Guard switching = shared.app.vault_switch_lock->acquire();
  // The vault check touches the disk; only the saved vaults are copied under the settings lock.
  Result<std::vector<SavedVaultRef>> saved = saved_vaults(shared.app.config);
  if (!saved.ok()) return mcp_signed_error(409, kConfigUnavailable, signer);
  if (Status checked = check_grant_vault(grant, *saved); !checked.ok()) {
    return mcp_signed_error(409, checked.error(), signer);
  }
  Result<nlohmann::json> result = make_error(std::string(kReadFailed));
  try {
    result = run_read_operation(action, grant, args);
  } catch (const std::exception& e) {
    // The exception text goes to the log only; the client gets the fixed message.
    base::logger("app_lib::mcp")->error("MCP read failed: {}", e.what());
    result = make_error(std::string(kReadFailed));
  }
  if (!result.ok()) return mcp_signed_error(409, result.error(), signer);
  return mcp_signed_result(*result, signer);
}

}  // namespace

// An empty value passes and comes back as an empty string, which is not the same as a missing
// header.
std::optional<std::string> header_text(std::string_view raw) {
  for (char c : raw) {
    auto b = static_cast<unsigned char>(c);
    if (b != '\t' && (b < 0x20 || b > 0x7e)) return std::nullopt;
  }
  return std::string(raw);
}

// The scheme must match exactly, including case and its one space. The rest is split at every
// colon and empty fields are kept, so "a:b:c" gives three fields and "a:b:c:d:" gives five, and
// both are refused. Only the id and the nonce are checked for form here; the timestamp and the
// signature are checked by later steps.
std::optional<BridgeAuthorization> parse_bridge_authorization(std::string_view value) {
  constexpr std::string_view kScheme = "Orvelle ";
  if (!value.starts_with(kScheme)) return std::nullopt;
  value.remove_prefix(kScheme.size());
  std::vector<std::string_view> fields;
  size_t start = 0;
  while (true) {
    size_t colon = value.find(':', start);
    fields.push_back(value.substr(start, colon == std::string_view::npos ? colon : colon - start));
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  if (fields.size() != 4 || !is_hex32(fields[0]) || !is_hex32(fields[2])) return std::nullopt;
  return BridgeAuthorization{std::string(fields[0]), std::string(fields[1]), std::string(fields[2]),
                             std::string(fields[3])};
}

// Accepting a nonce also records it, so this may be called only once per request, and only after
// the signature was verified.
bool replay_list_accepts(McpShared& shared, const std::string& nonce) {
  auto list = shared.replay_list.lock();
  if (!list.ok()) return false;
  const std::chrono::nanoseconds now = boottime_now();
  ReplayList& entries = **list;
  // Ages are cut to whole seconds, so an entry goes once it is 65 seconds old. A stamp 30 seconds
  // ahead stays within the clock window for about 60 seconds, so its entry outlasts it.
  std::erase_if(entries, [&](const ReplayEntry& e) {
    return std::chrono::duration_cast<std::chrono::seconds>(now - e.recorded).count() >
           kReplayLifetimeSeconds;
  });
  // Checked after the purge, so expired entries take up no room. A full list refuses new requests
  // instead of dropping a live entry, whose nonce would then be accepted a second time.
  if (entries.size() >= kReplayCapacity) return false;
  for (const ReplayEntry& e : entries) {
    if (e.nonce == nonce) return false;
  }
  entries.push_back({nonce, now});
  return true;
}

BridgeAnswer mcp_bridge_handle_request(McpShared& shared, const std::string& expected_host,
                                       const RequestHead& head, const BodyReader& read_body) {
  if (head.method != "POST" || head.target != "/v1/mcp") {
    return mcp_error_response(404, kUnknownEndpoint);
  }
  if (head.has_origin) return mcp_error_response(403, kCrossOrigin);
  // A missing header is an empty optional and never equals the expected text, so it is refused as
  // well. The content type must match in full: "application/json; charset=utf-8" fails.
  if (head.host != expected_host) return mcp_error_response(403, kCrossOrigin);
  if (head.content_type != "application/json") return mcp_error_response(403, kCrossOrigin);
  std::optional<BridgeAuthorization> auth;
  if (head.authorization) auth = parse_bridge_authorization(*head.authorization);
  if (!auth) return mcp_error_response(401, kAuthRequired);
  std::optional<int64_t> stamp = parse_timestamp(auth->timestamp);
  if (!stamp || !within_clock_window(*stamp)) return mcp_error_response(401, kClockChanged);
  if (!enabled_grant_exists(shared, auth->id)) return mcp_error_response(401, kAccessDisabled);

  std::optional<std::string> body = read_body();
  if (!body) return mcp_error_response(413, kOversized);

  // The grant may have been disabled or removed while the body was arriving, so it is looked up
  // again. From here the lock is held until the answer is ready, except during an edit.
  std::shared_lock<std::shared_mutex> grants(shared.grants_lock);
  std::optional<records::Grant> grant = find_enabled_grant(shared, auth->id);
  if (!grant) return mcp_error_response(401, kAccessDisabled);
  const std::string nonce = mcp_request_nonce(auth->id, auth->timestamp, auth->nonce);
  if (!mcp_verify_signature(grant->secret, "request", nonce, *body, auth->signature)) {
    return mcp_error_response(401, kBadAuthorization);
  }
  // The request is authenticated from this point on, so each later answer is signed. The nonce in
  // that signature ties the answer to this request.
  const AnswerSigner signer{grant->secret, nonce};
  if (!replay_list_accepts(shared, nonce)) return mcp_signed_error(429, kReplayed, signer);

  // The depth is checked on the raw text, before the parser builds anything from it. The parser is
  // told not to throw and returns a discarded value on bad input.
  if (!json_depth_within(*body)) return mcp_signed_error(400, kInvalidJson, signer);
  nlohmann::json request = nlohmann::json::parse(*body, nullptr, false);
  if (request.is_discarded()) return mcp_signed_error(400, kInvalidJson, signer);
  std::string action;
  nlohmann::json args = nlohmann::json::object();
  // JSON that is not an object, such as [1], leaves the action empty and the arguments as {}, and
  // is refused later as a read. A given "args" replaces the default whatever its type, even null.
  if (request.is_object()) {
    auto found = request.find("action");
    if (found != request.end() && found->is_string()) action = found->get<std::string>();
    auto given = request.find("args");
    if (given != request.end()) args = std::move(*given);
  }

  if (action == "edit_note") {
    if (grant->mode != records::Access::Write)
      return mcp_signed_error(409, kEditingDisabled, signer);
    Result<records::Edit> edit = decode_edit(args);
    if (!edit.ok()) return mcp_signed_error(409, edit.error(), signer);
    const records::Grant copy = *grant;
    // Released before the worker runs, so a long edit does not block a thread that wants to change
    // the grants.
    grants.unlock();
    Result<nlohmann::json> edited = make_error(std::string(kEditFailed));
    try {
      // Keeps the shared state alive during the edit. It throws when no shared_ptr owns the state,
      // so it belongs inside the try.
      std::shared_ptr<McpShared> owner = shared.shared_from_this();
      edited = run_native_edit(owner, copy.id, copy.secret, *edit);
    } catch (const std::exception& e) {
      base::logger("app_lib::mcp")->error("MCP edit failed: {}", e.what());
      edited = make_error(std::string(kEditFailed));
    }
    if (!edited.ok()) return mcp_signed_error(409, edited.error(), signer);
    return mcp_signed_result(*edited, signer);
  }
  return run_read(shared, *grant, action, args, signer);
}

}  // namespace orvelle::mcp
