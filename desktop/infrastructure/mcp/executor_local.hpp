#pragma once

// Discovery of a local Executor daemon (an outside program serving MCP over HTTP on this
// machine): which addresses are local, the base address and MCP endpoint a user's text stands
// for, the daemon's control manifest, and the repair of its bearer token in the credentials
// vault before its server entry starts.

#include <optional>
#include <string>
#include <string_view>

#include "core/error/domain_error.hpp"
#include "desktop/infrastructure/mcp/mcp_server_spec.hpp"

namespace zentova::infra::mcp {

inline constexpr const char* EXECUTOR_LOCAL_BEARER_TOKEN_KEY = "EXECUTOR_LOCAL_DAEMON_BEARER_TOKEN";
inline constexpr const char* EXECUTOR_LOCAL_BEARER_TOKEN_TITLE =
    "Executor local daemon bearer token";
inline constexpr const char* EXECUTOR_LOCAL_SERVER_NAME = "executor";

struct ExecutorBaseUrl {
  std::string base_url;
  std::string mcp_uri;
};

struct ExecutorLocalControl {
  std::string origin;  // as written in the manifest
  std::optional<std::string> bearer_token;
};

struct ExecutorLocalEndpoint {
  std::string base_url;
  std::string mcp_uri;
  std::optional<ExecutorLocalControl> control;
};

// localhost, 127.0.0.1, 0.0.0.0 and the IPv6 loopback, after the URL rules normalised the host.
bool is_local_executor_url(std::string_view url);
Result<ExecutorBaseUrl, std::string> normalize_executor_base_url(std::string_view text);
// EXECUTOR_HOME (as set), else ~/.executor: server-control/server.json. Every problem reads as
// no manifest.
std::optional<ExecutorLocalControl> read_executor_local_control();
Result<ExecutorLocalEndpoint, std::string> discovered_executor_local_endpoint_with_control(
    std::string_view configured_url, std::optional<ExecutorLocalControl> control);

// True when a token was stored; false when the config is not the local Executor's or nothing
// was needed; an error text otherwise.
Result<bool, std::string> repair_executor_local_bearer_token_for_http_config(
    const McpHttpServerConfig& config);

}  // namespace zentova::infra::mcp
