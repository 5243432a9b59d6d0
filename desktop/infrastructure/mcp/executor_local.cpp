#include "desktop/infrastructure/mcp/executor_local.hpp"

namespace zentova::infra::mcp {

Result<bool, std::string> repair_executor_local_bearer_token_for_http_config(
    const McpHttpServerConfig& config) {
  if (config.name != EXECUTOR_LOCAL_SERVER_NAME || !config.token_env_key ||
      *config.token_env_key != EXECUTOR_LOCAL_BEARER_TOKEN_KEY) {
    return false;
  }
  return core::fail(std::string("Local Executor discovery is not available yet in this build."));
}

}  // namespace zentova::infra::mcp
