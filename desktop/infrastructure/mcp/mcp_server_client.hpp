#pragma once

// What the manager needs of a running server's client, whichever its transport.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/domain_error.hpp"
#include "desktop/infrastructure/mcp/mcp_protocol.hpp"

namespace zentova::infra::mcp {

class McpServerClient {
 public:
  virtual ~McpServerClient() = default;
  virtual Result<void, std::string> start() = 0;
  // Never fails.
  virtual void stop() = 0;
  // The tools the server listed at start, in its order.
  virtual std::vector<McpTool> get_tools() const = 0;
  virtual bool is_tool_allowed(std::string_view tool) const = 0;
  virtual void set_allowed_tools(std::vector<std::string> tools) = 0;
  virtual Result<McpToolResult, std::string> call_tool(std::string_view tool,
                                                       std::optional<Json> arguments) = 0;
};

}  // namespace zentova::infra::mcp
