#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/error/domain_error.hpp"
#include "core/runtime/cancellation.hpp"
#include "desktop/application/agent_execution/neighbours.hpp"
#include "desktop/application/provider_registration_service/endpoint_config.hpp"
#include "desktop/application/trace_runtime/trace_runtime.hpp"
#include "desktop/domain/effective_runtime_config/effective_runtime_config.hpp"

// One model answer for a background feature (memory compilation, judges, self-evolution,
// training data) without a window, a conversation or a turn: through a configured chat provider,
// or through an ACP agent when the provider id names one. Each run is traced and returns the
// configuration graph that describes it.
namespace zentova::app::backend_agent_runner {

using agent_execution::ToolApprovalRunMode;

struct BackendAgentRunRequest {
  std::string prompt;
  std::string provider_id;
  std::string model_id;
  std::vector<std::string> approved_tool_names;
  std::optional<std::string> system_prompt;
  std::optional<std::string> agent_name;  // also the trace title
  std::optional<std::string> working_dir;
  std::optional<std::string> acp_agent_preset;
  std::optional<std::string> acp_command;
  std::optional<std::string> acp_thinking_effort;
  std::optional<std::string> acp_extra;
  std::optional<std::string> acp_tool_mode;
  // Present: the only tools the agent may use (an empty list allows none).
  std::optional<std::vector<std::string>> allowed_tool_names;
  bool auto_approve_tools = false;
};

struct BackendAgentRunResult {
  std::string answer;
  domain::EffectiveRuntimeConfigGraph graph;
};

// The runtime keys of the settings file; a missing or null key takes its default.
struct AgentRuntimeSettings {
  std::optional<std::string> model_provider;
  std::optional<std::string> acp_model_id;
  std::optional<std::string> acp_agent_preset;
  std::optional<std::string> acp_thinking_effort;
  std::optional<std::string> acp_tool_mode;
  std::optional<std::string> acp_command;
  std::optional<std::string> acp_claude_code_executable;
  std::optional<std::string> anthropic_api_key;
  std::optional<std::string> openai_api_key;
  std::optional<std::string> kimi_api_key;
  std::optional<std::string> aws_profile;
  std::optional<std::string> bedrock_region;
  std::optional<std::string> bedrock_model_id;
  std::optional<std::string> anthropic_model_id;
  std::optional<std::string> openai_model_id;
  std::optional<std::string> kimi_model_id;
  std::optional<std::string> openai_compatible_model_id;
  std::optional<ToolApprovalRunMode> tool_approval_mode;
  std::optional<bool> show_thinking;
  std::vector<std::string> approved_tools;
  std::vector<provider_registration_service::OpenAiCompatibleEndpointConfig>
      openai_compatible_endpoints;
  std::optional<std::string> selected_openai_compatible_endpoint_id;

  // The text trimmed, or none when absent or blank.
  static std::optional<std::string> non_empty(const std::optional<std::string>& text);
  std::optional<std::string> anthropic_model_id_non_empty() const;
  std::optional<std::string> openai_model_id_non_empty() const;
  std::optional<std::string> kimi_model_id_non_empty() const;

  // Every text none, both lists empty and the run mode "prompt".
  static AgentRuntimeSettings fallback();
};

// Never fails: any decoding error (a wrong type, null in place of the object) gives fallback().
AgentRuntimeSettings decode_agent_runtime_settings(const nlohmann::json& value);

// The trace collector of a run (none while no trace subsystem is installed).
std::shared_ptr<trace_runtime::TraceRunCollector> backend_agent_trace_collector(
    const std::string& run_id, const std::string& runtime_label, const std::string& provider_id,
    const std::string& model_id, const std::optional<std::string>& agent_name,
    const std::optional<std::string>& working_dir,
    const domain::EffectiveRuntimeConfigGraph& graph);

class BackendAgentRunner {
 public:
  // Blocks the calling thread until the run has ended. Must not be called on an event-loop
  // thread: there it refuses at once with "Failed to create backend agent runtime: ...".
  Result<BackendAgentRunResult, std::string> run_prompt_blocking(
      BackendAgentRunRequest request, const core::CancellationToken& cancel = {}) const;
};

// The process-wide runner.
const BackendAgentRunner& backend_agent_runner();

}  // namespace zentova::app::backend_agent_runner
