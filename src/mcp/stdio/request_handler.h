#pragma once
// The helper's answers to MCP: the server information, the tools the connection's mode allows,
// the built-in guides and frontmatter schema as resources, the guide tool answered here, and
// every other tool forwarded to the application. The connection file is loaded again for every
// tool listing and call, so a grant changed in the application counts from the next request.

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/result.h"
#include "mcp/stdio/json_rpc.h"
#include "records/mcp.h"

namespace orvelle::mcp {

// The one call that leaves the helper; a seam so the handler can be tested without a network.
using BridgeForward = std::function<Result<nlohmann::json>(
    const records::Connection&, std::string_view action, const nlohmann::json& args)>;

class McpStdioHandler : public McpRequestHandler {
 public:
  McpStdioHandler(std::filesystem::path connection_path, std::string version,
                  BridgeForward forward);

  nlohmann::json server_info() override;
  RpcReply list_tools() override;
  nlohmann::json call_tool(const std::string& name, const nlohmann::json* arguments) override;
  RpcReply list_resources() override;
  RpcReply read_resource(const std::string& uri, std::string_view protocol_version) override;

 private:
  std::filesystem::path connection_path_;
  std::string version_;
  BridgeForward forward_;
};

// The tool shape of the MCP listing taken from one catalogue entry, or none when the entry does
// not have it (a name, an input schema object, and the optional members of their types).
std::optional<nlohmann::json> tool_description_from_json(const nlohmann::json& entry);

// A tool result: the value as compact text and as structured content, or the message as an error.
nlohmann::json tool_success(const nlohmann::json& value);
nlohmann::json tool_failure(std::string_view message);

}  // namespace orvelle::mcp
