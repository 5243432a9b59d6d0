#pragma once

// The one place in the process that knows which MCP servers run: starts them from their
// runtime descriptions, keeps each running server's client under its name, remembers the last
// start error of each name, lists tools and forwards calls. Every operation blocks its caller
// and may be called from any thread.
//
// The manager's critical sections never throw, so its locks cannot be left half-way by a
// failed holder; only a client's start runs under fault capture.

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error/domain_error.hpp"
#include "core/log/logger.hpp"
#include "desktop/infrastructure/mcp/mcp_protocol.hpp"
#include "desktop/infrastructure/mcp/mcp_server_client.hpp"
#include "desktop/infrastructure/mcp/mcp_server_spec.hpp"

namespace zentova::infra::mcp {

class McpManager {
 public:
  // Seams for tests; the defaults create the real clients and run the real preparations.
  struct Hooks {
    std::function<std::shared_ptr<McpServerClient>(const McpServerSpec&)> make_client;
    std::function<Result<void, std::string>(const core::Logger&, McpStdioServerConfig&)> pre_start;
    // True when a token was stored, false when nothing applied.
    std::function<Result<bool, std::string>(const McpHttpServerConfig&)> repair_http;
  };

  McpManager();
  explicit McpManager(Hooks hooks);

  Result<void, std::string> start_server_spec(McpServerSpec spec);
  Result<void, std::string> stop_server(std::string_view name);
  // Stops every running server and every client in the middle of its start (that start fails).
  Result<void, std::string> stop_all();
  // Stops the client of a start of `name` in progress (that start fails); nothing otherwise.
  void cancel_start(std::string_view name);

  std::vector<std::pair<std::string, McpTool>> get_all_tools() const;
  std::vector<std::pair<std::string, McpTool>> get_all_tools_unfiltered() const;
  std::vector<McpTool> get_server_tools(std::string_view name) const;

  bool is_server_running(std::string_view name) const;
  std::vector<std::string> get_running_servers() const;
  std::vector<std::string> get_starting_servers() const;
  std::optional<std::string> get_server_error(std::string_view name) const;
  void record_server_error(std::string_view name, std::string error);
  void clear_server_error(std::string_view name);

  Result<void, std::string> update_server_allowed_tools(std::string_view name,
                                                        std::vector<std::string> tools);
  Result<McpToolResult, std::string> call_tool(std::string_view server, std::string_view tool,
                                               std::optional<Json> arguments);

 private:
  std::vector<std::pair<std::string, McpTool>> collect_tools(bool filtered) const;

  Hooks hooks_;
  core::Logger logger_;
  mutable std::shared_mutex servers_mutex_;
  std::map<std::string, std::shared_ptr<McpServerClient>, std::less<>> servers_;
  mutable std::mutex starting_mutex_;
  std::set<std::string, std::less<>> starting_servers_;
  // The clients of the starts in progress, once made (guarded by starting_mutex_).
  std::map<std::string, std::shared_ptr<McpServerClient>, std::less<>> starting_clients_;
  mutable std::shared_mutex errors_mutex_;
  std::map<std::string, std::string, std::less<>> server_errors_;
};

// The process-wide manager, created on first use.
McpManager& mcp_manager();

// The message of a caught fault, "unknown panic" for one without a text.
std::string panic_payload_to_string(std::exception_ptr fault);

// "mcp__" + server + "__" + tool.
std::string mcp_tool_id(std::string_view server, std::string_view tool);

// Splits `name` (an MCP tool id without its leading "mcp__") into the longest known server
// name followed by `separator`, and the rest; none when no server matches or the rest is empty.
std::optional<std::pair<std::string, std::string>> parse_prefixed_tool_name(
    std::string_view name, std::string_view separator, const std::vector<std::string>& servers);

}  // namespace zentova::infra::mcp
