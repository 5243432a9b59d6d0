#pragma once

// The built-in MCP servers: their seeds for the configuration file and their preparation
// before each start.

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/error/domain_error.hpp"
#include "core/log/logger.hpp"
#include "desktop/infrastructure/mcp/mcp_server_spec.hpp"

namespace zentova::infra::mcp {

struct BundledMcpSeedConfig {
  std::string command;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  bool disabled = true;
};

// "browser-use", "canvas", "cua-driver", "crawl4ai", each switched off.
const std::map<std::string, BundledMcpSeedConfig>& default_seed_configs();

// The environment the "canvas" server needs ("CANVAS_API_URL", "CANVAS_API_TOKEN"), or the
// reason it cannot be built. Installed by the layer that owns the Canvas connection.
using CanvasRuntimeEnvProvider =
    std::function<Result<std::map<std::string, std::string>, std::string>()>;
void set_canvas_runtime_env_provider(CanvasRuntimeEnvProvider provider);

// Runs the preparation of a built-in server (exact name) on the launch record about to start;
// any other name succeeds unchanged. The error text becomes the server's start error.
Result<void, std::string> apply_pre_start_hooks(const core::Logger& logger,
                                                McpStdioServerConfig& config);

}  // namespace zentova::infra::mcp
