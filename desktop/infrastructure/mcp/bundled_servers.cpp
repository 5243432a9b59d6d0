#include "desktop/infrastructure/mcp/bundled_servers.hpp"

#include <mutex>

namespace zentova::infra::mcp {

namespace {

std::mutex& provider_mutex() {
  static std::mutex mutex;
  return mutex;
}

CanvasRuntimeEnvProvider& canvas_provider() {
  static CanvasRuntimeEnvProvider provider;
  return provider;
}

}  // namespace

const std::map<std::string, BundledMcpSeedConfig>& default_seed_configs() {
  static const std::map<std::string, BundledMcpSeedConfig> seeds = {
      {"browser-use", {"browser-use", {"--mcp"}, {}, true}},
      {"canvas", {"canvas-mcp-server", {}, {}, true}},
      {"cua-driver", {"cua-driver", {"mcp"}, {}, true}},
      {"crawl4ai", {"crawl4ai", {"--mcp"}, {}, true}},
  };
  return seeds;
}

void set_canvas_runtime_env_provider(CanvasRuntimeEnvProvider provider) {
  std::lock_guard lock(provider_mutex());
  canvas_provider() = std::move(provider);
}

Result<void, std::string> apply_pre_start_hooks(const core::Logger& /*logger*/,
                                                McpStdioServerConfig& config) {
  if (config.name == "canvas") {
    CanvasRuntimeEnvProvider provider;
    {
      std::lock_guard lock(provider_mutex());
      provider = canvas_provider();
    }
    if (!provider) {
      return core::fail(
          std::string("The canvas server's preparation is not available yet in this build."));
    }
    auto env = provider();
    if (!env) return core::fail(std::move(env.error()));
    for (auto& [key, value] : *env) config.env[key] = std::move(value);
    return {};
  }
  if (config.name == "crawl4ai" || config.name == "cua-driver" || config.name == "browser-use") {
    return core::fail("The " + config.name +
                      " server's preparation is not available yet in this build.");
  }
  return {};
}

}  // namespace zentova::infra::mcp
