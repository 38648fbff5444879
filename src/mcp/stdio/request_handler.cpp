/*
 * Answers MCP requests from the connection file, the built-in guides and schema, and a forwarding
 * callback. A tool listing or call first loads the connection, whose mode decides whether the edit
 * tool is offered or accepted. A call then passes the edit check, the locally answered guide tool
 * and the list of known names before it reaches the callback. Problems in a call come back as
 * results marked isError, while failed listings and resource reads come back as RpcError. No
 * method writes to the members, which matters because calls may overlap; the callback must bear
 * concurrent calls itself.
 */
#include "mcp/stdio/request_handler.h"

#include <algorithm>
#include <optional>

#include "base/json_text.h"
#include "mcp/stdio/bridge_client.h"
#include "mcp/tools/catalogue.h"

namespace orvelle::mcp {

namespace {

using nlohmann::json;

constexpr std::string_view kAccessUnavailable =
    "MCP access is unavailable. Reconnect from Orvelle Settings → Integrations.";
constexpr std::string_view kEditingDisabled =
    "Editing is disabled for this vault. Enable it explicitly in Orvelle Settings → Integrations "
    "and reconnect your MCP client.";
constexpr std::string_view kChooseTopic = "Choose a feature-guide topic.";
constexpr std::string_view kUnknownGuide = "Unknown feature guide.";
constexpr std::string_view kUnknownTool = "Unknown or unauthorized MCP tool.";
constexpr std::string_view kUnknownResource = "Unknown resource.";
constexpr std::string_view kBadResourceMetadata = "Invalid built-in resource metadata.";
constexpr std::string_view kGuideTool = "get_feature_guide";
// From this revision on, an unknown resource is an invalid parameter.
constexpr std::string_view kInvalidParamsForUnknownResource = "2026-07-28";

// An absent key passes, but a key present with the value null does not, because null satisfies
// none of the type checks handed in here.
bool optional_of(const json& entry, std::string_view key, bool (json::*is)() const noexcept) {
  auto found = entry.find(key);
  return found == entry.end() || ((*found).*is)();
}

// Copies the four known keys into a fresh object, so an extra key in the entry is dropped instead
// of reaching the client.
std::optional<json> resource_entry_from_json(const json& entry) {
  if (!entry.is_object()) return std::nullopt;
  auto uri = entry.find("uri");
  auto name = entry.find("name");
  if (uri == entry.end() || !uri->is_string() || name == entry.end() || !name->is_string()) {
    return std::nullopt;
  }
  if (!optional_of(entry, "title", &json::is_string) ||
      !optional_of(entry, "mimeType", &json::is_string)) {
    return std::nullopt;
  }
  json out = json::object();
  for (std::string_view key : {"uri", "name", "title", "mimeType"}) {
    if (auto found = entry.find(key); found != entry.end()) out[std::string(key)] = *found;
  }
  return out;
}

// Any mode other than Write counts as read-only, so a value added to Access would not grant
// editing by itself.
bool write_connection(const records::Connection& connection) {
  return connection.mode == records::Access::Write;
}

}  // namespace

// One field of the wrong type rejects the whole entry rather than just that field.
std::optional<json> tool_description_from_json(const json& entry) {
  if (!entry.is_object()) return std::nullopt;
  auto name = entry.find("name");
  auto input = entry.find("inputSchema");
  if (name == entry.end() || !name->is_string() || input == entry.end() || !input->is_object()) {
    return std::nullopt;
  }
  // Keep these keys in step with the copy list below: a key copied but not checked would go out
  // with an unverified type, and one checked but not copied would be lost.
  if (!optional_of(entry, "title", &json::is_string) ||
      !optional_of(entry, "description", &json::is_string) ||
      !optional_of(entry, "outputSchema", &json::is_object) ||
      !optional_of(entry, "annotations", &json::is_object) ||
      !optional_of(entry, "icons", &json::is_array) ||
      !optional_of(entry, "_meta", &json::is_object)) {
    return std::nullopt;
  }
  json out = json::object();
  for (std::string_view key : {"name", "title", "description", "inputSchema", "outputSchema",
                               "annotations", "icons", "_meta"}) {
    if (auto found = entry.find(key); found != entry.end()) out[std::string(key)] = *found;
  }
  return out;
}

json tool_success(const json& value) {
  // The nested braces make content an array holding one object, since MCP expects a list even for
  // a single text block.
  json result = {
      {"content", json::array({{{"type", "text"}, {"text", base::json_text(value)}}})},
      {"isError", false},
  };
  // Clients validate structured content as an object; other values travel as text only.
  if (value.is_object()) result["structuredContent"] = value;
  return result;
}

json tool_failure(std::string_view message) {
  return {
      {"content", json::array({{{"type", "text"}, {"text", message}}})},
      {"isError", true},
  };
}

McpStdioHandler::McpStdioHandler(std::filesystem::path connection_path, std::string version,
                                 BridgeForward forward)
    : connection_path_(std::move(connection_path)),
      version_(std::move(version)),
      forward_(std::move(forward)) {}

json McpStdioHandler::server_info() {
  // An empty object declares a capability without sub-options such as listChanged, so the client
  // is not told to expect change notices.
  return {
      {"capabilities", {{"resources", json::object()}, {"tools", json::object()}}},
      {"serverInfo", {{"name", "orvelle"}, {"version", version_}}},
      {"instructions", kServerInstructions},
  };
}

RpcReply McpStdioHandler::list_tools() {
  Result<records::Connection> connection = load_connection_file(connection_path_);
  // The listing replaces the loader's reason with one fixed text, whereas call_tool passes the
  // reason on.
  if (!connection.ok()) return RpcError{kInternalError, std::string(kAccessUnavailable)};
  json tools = json::array();
  for (const json& entry : tool_catalogue(write_connection(*connection))) {
    std::optional<json> tool = tool_description_from_json(entry);
    // One malformed entry fails the whole listing, so a client never takes a shortened list for
    // the complete one.
    if (!tool) return RpcError{kInternalError, std::string(kAccessUnavailable)};
    tools.push_back(std::move(*tool));
  }
  return json{{"tools", std::move(tools)}};
}

json McpStdioHandler::call_tool(const std::string& name, const json* arguments) {
  Result<records::Connection> connection = load_connection_file(connection_path_);
  if (!connection.ok()) return tool_failure(connection.error());
  const bool write = write_connection(*connection);
  // The listing leaves the edit tool out for a read connection, but a client can still call it by
  // name, so it is refused here too. This must come before the name check below, which accepts the
  // edit tool without looking at the mode.
  if (name == kEditToolName && !write) return tool_failure(kEditingDisabled);

  // Answered without the callback, yet still after the connection was loaded, so the guide tool
  // also fails when the file cannot be loaded.
  if (name == kGuideTool) {
    const json* topic = nullptr;
    if (arguments != nullptr) {
      // On a value that is not an object, find gives end(), so arguments sent as an array get the
      // same message as a missing topic.
      auto found = arguments->find("topic");
      if (found != arguments->end()) topic = &*found;
    }
    if (topic == nullptr || !topic->is_string()) return tool_failure(kChooseTopic);
    std::optional<std::string> markdown = feature_guide(topic->get<std::string>());
    if (!markdown) return tool_failure(kUnknownGuide);
    return tool_success(
        {{"topic", *topic}, {"markdown", *markdown}, {"writeToolsAvailable", write}});
  }

  // A forwarded tool added to the catalogue must also be in kReadToolNames, or clients would see
  // it listed and have every call refused.
  const bool listed = name == kEditToolName ||
                      std::find(std::begin(kReadToolNames), std::end(kReadToolNames), name) !=
                          std::end(kReadToolNames);
  if (!listed) return tool_failure(kUnknownTool);

  // A call without arguments is forwarded with an empty object instead of a null pointer.
  Result<json> result =
      forward_(*connection, name, arguments != nullptr ? *arguments : json::object());
  if (!result.ok()) return tool_failure(result.error());
  return tool_success(*result);
}

// Unlike list_tools this loads no connection, so the resources are listed even when the connection
// file is unusable.
RpcReply McpStdioHandler::list_resources() {
  json entries = json::array();
  for (const FeatureGuide& guide : feature_guides()) {
    // The topic "tags", for instance, would get the name "guide-tags" and a URI of the prefix plus
    // "tags"; read_resource cuts the same prefix off to find the guide again.
    entries.push_back({{"uri", std::string(kGuideUriPrefix) + guide.topic},
                       {"name", "guide-" + guide.topic},
                       {"title", "Orvelle: " + guide.topic},
                       {"mimeType", "text/markdown"}});
  }
  entries.push_back({{"uri", kFrontmatterSchemaUri},
                     {"name", "frontmatter-schema"},
                     {"title", "Orvelle frontmatter schema"},
                     {"mimeType", "application/schema+json"}});
  json resources = json::array();
  for (const json& entry : entries) {
    std::optional<json> resource = resource_entry_from_json(entry);
    if (!resource) return RpcError{kInternalError, std::string(kBadResourceMetadata)};
    resources.push_back(std::move(*resource));
  }
  return json{{"resources", std::move(resources)}};
}

RpcReply McpStdioHandler::read_resource(const std::string& uri, std::string_view protocol_version) {
  std::string text;
  std::string mime;
  if (uri == kFrontmatterSchemaUri) {
    text = base::json_text(frontmatter_schema(), 2);
    mime = "application/schema+json";
  } else if (uri.starts_with(kGuideUriPrefix)) {
    std::optional<std::string> markdown = feature_guide(uri.substr(kGuideUriPrefix.size()));
    if (markdown) {
      text = std::move(*markdown);
      mime = "text/markdown";
    }
  }
  // An empty mime is the sign that nothing was found, so each branch that finds a resource must
  // set it. A URI with the guide prefix but an unknown topic ends here as well.
  if (mime.empty()) {
    // A session on "2025-11-25" gets -32002, one on "2026-07-28" gets -32602.
    const int code =
        protocol_version == kInvalidParamsForUnknownResource ? kInvalidParams : kResourceNotFound;
    return RpcError{code, std::string(kUnknownResource)};
  }
  json content = {{"uri", uri}, {"mimeType", mime}, {"text", std::move(text)}};
  return json{{"contents", json::array({std::move(content)})}};
}

}  // namespace orvelle::mcp
