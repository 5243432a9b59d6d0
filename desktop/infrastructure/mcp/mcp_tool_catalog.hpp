#pragma once

// What both clients keep of a server's tools: the list from its start and the allow-list that
// filters what is offered and may be called.

#include <functional>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/domain_error.hpp"
#include "desktop/infrastructure/mcp/mcp_protocol.hpp"

namespace zentova::infra::mcp {

class McpToolCatalog {
 public:
  explicit McpToolCatalog(std::vector<std::string> allowed) : allowed_(std::move(allowed)) {}

  std::vector<McpTool> tools() const;
  void replace(std::vector<McpTool> tools);
  void clear();
  // An empty allow-list allows every tool; otherwise exact, case-sensitive names.
  bool allows(std::string_view tool) const;
  void set_allowed(std::vector<std::string> allowed);
  std::vector<McpTool> exposed() const;

 private:
  mutable std::mutex tools_mutex_;
  std::vector<McpTool> tools_;
  mutable std::shared_mutex allowed_mutex_;
  std::vector<std::string> allowed_;
};

using McpRequestSender =
    std::function<Result<JsonRpcResponse, std::string>(std::string method, std::optional<Json>)>;

// "tools/call" of an allowed tool through `send`, its result read as a tool result; a tool
// outside the allow-list is refused without sending anything.
Result<McpToolResult, std::string> call_allowed_tool(const McpToolCatalog& catalog,
                                                     std::string_view server, std::string_view tool,
                                                     std::optional<Json> arguments,
                                                     const McpRequestSender& send);

}  // namespace zentova::infra::mcp
