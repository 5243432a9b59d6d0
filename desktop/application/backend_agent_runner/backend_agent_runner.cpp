#include "desktop/application/backend_agent_runner/backend_agent_runner.hpp"

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "core/json/reader.hpp"
#include "core/runtime/runtime.hpp"
#include "core/text/text.hpp"
#include "desktop/application/provider_registration_service/provider_registration_service.hpp"
#include "desktop/infrastructure/settings/app_settings_repository.hpp"

namespace zentova::app::backend_agent_runner {

namespace reg = provider_registration_service;
using agent_execution::AcpPromptRequest;
using agent_execution::AcpRunOptions;
using domain::EffectiveRuntimeConfigGraph;

namespace {

constexpr const char* kRuntimeConsumer = "backend-agent-runner";
constexpr const char* kDefaultTitle = "Backend Agent Runner";

std::string new_run_id() {
  thread_local boost::uuids::random_generator generator;
  return "backend-agent-run-" + boost::uuids::to_string(generator());
}

nlohmann::json load_settings_json() {
  try {
    auto loaded = infra::AppSettingsRepository().load();
    if (loaded && *loaded) return **loaded;
  } catch (...) {
  }
  return nullptr;
}

}  // namespace

// ---- settings ----

std::optional<std::string> AgentRuntimeSettings::non_empty(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string trimmed = core::trim(*text);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

std::optional<std::string> AgentRuntimeSettings::anthropic_model_id_non_empty() const {
  return non_empty(anthropic_model_id);
}
std::optional<std::string> AgentRuntimeSettings::openai_model_id_non_empty() const {
  return non_empty(openai_model_id);
}
std::optional<std::string> AgentRuntimeSettings::kimi_model_id_non_empty() const {
  return non_empty(kimi_model_id);
}

AgentRuntimeSettings AgentRuntimeSettings::fallback() {
  AgentRuntimeSettings settings;
  settings.tool_approval_mode = ToolApprovalRunMode::Prompt;
  return settings;
}

AgentRuntimeSettings decode_agent_runtime_settings(const nlohmann::json& value) {
  using core::JsonCursor;
  auto decoded = core::read_json_value(value, [](const JsonCursor& cursor) {
    auto record =
        cursor.record("struct AgentRuntimeSettings", {"modelProvider",
                                                      "acpModelId",
                                                      "acpAgentPreset",
                                                      "acpThinkingEffort",
                                                      "acpToolMode",
                                                      "acpCommand",
                                                      "acpClaudeCodeExecutable",
                                                      "anthropicApiKey",
                                                      "openaiApiKey",
                                                      "kimiApiKey",
                                                      "awsProfile",
                                                      "bedrockRegion",
                                                      "bedrockModelId",
                                                      "anthropicModelId",
                                                      "openaiModelId",
                                                      "kimiModelId",
                                                      "openaiCompatibleModelId",
                                                      "toolApprovalMode",
                                                      "showThinking",
                                                      "approvedTools",
                                                      "openaiCompatibleEndpoints",
                                                      "selectedOpenAiCompatibleEndpointId"});
    auto text = [&](std::string_view key) { return record.optional(key, &JsonCursor::string); };
    AgentRuntimeSettings s;
    s.model_provider = text("modelProvider");
    s.acp_model_id = text("acpModelId");
    s.acp_agent_preset = text("acpAgentPreset");
    s.acp_thinking_effort = text("acpThinkingEffort");
    s.acp_tool_mode = text("acpToolMode");
    s.acp_command = text("acpCommand");
    s.acp_claude_code_executable = text("acpClaudeCodeExecutable");
    s.anthropic_api_key = text("anthropicApiKey");
    s.openai_api_key = text("openaiApiKey");
    s.kimi_api_key = text("kimiApiKey");
    s.aws_profile = text("awsProfile");
    s.bedrock_region = text("bedrockRegion");
    s.bedrock_model_id = text("bedrockModelId");
    s.anthropic_model_id = text("anthropicModelId");
    s.openai_model_id = text("openaiModelId");
    s.kimi_model_id = text("kimiModelId");
    s.openai_compatible_model_id = text("openaiCompatibleModelId");
    if (auto mode = record.optional("toolApprovalMode")) {
      s.tool_approval_mode = mode->variant({"prompt", "yolo"}) == 1 ? ToolApprovalRunMode::Yolo
                                                                    : ToolApprovalRunMode::Prompt;
    }
    s.show_thinking = record.optional("showThinking", &JsonCursor::boolean);
    if (auto tools = record.optional("approvedTools")) {
      s.approved_tools = tools->sequence_of(&JsonCursor::string);
    }
    if (auto endpoints = record.optional("openaiCompatibleEndpoints")) {
      auto read = reg::read_openai_compatible_endpoints(endpoints->value());
      if (read) {
        s.openai_compatible_endpoints = std::move(*read);
      } else {
        endpoints->fail(read.error());
      }
    }
    s.selected_openai_compatible_endpoint_id = text("selectedOpenAiCompatibleEndpointId");
    return s;
  });
  if (!decoded) return AgentRuntimeSettings::fallback();
  return std::move(*decoded);
}

// ---- trace ----

std::shared_ptr<trace_runtime::TraceRunCollector> backend_agent_trace_collector(
    const std::string& run_id, const std::string& runtime_label, const std::string& provider_id,
    const std::string& model_id, const std::optional<std::string>& agent_name,
    const std::optional<std::string>& working_dir, const EffectiveRuntimeConfigGraph& graph) {
  std::string provider_label = "backend-agent";
  if (auto it = graph.effective.find("provider.id");
      it != graph.effective.end() && it->second.is_string()) {
    provider_label = it->second.get<std::string>();
  }
  const nlohmann::json dir = working_dir ? nlohmann::json(*working_dir) : nlohmann::json(nullptr);
  auto metadata = trace_runtime::default_trace_metadata(
      agent_name.value_or(kDefaultTitle), runtime_label, provider_label, provider_id, model_id,
      "Backend Agent Run - " + model_id,
      nlohmann::json{{"runSource", "backend_agent_runner"}, {"workingDir", dir}},
      nlohmann::json{{"effective", {{"runtimeConsumer", kRuntimeConsumer}, {"workingDir", dir}}}});
  metadata.effective_runtime_config = graph;
  return trace_runtime::new_trace_run_collector(run_id, std::move(metadata));
}

// ---- runs ----

namespace {

void persist(const std::shared_ptr<trace_runtime::TraceRunCollector>& collector, const char* status,
             std::optional<std::string> error) {
  if (collector) collector->persist(status, std::move(error));
}

Result<BackendAgentRunResult, std::string> run_provider_route(
    const std::string& run_id, BackendAgentRunRequest request, const AgentRuntimeSettings& settings,
    const core::CancellationToken& cancel) {
  using S = AgentRuntimeSettings;
  reg::ProviderRegistrationRequest registration;
  registration.provider_id = request.provider_id;
  registration.model_id = request.model_id;
  registration.anthropic_api_key = S::non_empty(settings.anthropic_api_key);
  registration.openai_api_key = S::non_empty(settings.openai_api_key);
  registration.kimi_api_key = S::non_empty(settings.kimi_api_key);
  registration.aws_profile = S::non_empty(settings.aws_profile);
  registration.bedrock_region = S::non_empty(settings.bedrock_region);
  registration.openai_compatible_endpoints = settings.openai_compatible_endpoints;
  registration.selected_openai_compatible_endpoint_id =
      S::non_empty(settings.selected_openai_compatible_endpoint_id);
  auto registered = reg::provider_registration_service().register_provider(registration, cancel);
  if (!registered) return tl::unexpected(std::move(registered.error()));

  auto provider = reg::provider_registry().get(registered->provider_id);
  if (!provider) {
    return tl::unexpected("Provider '" + registered->provider_id +
                          "' unavailable for backend agent run.");
  }

  // No tool runs in a one-shot answer; the routing is resolved so the configuration carries it.
  [[maybe_unused]] auto approval =
      agent_execution::resolve_headless_tool_approval(request.auto_approve_tools, nullptr);

  ChatConfig config;
  config.approved_tools = request.approved_tool_names;
  config.working_dir = request.working_dir;
  config.allowed_tools = request.allowed_tool_names;
  config.system_prompt = request.system_prompt;
  config.agent_name = request.agent_name;

  auto graph = EffectiveRuntimeConfigGraph::supporting_invocation(
      run_id, registered->provider_id, registered->model_id, kRuntimeConsumer);
  auto collector = backend_agent_trace_collector(run_id, "next_gen_support", request.provider_id,
                                                 registered->model_id, request.agent_name,
                                                 request.working_dir, graph);

  ChatMessage message;
  message.role = ChatRole::User;
  message.content = std::move(request.prompt);
  auto response =
      provider->chat(registered->model_id, {std::move(message)}, config, nullptr, cancel);
  if (!response) {
    std::string text = "Backend agent provider request failed: " + response.error();
    persist(collector, "error", text);
    return tl::unexpected(std::move(text));
  }
  std::optional<std::string> answer = response->content;
  if (!answer) answer = response->thinking;
  if (!answer) {
    std::string text = "Backend agent returned empty response.";
    persist(collector, "error", text);
    return tl::unexpected(std::move(text));
  }
  persist(collector, "success", std::nullopt);
  return BackendAgentRunResult{std::move(*answer), std::move(graph)};
}

Result<BackendAgentRunResult, std::string> run_acp_route(const std::string& run_id,
                                                         BackendAgentRunRequest request,
                                                         const AgentRuntimeSettings& settings,
                                                         const core::CancellationToken& cancel) {
  using S = AgentRuntimeSettings;
  auto graph = EffectiveRuntimeConfigGraph::supporting_invocation(
      run_id, request.provider_id, request.model_id, kRuntimeConsumer);
  auto collector =
      backend_agent_trace_collector(run_id, "acp", request.provider_id, request.model_id,
                                    request.agent_name, request.working_dir, graph);
  AcpRunOptions options;
  options.model_id = request.model_id;
  options.approved_tools = request.approved_tool_names;
  options.allowed_tools = request.allowed_tool_names;
  options.acp_agent_preset = request.acp_agent_preset;
  options.acp_command = request.acp_command;
  options.acp_thinking_effort = request.acp_thinking_effort;
  options.acp_extra = request.acp_extra;
  options.acp_tool_mode = request.acp_tool_mode;
  options.system_prompt = request.system_prompt;
  options.agent_name = request.agent_name;
  options.working_dir = request.working_dir;
  options.anthropic_api_key = S::non_empty(settings.anthropic_api_key);
  options.claude_code_executable = S::non_empty(settings.acp_claude_code_executable);
  options.aws_profile = S::non_empty(settings.aws_profile);
  options.bedrock_region = S::non_empty(settings.bedrock_region);
  options.approval =
      agent_execution::resolve_headless_tool_approval(request.auto_approve_tools, nullptr);

  AcpPromptRequest prompt;
  prompt.conversation_id = run_id;
  prompt.options = std::move(options);
  prompt.prompt = std::move(request.prompt);
  prompt.agent_name = request.agent_name;
  prompt.system_prompt = request.system_prompt;
  prompt.working_dir = request.working_dir;
  auto reply = agent_execution::run_acp_prompt(std::move(prompt), cancel);
  if (!reply) {
    persist(collector, "error", reply.error());
    return tl::unexpected(std::move(reply.error()));
  }
  persist(collector, "success", std::nullopt);
  return BackendAgentRunResult{std::move(*reply), std::move(graph)};
}

}  // namespace

Result<BackendAgentRunResult, std::string> BackendAgentRunner::run_prompt_blocking(
    BackendAgentRunRequest request, const core::CancellationToken& cancel) const {
  const auto settings = decode_agent_runtime_settings(load_settings_json());
  if (core::on_event_loop_thread()) {
    return tl::unexpected(std::string(
        "Failed to create backend agent runtime: a blocking run cannot start on an event-loop "
        "thread"));
  }
  const std::string run_id = new_run_id();
  try {
    if (agent_execution::is_acp_provider_id(request.provider_id)) {
      return run_acp_route(run_id, std::move(request), settings, cancel);
    }
    return run_provider_route(run_id, std::move(request), settings, cancel);
  } catch (const std::exception& error) {
    return tl::unexpected(std::string("Backend agent run failed: ") + error.what());
  }
}

const BackendAgentRunner& backend_agent_runner() {
  static const BackendAgentRunner runner;
  return runner;
}

}  // namespace zentova::app::backend_agent_runner
