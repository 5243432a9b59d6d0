#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/error/domain_error.hpp"
#include "desktop/application/agent_execution/agent_runtime_event_bus.hpp"
#include "desktop/application/agent_execution/runtime_approval.hpp"
#include "desktop/application/chat_provider/chat_provider.hpp"
#include "desktop/application/provider_registration_service/provider_registration_service.hpp"
#include "desktop/application/trace_runtime/trace_runtime.hpp"
#include "desktop/domain/remote_workspace/remote_workspace_target.hpp"
#include "desktop/infrastructure/agent_next_gen/acp_subagent/acp_subagent.hpp"
#include "desktop/infrastructure/extension_host/extension_process_manager.hpp"
#include "modules/agent-core/src/agent/agent_interfaces.hpp"
#include "modules/agent-core/src/tool_approval/approval_pipeline.hpp"
#include "modules/agent-core/src/tools/registry/tool_registry.hpp"

namespace zentova::platform {
class Window;
}

// What a native turn needs of subsystems built elsewhere: the runtime package, the system
// prompt, skill sub-agents, plugin hooks and the sub-agent runner. Each has a process-wide slot
// the owning subsystem fills; until then the stand-ins give the fallback the turn itself
// describes (an empty package, no built prompt, no skills) or a clear "not available yet".
namespace zentova::app::native_runtime {

// The legacy plugin hook manager: hooks around model and tool calls and a listener of the
// turn's runtime events.
class PluginHookManager : public agent::AgentHooks,
                          public agent_execution::AgentRuntimeEventListener {};

// The tools of one run: the registry the agent dispatches through (extension tool records are
// not kept by the turn).
struct NextGenToolRuntimeSnapshot {
  agent::ToolRegistry registry;
};

struct RuntimePackageSnapshot {
  std::string fingerprint;  // 64 lower-case hexadecimal digits
  std::vector<agent::SubAgentDefinition> subagent_definitions;
  std::vector<infra::extension_host::ExtensionProcessConfig> sdk_extension_configs;
  NextGenToolRuntimeSnapshot tool_runtime;
  std::vector<nlohmann::json> tool_schemas;
  std::shared_ptr<PluginHookManager> legacy_hook_manager;

  // An empty tool registry and nothing else; the fingerprint is that of the empty package.
  static RuntimePackageSnapshot empty_no_tools();
};

struct ImageToolRuntimeContext {
  std::string provider_id;
  std::string model_id;
  std::shared_ptr<ChatProvider> provider;
  std::shared_ptr<trace_runtime::TraceRunCollector> trace_collector;

