#pragma once

// The client of one MCP server reached over streamable HTTP: every JSON-RPC request is one
// POST; the reply carries the response as JSON or inside an event stream. No thread or process
// of its own; every operation blocks its caller.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/domain_error.hpp"
#include "core/log/logger.hpp"
#include "desktop/infrastructure/mcp/mcp_protocol.hpp"
#include "desktop/infrastructure/mcp/mcp_server_client.hpp"
#include "desktop/infrastructure/mcp/mcp_server_spec.hpp"
#include "desktop/infrastructure/mcp/mcp_tool_catalog.hpp"

namespace zentova::infra::mcp {

// 16 MiB: the largest reply body the client holds.
inline constexpr std::size_t MCP_HTTP_BODY_CAP = 16 * 1024 * 1024;

// Reads secrets by name: a value, none when nothing is stored, or an error text.
class SecretResolver {
 public:
  virtual ~SecretResolver() = default;
  virtual Result<std::optional<std::string>, std::string> lookup(std::string_view name) const = 0;
};

// The extension secrets of the credentials vault, read anew on every lookup.
class VaultSecretResolver final : public SecretResolver {
 public:
  Result<std::optional<std::string>, std::string> lookup(std::string_view name) const override;
};

// Fills the ${NAME} references of a header value. Ok(value) filled; Ok(none) when a reference
// names a secret outside `allowed` or one that is not stored; an error for an unterminated
// reference or a failing lookup.
Result<std::optional<std::string>, std::string> fill_header_template(
    std::string_view value, const std::vector<std::string>& allowed,
    const SecretResolver& resolver);

// Takes the response out of an event-stream body: the first "message" event (an event without
// a name is one) whose data is not a message of the server's own ("method").
class McpSseReader {
 public:
  // Feeds one line (without its terminator); true once a qualifying event was found.
  bool feed_line(std::string_view line);
  // Ends the stream; true when the pending event qualifies.
  bool finish();
  // The data of the qualifying event.
  const std::string& data() const { return result_; }

 private:
  bool end_event();

  std::optional<std::string> event_;
  std::string data_;
  bool have_data_ = false;
  std::string result_;
};

class McpHttpClient final : public McpServerClient {
 public:
  explicit McpHttpClient(McpHttpServerConfig config,
                         std::shared_ptr<SecretResolver> resolver = nullptr);
  ~McpHttpClient() override;

  Result<void, std::string> start() override;
  void stop() override;
  Result<JsonRpcResponse, std::string> send_request(std::string method, std::optional<Json> params);
  void set_session_id(std::optional<std::string> id);
  std::optional<std::string> session_id() const;
  Result<McpToolResult, std::string> call_tool(std::string_view tool,
                                               std::optional<Json> arguments) override;
  std::vector<McpTool> get_tools() const override;
  std::vector<McpTool> get_exposed_tools() const;
  bool is_tool_allowed(std::string_view tool) const override;
  void set_allowed_tools(std::vector<std::string> tools) override;

 private:
  struct Reply;
  // The configured headers, the session id and the bearer token; an error ends the request.
  Result<std::vector<std::pair<std::string, std::string>>, std::string> request_headers(
      bool with_session);
  Result<Reply, std::string> post(const std::string& body, bool with_session);
  Result<JsonRpcResponse, std::string> decode_reply(const Reply& reply);
  void send_initialized_notification();

  McpHttpServerConfig config_;
  std::shared_ptr<SecretResolver> resolver_;
  core::Logger logger_;
  std::atomic<std::uint64_t> next_id_{1};
  std::atomic<bool> started_{false};
  McpToolCatalog catalog_;
  mutable std::mutex session_mutex_;
  std::optional<std::string> session_id_;
};

}  // namespace zentova::infra::mcp
