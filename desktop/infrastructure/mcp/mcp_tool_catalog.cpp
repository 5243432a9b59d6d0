#include "desktop/infrastructure/mcp/mcp_tool_catalog.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace zentova::infra::mcp {

std::vector<McpTool> McpToolCatalog::tools() const {
  std::lock_guard lock(tools_mutex_);
  return tools_;
}

void McpToolCatalog::replace(std::vector<McpTool> tools) {
  std::lock_guard lock(tools_mutex_);
  tools_ = std::move(tools);
}

void McpToolCatalog::clear() { replace({}); }

bool McpToolCatalog::allows(std::string_view tool) const {
  std::shared_lock lock(allowed_mutex_);
  return allowed_.empty() || std::find(allowed_.begin(), allowed_.end(), tool) != allowed_.end();
}

void McpToolCatalog::set_allowed(std::vector<std::string> allowed) {
  std::unique_lock lock(allowed_mutex_);
  allowed_ = std::move(allowed);
}

std::vector<McpTool> McpToolCatalog::exposed() const {
  auto listed = tools();
  std::erase_if(listed, [&](const McpTool& tool) { return !allows(tool.name); });
  return listed;
}

Result<McpToolResult, std::string> call_allowed_tool(const McpToolCatalog& catalog,
                                                     std::string_view server, std::string_view tool,
                                                     std::optional<Json> arguments,
                                                     const McpRequestSender& send) {
  if (!catalog.allows(tool)) {
    return core::fail(
        fmt::format("Tool execution failed: tool '{}' is disabled by allowlist for MCP server '{}'",
                    tool, server));
  }
  auto response = send("tools/call", tool_call_params(tool, std::move(arguments)));
  if (!response) return core::fail(std::move(response.error()));
  if (!response->result) return core::fail(std::string("No result in tools/call response"));
  auto result = decode_tool_result(*response->result);
  if (!result) return core::fail("Failed to parse tool call result: " + result.error());
  return result;
}

}  // namespace zentova::infra::mcp
