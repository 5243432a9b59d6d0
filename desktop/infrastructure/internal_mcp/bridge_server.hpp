#pragma once

// The internal MCP bridge: `zentova --cli --internal-mcp-bridge` is an MCP server on standard
// input and output, one JSON-RPC 2.0 message per line, serving the application's tools.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error/domain_error.hpp"
#include "core/json/json.hpp"
#include "core/log/logger.hpp"
#include "desktop/infrastructure/internal_mcp/app_tool_dispatch.hpp"
#include "desktop/infrastructure/internal_mcp/bridge_runtime.hpp"

namespace zentova::infra::internal_mcp {

inline constexpr std::string_view kBridgeProtocolVersion = "2024-11-05";
inline constexpr std::string_view kBridgeServerVersion = "0.3.73";

using BridgeReply = tl::expected<core::Json, DispatchError>;

// The request side of one bridge: what the loop holds for its whole life.
class BridgeServer {
 public:
  BridgeServer(std::string server_name, InternalMcpBridgeRuntime runtime,
               std::optional<std::string> default_working_dir, RelayEndpoint relay,
               core::Logger logger = core::Logger())
      : server_name_(std::move(server_name)),
        runtime_(std::move(runtime)),
        default_working_dir_(std::move(default_working_dir)),
        relay_(std::move(relay)),
        logger_(std::move(logger)) {}

  // One input line (its line feed and carriage return removed): the reply line, or nothing
  // (blank line, notification).
  std::optional<std::string> handle_line(std::string_view line);
  BridgeReply handle_request(std::string_view method, const std::optional<core::Json>& params);

  const std::string& server_name() const { return server_name_; }
  InternalMcpBridgeRuntime& runtime() { return runtime_; }

 private:
  BridgeReply tools_call(const std::optional<core::Json>& params);
  core::Json tools_list();

  std::string server_name_;
  InternalMcpBridgeRuntime runtime_;
  std::optional<std::string> default_working_dir_;
  RelayEndpoint relay_;
  core::Logger logger_;
};

// {"id":..,"jsonrpc":"2.0","result":..} and {"error":{"code":..,"message":..},"id":..,...}.
core::Json jsonrpc_result(const core::Json& id, core::Json result);
core::Json jsonrpc_error(const core::Json& id, std::int64_t code, std::string_view message);

// Compact JSON, a line feed, then flush, to the file descriptor.
Result<void, std::string> write_jsonrpc_payload(int fd, const core::Json& value);

// Serves lines from `in_fd` and writes replies to `out_fd` until input ends (success) or a
// read or write fails (the error text).
Result<void, std::string> serve_bridge_lines(BridgeServer& server, int in_fd, int out_fd);

// The whole bridge process: start-up from the environment, the loop on standard input and
// output, and the stops at its end. Everything else the process might write to standard
// output is sent to standard error from the start, so standard output carries replies only.
Result<void, std::string> run_internal_mcp_bridge();

}  // namespace zentova::infra::internal_mcp
