#pragma once

// Discovery of a local Executor daemon (an outside MCP server on this machine) and the repair
// of its bearer token in the credentials vault before its server entry starts.

#include <string>

#include "core/error/domain_error.hpp"
#include "desktop/infrastructure/mcp/mcp_server_spec.hpp"

namespace zentova::infra::mcp {

inline constexpr const char* EXECUTOR_LOCAL_BEARER_TOKEN_KEY = "EXECUTOR_LOCAL_DAEMON_BEARER_TOKEN";
inline constexpr const char* EXECUTOR_LOCAL_BEARER_TOKEN_TITLE =
    "Executor local daemon bearer token";
inline constexpr const char* EXECUTOR_LOCAL_SERVER_NAME = "executor";

// True when a token was stored; false when the config is not the local Executor's or nothing
// was needed; an error text otherwise.
Result<bool, std::string> repair_executor_local_bearer_token_for_http_config(
    const McpHttpServerConfig& config);

}  // namespace zentova::infra::mcp
