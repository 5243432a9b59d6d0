#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/application/agent_execution/neighbours.hpp"
#include "desktop/domain/effective_runtime_config/effective_runtime_config.hpp"
#include "modules/agent-core/src/tool_approval/command_policy.hpp"

// The configuration graph of an agent run started by a person or a feature: the caller fills a
// request with what it resolved and the builder records it on top of the minimal graph.
namespace zentova::app::agent_execution {

struct RuntimeConfigGraphRequest {
  std::string graph_scope;
  std::string runtime_kind;  // "next_gen" or "acp"
  std::string provider_id;
  std::string model_id;
  std::string runtime_consumer = "agent-run";
  std::string request_source_id = "runtime-request";
  std::string request_source_kind = "request";
  std::string request_source_label = "Runtime request";
  std::optional<std::string> request_source_path;
  std::optional<std::string> request_source_key = std::string("ExecutionRequest");
  std::optional<std::string> settings_source_path = std::string("AppSettingsRepository");
  std::optional<std::string> provider_origin;
  std::optional<std::string> working_dir;
  std::optional<std::string> system_prompt;
  std::vector<std::string> approved_tools;
  std::optional<std::vector<std::string>> allowed_tools;
  std::vector<std::string> configured_mcp_servers;
  std::optional<std::vector<std::string>> allowed_mcp_servers;
  bool approve_all_tools = false;
  bool source_scoped_tool_approval = false;
  std::optional<std::string> prompt_transport;
  std::optional<nlohmann::json> shell_approval;
  std::optional<nlohmann::json> tool_approval_agent;
  bool trace_metadata_captured = false;
  std::optional<std::uint32_t> max_iterations;
  std::optional<bool> show_thinking;
  std::optional<bool> stream_content;
  std::optional<std::string> agent_name;
  nlohmann::json extra = nlohmann::json::object();

  // The four texts set, every other field at its default.
  static RuntimeConfigGraphRequest make(std::string_view graph_scope, std::string_view runtime_kind,
                                        std::string_view provider_id, std::string_view model_id);
};

// Adds the nine sources, the run's nodes (with the same values in the effective map), the edges
// and the redaction of secret environment values to the minimal graph. Cannot fail.
domain::EffectiveRuntimeConfigGraph build_runtime_config_graph(RuntimeConfigGraphRequest request);

// Writes the value into the effective map and adds a node of it with one source.
void add_graph_node(domain::EffectiveRuntimeConfigGraph& graph, std::string id,
                    std::string category, std::string key, std::string label, nlohmann::json value,
                    std::string source_id);
void add_graph_source(domain::EffectiveRuntimeConfigGraph& graph, std::string id, std::string kind,
                      std::string label, std::optional<std::string> path,
                      std::optional<std::string> key, std::uint32_t precedence, bool redacted);

// null, or {"defaultAction": "Ask"|"Allow"|"Deny", "ruleCount": n}; patterns are not copied.
nlohmann::json runtime_config_shell_approval_snapshot(
    const std::optional<agent::CommandApprovalConfig>& policy);
// null unless configured; else approver label, enabled, trimmed model and provider ids (null
// when blank) and the time limit in milliseconds. Keys and prompts are not copied.
nlohmann::json runtime_config_tool_approval_agent_snapshot(
    const std::optional<ToolApprovalAgentConfig>& config);

}  // namespace zentova::app::agent_execution
