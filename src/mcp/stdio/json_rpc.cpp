/*
 * Cuts a byte stream into lines and runs the server side of a JSON-RPC session. LineFramer emits
 * lines to a sink, and McpSession::receive_line takes one line, checks it and treats it as a
 * notification or a request. Before initialize succeeds, ping is the only other request that gets
 * a result; afterwards tool requests run through post_ while the rest are answered on the calling
 * thread. The mutex guards the protocol version, the initialized flag and the two id sets, and it
 * is released before an answer is written.
 */
#include "mcp/stdio/json_rpc.h"

#include <algorithm>
#include <optional>

#include "base/json_text.h"
#include "mcp/json_depth.h"

namespace orvelle::mcp {

namespace {

using nlohmann::json;

bool blank(std::string_view line) {
  return std::all_of(line.begin(), line.end(),
                     [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
}

// JSON-RPC ids are strings or numbers; MCP forbids null.
bool valid_id(const json& id) {
  // Among numbers only integers pass: 7 is a valid id, 7.0 and 1.5 are not.
  return id.is_string() || id.is_number_integer();
}

// The JSON text keeps the types apart: the string "1" keeps its quotes and so differs from the
// number 1.
std::string id_key(const json& id) {
  return base::json_text(id);
}

json error_message(const json& id, int code, std::string_view message) {
  return {{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}};
}

std::string line_of(const json& message) {
  return base::json_text(message);
}

// A value that is not an object acts like one without the key, so callers need no type test. The
// pointer leads into params and is valid only while that lives unchanged.
const json* member(const json& params, std::string_view key) {
  if (!params.is_object()) return nullptr;
  auto found = params.find(key);
  return found == params.end() ? nullptr : &*found;
}

}  // namespace

std::string negotiate_protocol_version(std::string_view requested) {
  for (std::string_view known : kProtocolVersions) {
    if (known == requested) return std::string(known);
  }
  // An unknown version is not an error: the client is offered the latest one and can decide
  // whether to go on.
  return std::string(kLatestProtocolVersion);
}

// pending_ carries an unfinished line between calls, so it does not matter where reads split the
// input: "ab" followed by "c\nd" emits "abc" and keeps "d".
void LineFramer::feed(std::string_view bytes, const Sink& sink) {
  while (!bytes.empty()) {
    const size_t newline = bytes.find('\n');
    const std::string_view piece = bytes.substr(0, newline);
    if (!dropping_) {
      // The limit counts a carriage return before the newline too. An overlong line is discarded
      // up to its newline without reaching the sink, and shrink_to_fit asks for its memory back,
      // which clear alone would keep.
      if (pending_.size() + piece.size() > max_content_) {
        dropping_ = true;
        pending_.clear();
        pending_.shrink_to_fit();
      } else {
        pending_.append(piece);
      }
    }
    if (newline == std::string_view::npos) return;
    if (dropping_) {
      dropping_ = false;
    } else {
      emit(sink);
    }
    bytes.remove_prefix(newline + 1);
  }
}

void LineFramer::finish(const Sink& sink) {
  if (!dropping_ && !pending_.empty()) emit(sink);
  dropping_ = false;
  pending_.clear();
}

void LineFramer::emit(const Sink& sink) {
  std::string line = std::move(pending_);
  // A moved-from string has unspecified content, so it is cleared before the next line is
  // gathered.
  pending_.clear();
  if (!line.empty() && line.back() == '\r') line.pop_back();
  sink(line);
}

McpSession::McpSession(McpRequestHandler& handler, Writer write, Post post)
    : handler_(handler), write_(std::move(write)), post_(std::move(post)) {}

bool McpSession::initialized() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return initialized_;
}

void McpSession::receive_line(std::string_view line) {
  if (blank(line)) return;
  // A line that fails the depth test is never parsed and is treated as malformed JSON. The reply
  // has a null id because none could be read.
  json message =
      json_depth_within(line) ? json::parse(line, nullptr, false) : json(json::value_t::discarded);
  if (message.is_discarded()) {
    write_(line_of(error_message(nullptr, kParseError, "Parse error")));
    return;
  }
  // This also refuses an array, the JSON-RPC batch form, with a single error.
  if (!message.is_object()) {
    write_(line_of(error_message(nullptr, kInvalidRequest, "Invalid Request")));
    return;
  }
  const json* id = member(message, "id");
  const json* method = member(message, "method");
  if (method == nullptr && id != nullptr &&
      (member(message, "result") != nullptr || member(message, "error") != nullptr)) {
    return;  // an answer to a request of ours; this server sends none
  }
  const json* version = member(message, "jsonrpc");
  const bool well_formed = version != nullptr && *version == "2.0" && method != nullptr &&
                           method->is_string() && (id == nullptr || valid_id(*id));
  if (!well_formed) {
    // A usable id is returned even when the rest is wrong, so a request with id 5 and version
    // "1.0" gets an error for 5. An explicit null id does not make a notification: it fails
    // valid_id and is answered with null.
    const json reply_id = id != nullptr && valid_id(*id) ? *id : json(nullptr);
    write_(line_of(error_message(reply_id, kInvalidRequest, "Invalid Request")));
    return;
  }
  const json* params = member(message, "params");
  const json no_params = json::object();
  const std::string name = method->get<std::string>();
  try {
    if (id == nullptr) {
      handle_notification(name, params ? *params : no_params);
    } else {
      handle_request(*id, name, params ? *params : no_params);
    }
  } catch (const std::exception&) {
    // A notification gets no answer, so its exception ends here silently.
    if (id != nullptr) write_(line_of(error_message(*id, kInternalError, "Internal error")));
  }
}

void McpSession::handle_notification(const std::string& method, const json& params) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (method == "notifications/initialized") {
    // Ignored until an initialize request has set the protocol version.
    if (!protocol_version_.empty()) initialized_ = true;
  } else if (method == "notifications/cancelled") {
    // A cancelled request is not answered; one already answered is left alone.
    const json* request = member(params, "requestId");
    // Ids that are not in flight are skipped; otherwise they would stay in cancelled_ and silence
    // a later request with the same id.
    if (request != nullptr && valid_id(*request) && in_flight_.contains(id_key(*request))) {
      cancelled_.insert(id_key(*request));
    }
  }
}

void McpSession::answer(const json& id, const RpcReply& reply) {
  if (const auto* error = std::get_if<RpcError>(&reply)) {
    write_(line_of(error_message(id, error->code, error->message)));
    return;
  }
  write_(line_of({{"jsonrpc", "2.0"}, {"id", id}, {"result", std::get<json>(reply)}}));
}

void McpSession::run_later(const json& id, std::function<RpcReply()> work) {
  const std::string key = id_key(id);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Entered before posting, so a fast job cannot try to erase its id before it is there, and a
    // cancellation that follows finds it.
    in_flight_.insert(key);
  }
  // The job holds a plain this, so whoever supplies post_ must keep the session alive until the
  // job has run.
  post_([this, id, key, work = std::move(work)] {
    // This reply stands if work throws, so the request is still answered.
    RpcReply reply = RpcError{kInternalError, "Internal error"};
    try {
      reply = work();
    } catch (const std::exception&) {
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Both sets change under one lock, so a cancellation either is seen here or finds the id
      // gone. It does not interrupt work; it only suppresses the answer.
      in_flight_.erase(key);
      if (cancelled_.erase(key) > 0) return;
    }
    answer(id, reply);
  });
}