  ImageToolRuntimeContext with_trace_collector(
      std::shared_ptr<trace_runtime::TraceRunCollector> collector) && {
    trace_collector = std::move(collector);
    return std::move(*this);
  }
};

struct AppToolRuntimeIdentity {
  std::optional<std::string> aws_profile;
  std::optional<std::string> aws_region;
};

struct RuntimePackageAssemblyRequest {
  std::optional<std::vector<agent::SubAgentDefinition>> subagent_definitions;
  std::optional<std::vector<std::string>> allowed_mcp_servers;
  std::optional<ImageToolRuntimeContext> image_tool_context;
  std::optional<domain::RemoteWorkspaceTarget> remote_workspace;
  std::optional<AppToolRuntimeIdentity> app_tool_identity;
  bool final_switch = false;
};

using RuntimePackageAssembler =
    std::function<Result<RuntimePackageSnapshot, std::string>(RuntimePackageAssemblyRequest)>;

// Installed by the runtime package subsystem (or a test driver). Without one every turn gets
// empty_no_tools, with one INFO line per process.
void set_runtime_package_assembler(RuntimePackageAssembler assembler);
Result<RuntimePackageSnapshot, std::string> assemble_runtime_package(
    RuntimePackageAssemblyRequest request, const core::Logger& logger);

// The standard system prompt from the working directory, the context window, the agent name
// and the agent system prompt.
using SystemPromptBuilder = std::function<std::optional<std::string>(
    const std::optional<std::string>& working_dir, std::optional<std::uint32_t> context_window,
    const std::optional<std::string>& agent_name,
    const std::optional<std::string>& agent_system_prompt)>;

// Without a builder the prompt stays absent, with one INFO line per process.
void set_system_prompt_builder(SystemPromptBuilder builder);
std::optional<std::string> build_system_prompt_with_context_window(
    const std::optional<std::string>& working_dir, std::optional<std::uint32_t> context_window,
    const std::optional<std::string>& agent_name,
    const std::optional<std::string>& agent_system_prompt, const core::Logger& logger);

// The sub-agent definitions of the installed skills; none until skills exist.
using SkillSubagentDiscovery = std::function<std::vector<agent::SubAgentDefinition>()>;
void set_skill_subagent_discovery(SkillSubagentDiscovery discovery);
std::vector<agent::SubAgentDefinition> discover_skill_subagent_definitions();

// The routes of the coding-agent runtimes installed on the machine; a source installed here
// (tests) replaces the PATH search.
using AcpSubagentRouteSource = std::function<void(std::vector<agent::SubAgentModelRoute>&)>;
void set_acp_subagent_route_source(AcpSubagentRouteSource source);
void append_acp_subagent_routes(std::vector<agent::SubAgentModelRoute>& routes);

using infra::agent_next_gen::push_subagent_route;

inline constexpr const char* kSubAgentsNotAvailable =
    "Sub-agents are not available yet in this build.";

// What the turn hands its sub-agent runner: the run's routes, provider, settings, approval
// set-up, trace collector, hooks and window.
struct NextGenSubAgentRunnerParts {
  std::shared_ptr<const std::vector<agent::SubAgentModelRoute>> routes;
  std::shared_ptr<ChatProvider> provider;
  ChatConfig adapter_config;
  std::string conversation_id;
  std::shared_ptr<ChatEventHandler> event_handler;
  std::shared_ptr<trace_runtime::TraceRunCollector> trace_collector;
  std::shared_ptr<agent::AgentHooks> hooks;
  std::string provider_id;
  std::string model_id;
  std::optional<provider_registration_service::ProviderRegistrationRequest> provider_registration;
  agent::AgentConfig agent_config;
  agent::ToolApprovalPipeline approval_pipeline;
  std::optional<agent_execution::ToolApprovalAgentConfig> approval_agent_config;
  std::shared_ptr<agent_execution::ToolApprovalPromptDispatcher> approval_dispatcher;
  bool source_scoped_approvals = false;
  std::shared_ptr<platform::Window> window;
  // The turn's approval handler factory; absent: the default one.
  std::shared_ptr<const agent_execution::NextGenApprovalHandlerFactory> approval_handler_factory;
};

using SubAgentRunnerFactory =
    std::function<std::shared_ptr<agent::SubAgentRunner>(NextGenSubAgentRunnerParts parts)>;

// Installed by the sub-agent subsystem. The stand-in lists the routes and answers
// kSubAgentsNotAvailable to everything else.
void set_subagent_runner_factory(SubAgentRunnerFactory factory);
std::shared_ptr<agent::SubAgentRunner> make_subagent_runner(NextGenSubAgentRunnerParts parts);

// The turn's hooks: the extension manager's and the legacy plugin hooks, and the listener of the
// turn's runtime events.
class CompositeAgentHooks final : public agent::AgentHooks,
                                  public agent_execution::AgentRuntimeEventListener {
 public:
  CompositeAgentHooks(std::shared_ptr<infra::extension_host::ExtensionProcessManager> manager,
                      std::shared_ptr<PluginHookManager> legacy)
      : manager_(std::move(manager)), legacy_(std::move(legacy)) {}

  agent::BeforeModelCallResult before_model_call(agent::BeforeModelCallContext context) override;
  agent::BeforeToolCallDecision before_tool_call(agent::BeforeToolCallContext context) override;
  std::optional<agent::ToolOutput> after_tool_call(agent::AfterToolCallContext context) override;
  void on_runtime_event(agent_execution::AgentRuntimeEvent event,
                        const core::CancellationToken& cancel) override;

 private:
  std::shared_ptr<infra::extension_host::ExtensionProcessManager> manager_;
  std::shared_ptr<PluginHookManager> legacy_;
};

}  // namespace zentova::app::native_runtime
