#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/domain_error.hpp"
#include "core/log/logger.hpp"
#include "core/runtime/cancellation.hpp"
#include "desktop/application/agent_execution/agent_execution_service.hpp"
#include "desktop/application/agent_execution/agent_runtime_event_bus.hpp"
#include "desktop/application/native_runtime/native_runtime_neighbours.hpp"
#include "desktop/domain/effective_runtime_config/effective_runtime_config.hpp"
#include "modules/agent-core/src/tool_approval/approval_pipeline.hpp"

// The body of one turn on the built-in agent loop: prompt images, provider, system prompt,
// trace, history, runtime package, extensions, hooks and tools, the event bus and approvals,
// the agent, its run and the end of the turn.
namespace zentova::app::native_runtime {

// Line feeds as "\n", then at most 500 characters plus "..." (the turn's log lines).
std::string compact_runtime_log_text(std::string_view text);

// The normalised prompt images (none when there were none) or, when any image fails, the error
// "Failed to normalize {label} image input for model request: {warnings}" (logged at WARN).
Result<std::optional<std::vector<ImageData>>, std::string> normalize_runtime_images(
    const core::Logger& logger, std::string_view label,
    std::optional<std::vector<ImageData>> images, const core::CancellationToken& cancel = {});

// None for no definitions; else the skill definitions followed by the request's definitions
// whose names (ignoring ASCII case) are new, sorted by name bytes.
std::optional<std::vector<agent::SubAgentDefinition>> merged_request_subagent_definitions(
    const std::vector<agent::SubAgentDefinition>& definitions);

// The runtime package's source and six nodes; calling it again overwrites the values.
void annotate_runtime_package_config_graph(domain::EffectiveRuntimeConfigGraph& graph,
                                           const std::string& fingerprint,
                                           std::size_t tool_schema_count,
                                           std::size_t subagent_count, std::size_t sdk_count,
                                           bool legacy_hooks, bool remote_workspace);

// SHA-256 of the old fingerprint, "\n", and the sorted compact JSON lines of the definitions.
std::string runtime_package_fingerprint_with_sdk_subagents(
    const std::string& fingerprint, const std::vector<agent::SubAgentDefinition>& definitions);

agent::SubAgentDefinition subagent_definition_from_capability(
    std::string_view extension_id, const infra::extension_host::SubAgentCapability& capability);

// Approved tools, the shell command policy (for the shell tool) and approve-all for "yolo".
agent::ToolApprovalPipeline build_tool_approval_pipeline(
    std::vector<std::string> approved_tools,
    const std::optional<agent::CommandApprovalConfig>& shell_approval, ToolApprovalRunMode mode);

// Listeners in order: the trace collector, the lifecycle extension manager, the hooks; none at
// all gives no bus.
std::optional<agent_execution::AgentRuntimeEventBus> build_runtime_event_bus(
    const std::shared_ptr<trace_runtime::TraceRunCollector>& collector,
    std::shared_ptr<agent_execution::AgentRuntimeEventListener> hooks);

// The providers and models a sub-agent may be routed to, default route first.
std::vector<agent::SubAgentModelRoute> build_subagent_model_routes(
    const ChatProvider& provider, const std::string& provider_id, const std::string& model_id,
    const std::optional<provider_registration_service::ProviderRegistrationRequest>& registration);

// The image reference cache root of native turns: `root` when set (tests), else
// default_image_reference_cache_root().
void set_image_reference_cache_root(std::optional<std::filesystem::path> root);
std::filesystem::path image_reference_cache_root();

// Runs one native turn to its end on the calling thread.
Result<std::string, std::string> run_next_gen_turn(agent_execution::NextGenTurnContext context,
                                                   const core::CancellationToken& cancel);

// Installs run_next_gen_turn as the execution service's native turn body.
void install_native_runtime();

// Installs a runtime package of the built-in agent tools alone (file system, search, planning,
// media and process tools), for builds without the full runtime package assembly.
void install_builtin_tool_package();
// That package: the built-in tools with one shared handler, their schemas sorted by name.
RuntimePackageSnapshot builtin_tool_package(const RuntimePackageAssemblyRequest& request);

}  // namespace zentova::app::native_runtime
