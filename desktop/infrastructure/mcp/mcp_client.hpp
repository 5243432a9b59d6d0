#pragma once

// The client of one MCP server run as a child process: JSON-RPC messages one per line on its
// standard streams. Every operation blocks its caller; one reader thread per running child
// delivers responses to the callers waiting for them, in whatever order the server answers.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/error/domain_error.hpp"
#include "core/log/logger.hpp"
#include "desktop/infrastructure/mcp/mcp_protocol.hpp"
#include "desktop/infrastructure/mcp/mcp_server_client.hpp"
#include "desktop/infrastructure/mcp/mcp_server_spec.hpp"
#include "desktop/infrastructure/mcp/mcp_tool_catalog.hpp"

namespace zentova::core {
class ChildProcess;
}

namespace zentova::infra::mcp {

struct McpReaderHandle;

inline constexpr std::chrono::milliseconds MCP_REQUEST_TIMEOUT{30'000};
// Between SIGTERM and SIGKILL when a server is stopped.
inline constexpr std::chrono::milliseconds MCP_STOP_GRACE{800};

class McpClient final : public McpServerClient {
 public:
  explicit McpClient(McpStdioServerConfig config);
  ~McpClient() override;
  McpClient(const McpClient&) = delete;
  McpClient& operator=(const McpClient&) = delete;

  const std::string& name() const { return config_.name; }

  Result<void, std::string> start() override;
  Result<InitializeResult, std::string> initialize();
  Result<std::vector<McpTool>, std::string> discover_tools();
  Result<JsonRpcResponse, std::string> send_request(std::string method, std::optional<Json> params);
  Result<void, std::string> write_request_line(std::string_view line);
  void drop_pending(std::uint64_t id);
  Result<McpToolResult, std::string> call_tool(std::string_view tool,
                                               std::optional<Json> arguments) override;

  std::vector<McpTool> get_tools() const override;
  std::vector<McpTool> get_exposed_tools() const;
  bool is_tool_allowed(std::string_view tool) const override;
  void set_allowed_tools(std::vector<std::string> tools) override;

  // Never fails. The child's process group gets SIGTERM, then SIGKILL after MCP_STOP_GRACE.
  void stop() override;

  // The process id of the running child, for tests.
  std::optional<int> child_pid() const;
  // Shorter waits for tests of the time-out path.
  void set_request_timeout(std::chrono::milliseconds timeout) { request_timeout_ = timeout; }

  struct Shared;

 private:
  McpStdioServerConfig config_;
  core::Logger logger_;
  std::atomic<std::uint64_t> next_id_{1};
  std::chrono::milliseconds request_timeout_ = MCP_REQUEST_TIMEOUT;
  std::shared_ptr<Shared> shared_;

  mutable std::mutex child_mutex_;
  std::shared_ptr<core::ChildProcess> child_;
  std::mutex reader_mutex_;
  std::thread reader_;
  std::shared_ptr<McpReaderHandle> reader_handle_;

  McpToolCatalog catalog_;
};

}  // namespace zentova::infra::mcp
