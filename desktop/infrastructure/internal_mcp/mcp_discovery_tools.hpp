#pragma once

// search_mcp_tool and call_mcp_tool: an agent reaches the user's configured MCP servers
// through them without every tool schema of every server in its context. Servers are started
// on demand through the process-wide MCP manager and stay running under it.

#include <optional>
#include <string>
#include <vector>

#include "core/error/domain_error.hpp"
#include "core/json/json.hpp"
#include "desktop/domain/provider/entity/chat_message.hpp"
#include "modules/agent-core/src/tools/registry/tool_registry.hpp"

namespace zentova::infra::internal_mcp {

// Registers both tools; no list means every configured server is reachable. The list is
// cleaned (trimmed, empties and exact repeats dropped) and matched ignoring ASCII case.
void register_mcp_discovery_tools_with_allowed_servers(
    agent::ToolRegistry& registry, std::optional<std::vector<std::string>> allowed);

agent::ToolSpec search_mcp_tool_spec();
agent::ToolSpec call_mcp_tool_spec();

// A base64 image (or a data: URL) checked for model input; the error names the cause.
Result<domain::ImageData, std::string> normalize_provider_image_for_model_input(
    std::string_view data, std::string_view media_type);

}  // namespace zentova::infra::internal_mcp
