#include "desktop/infrastructure/internal_mcp/bridge_runtime.hpp"

#include "core/text/text.hpp"
#include "desktop/domain/provider_models/acp_presets.hpp"
#include "desktop/infrastructure/agent_next_gen/core_tool_handler.hpp"
#include "desktop/infrastructure/internal_mcp/acp_bridge_image_provider.hpp"
#include "desktop/infrastructure/internal_mcp/mcp_discovery_tools.hpp"

namespace zentova::infra::internal_mcp {
namespace {

// The application tools exposed to a bridge: the built-in agent tools until the runtime
// package service is built.
void register_bridge_app_tools(agent::ToolRegistry& registry,
                               const std::optional<BridgeImageContext>& image_context) {
  std::optional<agent_next_gen::ImageToolRuntimeContext> context;
  if (image_context) {
    context = agent_next_gen::ImageToolRuntimeContext{image_context->provider_id,
                                                      image_context->model_id};
  }
  auto handler = std::make_shared<agent_next_gen::CoreToolHandler>(
      std::move(context), agent_next_gen::default_screenshot_executor);
  agent_next_gen::register_builtin_agent_tools(registry, handler, /*has_custom_cli_tools=*/false);
}

}  // namespace

void InternalMcpBridgeRuntime::shutdown() {
  registry = agent::ToolRegistry();
  remote_workspace.reset();
  parent_conversation_id.reset();
}

Result<BridgeRegistryParts, std::string> build_internal_bridge_registry_with_sdk_configs(
    const BridgeEnvironment& env, bool computer_control) {
  if (computer_control) {
    return build_internal_bridge_registry_with_sdk_configs_for_context(env, true, std::nullopt);
  }
  auto text = env.get(kAcpRuntimeContextVar);
  if (!text) {
    return tl::unexpected(std::string(
        "Missing ZENTOVA_INTERNAL_MCP_ACP_RUNTIME_CONTEXT for ACP bridge image analysis runtime "
        "context"));
  }
  auto context = decode_acp_runtime_context(*text);
  if (!context) {
    return tl::unexpected(
        "Invalid ZENTOVA_INTERNAL_MCP_ACP_RUNTIME_CONTEXT payload for ACP bridge image analysis "
        "runtime context: " +
        context.error());
  }
  auto provider = std::make_shared<AcpBridgeImageProvider>(
      *context, acp_bridge_image_model_info(context->model_id, context->supports_vision));
  BridgeImageContext image;
  image.model_id = provider->model().id;
  image.provider = std::move(provider);
  return build_internal_bridge_registry_with_sdk_configs_for_context(env, false, std::move(image));
}

Result<BridgeRegistryParts, std::string>
build_internal_bridge_registry_with_sdk_configs_for_context(
    const BridgeEnvironment& env, bool computer_control,
    std::optional<BridgeImageContext> image_context) {
  if (computer_control) {
    // The computer-control registry belongs to the computer action tools, not built yet.
    return tl::unexpected(std::string(kComputerControlUnavailable));
  }
  BridgeRegistryParts parts;
  if (auto text = env.get(kRemoteWorkspaceVar); text && !core::is_blank(*text)) {
    auto target = decode_remote_workspace_target(*text);
    if (!target) {
      return tl::unexpected(
          "Invalid ZENTOVA_INTERNAL_MCP_REMOTE_WORKSPACE payload for ACP bridge remote "
          "workspace: " +
          target.error());
    }
    parts.remote_workspace = std::move(*target);
  }
  register_bridge_app_tools(parts.registry, image_context);

  if (auto text = env.get(kGoogleAvailabilityVar)) {
    auto availability = decode_google_availability(*text);
    if (!availability) {
      return tl::unexpected(
          "Invalid ZENTOVA_INTERNAL_MCP_GOOGLE_WORKSPACE_AVAILABILITY payload for ACP bridge "
          "Google Workspace availability: " +
          availability.error());
    }
    // The Google Workspace tools are not built yet: whatever the switches allow, none is
    // registered.
  }

  std::optional<std::vector<std::string>> allowed;
  if (auto text = env.get(kDiscoveryAllowedServersVar)) {
    auto names = decode_allowed_servers(*text);
    if (!names) {
      return tl::unexpected(
          "Invalid ZENTOVA_INTERNAL_MCP_DISCOVERY_ALLOWED_SERVERS payload for ACP bridge MCP "
          "discovery filter: " +
          names.error());
    }
    allowed = clean_allowed_server_names(*names);
  }
  register_mcp_discovery_tools_with_allowed_servers(parts.registry, std::move(allowed));
  return parts;
}

InternalMcpBridgeRuntime build_internal_bridge_runtime_from_parts(
    BridgeRegistryParts parts, std::optional<std::string> parent_conversation_id, bool) {
  return InternalMcpBridgeRuntime{std::move(parts.registry), std::move(parts.remote_workspace),
                                  std::move(parent_conversation_id)};
}

Result<InternalMcpBridgeRuntime, std::string> build_lazy_zentova_tool_runtime(
    std::optional<std::string> parent_conversation_id) {
  auto parts = build_internal_bridge_registry_with_sdk_configs_for_context(
      BridgeEnvironment::capture(), false, std::nullopt);
  if (!parts) return tl::unexpected(std::move(parts.error()));
  return build_internal_bridge_runtime_from_parts(std::move(*parts),
                                                  std::move(parent_conversation_id), false);
}

}  // namespace zentova::infra::internal_mcp
