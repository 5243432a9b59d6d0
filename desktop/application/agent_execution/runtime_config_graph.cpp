#include "desktop/application/agent_execution/runtime_config_graph.hpp"

#include "core/text/text.hpp"
#include "desktop/application/trace_runtime/trace_runtime.hpp"

namespace zentova::app::agent_execution {

using domain::EffectiveRuntimeConfigGraph;
using domain::EffectiveRuntimeConfigNode;
using nlohmann::json;

RuntimeConfigGraphRequest RuntimeConfigGraphRequest::make(std::string_view graph_scope,
                                                          std::string_view runtime_kind,
                                                          std::string_view provider_id,
                                                          std::string_view model_id) {
  RuntimeConfigGraphRequest request;
  request.graph_scope = std::string(graph_scope);
  request.runtime_kind = std::string(runtime_kind);
  request.provider_id = std::string(provider_id);
  request.model_id = std::string(model_id);
  return request;
}

void add_graph_node(EffectiveRuntimeConfigGraph& graph, std::string id, std::string category,
                    std::string key, std::string label, json value, std::string source_id) {
  graph.upsert_effective(key, value);
  graph.add_node(EffectiveRuntimeConfigNode::make(std::move(id), std::move(category),
                                                  std::move(key), std::move(label))
                     .with_effective_value(std::move(value))
                     .with_source(std::move(source_id)));
}

void add_graph_source(EffectiveRuntimeConfigGraph& graph, std::string id, std::string kind,
                      std::string label, std::optional<std::string> path,
                      std::optional<std::string> key, std::uint32_t precedence, bool redacted) {
  graph.add_source({std::move(id), std::move(kind), std::move(label), std::move(path),
                    std::move(key), precedence, redacted});
}

namespace {

template <class T>
json optional_json(const std::optional<T>& value) {
  return value ? json(*value) : json(nullptr);
}

}  // namespace

EffectiveRuntimeConfigGraph build_runtime_config_graph(RuntimeConfigGraphRequest r) {
  auto graph = EffectiveRuntimeConfigGraph::minimal_for_execution(r.graph_scope, r.runtime_kind,
                                                                  r.provider_id, r.model_id);
  graph.runtime_consumer = r.runtime_consumer;

  const std::string request_source = r.request_source_id;
  add_graph_source(graph, r.request_source_id, r.request_source_kind, r.request_source_label,
                   r.request_source_path, r.request_source_key, 100, false);
  add_graph_source(graph, "provider-registration", "runtimeDecision", "Provider registration",
                   std::nullopt, "ProviderRegistrationRequest.resolved", 90, false);
  add_graph_source(graph, "app-settings", "appSettings", "Resolved app settings",
                   r.settings_source_path, "settings.chat", 70, false);
  add_graph_source(graph, "approval-settings", "appSettings", "Resolved approval settings",
                   r.settings_source_path, "settings.approval", 80, false);
  add_graph_source(graph, "mcp-config", "mcpConfig", "Configured MCP exposure",
                   r.settings_source_path, "settings.mcpServers/ChatConfig.allowedMcpServers", 65,
                   false);
  add_graph_source(graph, "project-instructions", "projectInstructions",
                   "Project instruction prompt fingerprint", std::nullopt,
                   "ChatConfig.systemPrompt/agentSystemPrompt", 75, false);
  add_graph_source(graph, "env-policy", "envPolicy", "Runtime environment policy", std::nullopt,
                   "secret redaction policy", 50, true);
  add_graph_source(graph, "telemetry-settings", "telemetrySettings", "Trace telemetry settings",
                   std::nullopt, "TraceExecutionMetadata", 55, false);
  add_graph_source(graph, "runtime-package", "runtimePackage", "Runtime package assembly",
                   std::nullopt, "RuntimePackageAssemblyRequest", 60, false);

  add_graph_node(graph, "runtime.kind", "runtime", "runtime.kind", "Runtime engine", r.runtime_kind,
                 request_source);
  add_graph_node(graph, "runtime.consumer", "runtime", "runtime.consumer", "Runtime consumer",
                 r.runtime_consumer, request_source);
  add_graph_node(graph, "provider.id", "provider", "provider.id", "Provider", r.provider_id,
                 "provider-registration");
  if (r.provider_origin) {
    add_graph_node(graph, "provider.origin", "provider", "provider.origin", "Requested provider",
                   *r.provider_origin, request_source);
  }
  add_graph_node(graph, "model.id", "model", "model.id", "Model", r.model_id,
                 "provider-registration");
  add_graph_node(graph, "workspace.workingDir", "workspace", "workspace.workingDir",
                 "Working directory", optional_json(r.working_dir), request_source);
  add_graph_node(graph, "projectInstructions.systemPromptFingerprint", "projectInstructions",
                 "projectInstructions.systemPromptFingerprint", "System prompt fingerprint",
                 trace_runtime::build_prompt_fingerprint(r.system_prompt), "project-instructions");
  add_graph_node(graph, "approval.policy", "approval", "approval.policy", "Approval policy",
                 json{{"approveAllTools", r.approve_all_tools},
                      {"promptTransport", optional_json(r.prompt_transport)},
                      {"sourceScopedToolApproval", r.source_scoped_tool_approval}},
                 "approval-settings");
  add_graph_node(
      graph, "approval.approvedTools", "approval", "approval.approvedTools", "Pre-approved tools",
      json{{"count", r.approved_tools.size()}, {"tools", r.approved_tools}}, "approval-settings");
  add_graph_node(graph, "approval.allowedTools", "approval", "approval.allowedTools",
                 "Allowed tools",
                 r.allowed_tools ? json{{"count", r.allowed_tools->size()},
                                        {"mode", "explicit"},
                                        {"tools", *r.allowed_tools}}
                                 : json{{"mode", "runtimeDefault"}},
                 "approval-settings");
  add_graph_node(graph, "approval.shell", "approval", "approval.shell", "Shell approval policy",
                 r.shell_approval.value_or(json(nullptr)), "approval-settings");
  add_graph_node(graph, "approval.toolApprovalAgent", "approval", "approval.toolApprovalAgent",
                 "Tool approval agent", r.tool_approval_agent.value_or(json(nullptr)),
                 "approval-settings");
  add_graph_node(
      graph, "mcp.configuredServers", "mcp", "mcp.configuredServers", "Configured MCP servers",
      json{{"count", r.configured_mcp_servers.size()}, {"servers", r.configured_mcp_servers}},
      "mcp-config");
  add_graph_node(graph, "mcp.allowedServers", "mcp", "mcp.allowedServers", "Allowed MCP servers",
                 r.allowed_mcp_servers
                     ? json{{"mode", "explicit"}, {"servers", *r.allowed_mcp_servers}}
                     : json{{"mode", "allConfigured"}},
                 "mcp-config");
  add_graph_node(graph, "hooks.enabledHooks", "hook", "hooks.enabledHooks", "Hooks",
                 json{{"knownBeforePackageAssembly", false}, {"resolvedBy", "runtime-package"}},
                 "runtime-package");
  add_graph_node(graph, "env.policy", "envPolicy", "env.policy", "Environment policy",
                 json{{"rawValuesStored", false}, {"secretValues", "redacted"}}, "env-policy");

  graph.add_node(
      EffectiveRuntimeConfigNode::make("env.secretValues", "envPolicy", "env.secretValues",
                                       "Environment secret values")
          .with_effective_value(domain::redacted_value(domain::kSecretValuesRedactionReason))
          .with_source("env-policy")
          .with_redaction(domain::kSecretValuesRedactionReason));
  graph.add_redaction("env.secretValues", domain::kSecretValuesRedactionReason);

  add_graph_node(graph, "telemetry.trace", "telemetry", "telemetry.trace", "Trace telemetry",
                 json{{"configSnapshotIncludesRuntimeGraph", r.trace_metadata_captured},
                      {"metadataCaptured", r.trace_metadata_captured}},
                 "telemetry-settings");
  add_graph_node(graph, "runtime.execution", "runtime", "runtime.execution",
                 "Runtime execution settings",
                 json{{"agentName", optional_json(r.agent_name)},
                      {"extra", r.extra},
                      {"maxIterations", optional_json(r.max_iterations)},
                      {"showThinking", optional_json(r.show_thinking)},
                      {"streamContent", optional_json(r.stream_content)}},
                 "app-settings");

  graph.add_edge(request_source, "runtime.kind", "contributes", "selects engine");
  graph.add_edge("provider-registration", "provider.id", "resolves", "provider");
  graph.add_edge("provider.id", "model.id", "resolvedFrom", "model route");
  graph.add_edge("approval-settings", "approval.policy", "contributes", "approval policy");
  graph.add_edge("mcp-config", "mcp.allowedServers", "contributes", "tools");
  graph.add_edge("project-instructions", "projectInstructions.systemPromptFingerprint",
                 "contributes", "prompt context");
  graph.add_edge("telemetry-settings", "telemetry.trace", "observes", "trace capture");
  return graph;
}

json runtime_config_shell_approval_snapshot(
    const std::optional<agent::CommandApprovalConfig>& policy) {
  if (!policy) return nullptr;
  return json{{"defaultAction", agent::command_default_action_name(policy->default_action)},
              {"ruleCount", policy->rules.size()}};
}

json runtime_config_tool_approval_agent_snapshot(
    const std::optional<ToolApprovalAgentConfig>& config) {
  if (!config || !config->is_configured()) return nullptr;
  auto trimmed_or_null = [](const std::string& text) {
    std::string value = core::trim(text);
    return value.empty() ? json(nullptr) : json(value);
  };
  return json{{"approverLabel", config->approver_label_text()},
              {"enabled", config->enabled.value_or(false)},
              {"modelId", trimmed_or_null(config->model_id)},
              {"providerId", trimmed_or_null(config->provider_id)},
              {"timeoutMs", config->timeout_ms}};
}

}  // namespace zentova::app::agent_execution