void McpSession::handle_request(const json& id, const std::string& method, const json& params) {
  std::string protocol;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Copied so that the handler calls and writes below run without the lock.
    protocol = protocol_version_;
  }
  if (method == "ping") {
    answer(id, json::object());
    return;
  }
  if (method == "initialize") {
    if (!protocol.empty()) {
      answer(id, RpcError{kInvalidRequest, "The session is already initialized."});
      return;
    }
    const json* requested = member(params, "protocolVersion");
    if (requested == nullptr || !requested->is_string()) {
      answer(id, RpcError{kInvalidParams, "Invalid params: protocolVersion is required."});
      return;
    }
    // The version is stored only after this call returns, so if it throws, the session stays
    // uninitialized and the client may try again.
    json result = handler_.server_info();
    result["protocolVersion"] = negotiate_protocol_version(requested->get<std::string>());
    {
      std::lock_guard<std::mutex> lock(mutex_);
      protocol_version_ = result["protocolVersion"].get<std::string>();
    }
    answer(id, result);
    return;
  }
  if (protocol.empty()) {
    answer(id, RpcError{kInvalidRequest, "The session is not initialized."});
    return;
  }

  if (method == "tools/list") {
    run_later(id, [this] { return handler_.list_tools(); });
  } else if (method == "tools/call") {
    const json* name = member(params, "name");
    const json* arguments = member(params, "arguments");
    // Arguments may be absent, null or an object. The first two reach the tool as a null pointer,
    // which keeps them distinct from an empty object.
    if (name == nullptr || !name->is_string() ||
        (arguments != nullptr && !arguments->is_object() && !arguments->is_null())) {
      answer(id, RpcError{kInvalidParams,
                          "Invalid params: a tool name and an arguments object "
                          "are expected."});
      return;
    }
    std::string tool = name->get<std::string>();
    // The job may run after receive_line has returned and its message is gone, so it owns copies
    // of the name and arguments.
    std::optional<json> given;
    if (arguments != nullptr && arguments->is_object()) given = *arguments;
    run_later(id, [this, tool = std::move(tool), given = std::move(given)]() -> RpcReply {
      return handler_.call_tool(tool, given ? &*given : nullptr);
    });
  } else if (method == "resources/list") {
    // Answered in place and never entered in in_flight_, so a cancellation has no effect on
    // resource requests.
    answer(id, handler_.list_resources());
  } else if (method == "resources/read") {
    const json* uri = member(params, "uri");
    if (uri == nullptr || !uri->is_string()) {
      answer(id, RpcError{kInvalidParams, "Invalid params: uri is required."});
      return;
    }
    answer(id, handler_.read_resource(uri->get<std::string>(), protocol));
  } else if (method == "resources/templates/list") {
    // This and the next three methods give fixed replies instead of an unknown-method error, and a
    // log level is accepted without being stored.
    answer(id, json{{"resourceTemplates", json::array()}});
  } else if (method == "prompts/list") {
    answer(id, json{{"prompts", json::array()}});
  } else if (method == "completion/complete") {
    answer(id, json{{"completion", {{"values", json::array()}}}});
  } else if (method == "logging/setLevel") {
    answer(id, json::object());
  } else {
    answer(id, RpcError{kMethodNotFound, "Method not found"});
  }
}

}  // namespace orvelle::mcp
