#pragma once

// The tool runtime served by the bridge, by the lazy meta-tools and by scheduled internal tool
// steps: a registry filled from the bridge variables.

#include <memory>
#include <optional>
#include <string>

#include "core/error/domain_error.hpp"
#include "desktop/domain/remote_workspace/remote_workspace_target.hpp"
#include "desktop/infrastructure/internal_mcp/bridge_environment.hpp"
#include "modules/agent-core/src/tools/registry/tool_registry.hpp"

namespace zentova::infra::internal_mcp {

class AcpBridgeImageProvider;

// The model route the bridge's image tools use: provider "acp-bridge" and its one model.
struct BridgeImageContext {
  std::string provider_id = "acp-bridge";
  std::string model_id;
  std::shared_ptr<AcpBridgeImageProvider> provider;
};

struct BridgeRegistryParts {
  agent::ToolRegistry registry;
  std::optional<domain::RemoteWorkspaceTarget> remote_workspace;
};

struct InternalMcpBridgeRuntime {
  agent::ToolRegistry registry;
  std::optional<domain::RemoteWorkspaceTarget> remote_workspace;
  std::optional<std::string> parent_conversation_id;

  // Stops what the runtime started. SDK extension processes are not built yet, so a runtime
  // owns none and this only drops its parts.
  void shutdown();
};

inline constexpr std::string_view kComputerControlUnavailable =
    "The computer-control tools are not available yet in this build.";

// The bridge's registry for its profile, read from the variables in the order context, remote
// workspace, tools, Google availability, discovery filter; the first failure is returned.
Result<BridgeRegistryParts, std::string> build_internal_bridge_registry_with_sdk_configs(
    const BridgeEnvironment& env, bool computer_control);
Result<BridgeRegistryParts, std::string>
build_internal_bridge_registry_with_sdk_configs_for_context(
    const BridgeEnvironment& env, bool computer_control,
    std::optional<BridgeImageContext> image_context);
InternalMcpBridgeRuntime build_internal_bridge_runtime_from_parts(
    BridgeRegistryParts parts, std::optional<std::string> parent_conversation_id,
    bool computer_control);
// A fresh runtime in the application process (lazy meta-tools, scheduled steps).
Result<InternalMcpBridgeRuntime, std::string> build_lazy_zentova_tool_runtime(
    std::optional<std::string> parent_conversation_id);

}  // namespace zentova::infra::internal_mcp
