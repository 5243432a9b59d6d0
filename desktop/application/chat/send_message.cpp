#include "desktop/application/chat/send_message.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>

#include "core/log/logger.hpp"
#include "core/text/text.hpp"
#include "desktop/application/agent_execution/agent_execution_service.hpp"
#include "desktop/application/agent_execution/runtime_config_graph.hpp"
#include "desktop/application/chat/chat_run_workspace.hpp"
#include "desktop/application/chat/window_event_handler.hpp"
#include "desktop/application/provider_registration_service/provider_registration_service.hpp"
#include "desktop/application/tool_approval/escalation.hpp"
#include "desktop/domain/provider_models/model_metadata.hpp"
#include "desktop/infrastructure/process_manager/process_manager.hpp"
#include "desktop/infrastructure/settings/settings_runtime.hpp"
#include "modules/agent-core/src/tool_approval/tool_names.hpp"

namespace zentova::app::chat {
namespace {

namespace ae = agent_execution;
namespace reg = provider_registration_service;
namespace ta = tool_approval;

std::optional<std::string> trimmed_or_none(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string trimmed = core::trim(*text);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

std::optional<std::vector<std::string>> clean_mcp_servers(
    const std::optional<std::vector<std::string>>& names) {
  if (!names) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& name : *names) {
    std::string trimmed = core::trim(name);
    if (trimmed.empty() || std::find(out.begin(), out.end(), trimmed) != out.end()) continue;
    out.push_back(std::move(trimmed));
  }
  return out;
}

// The virtual display is not available on this platform; the switch is still recorded, last
// turn wins, and turning it on says so in the log.
struct VirtualDisplaySwitches {
  std::atomic<bool> enabled{false};
  std::atomic<bool> force_activate{false};
};
VirtualDisplaySwitches& virtual_display_switches() {
  static VirtualDisplaySwitches switches;
  return switches;
}

void apply_turn_switches(const ChatSettings& settings, const core::Logger& logger) {
  auto flags = infra::get_experiment_flags();
  flags.virtual_display = settings.experimental_virtual_display;
  flags.virtual_display_force_activate = settings.experimental_virtual_display_force_activate;
  flags.computer_control = false;
  infra::set_experiment_flags(flags);
  auto& switches = virtual_display_switches();
  switches.force_activate = settings.experimental_virtual_display_force_activate;
  switches.enabled = settings.experimental_virtual_display;
  if (settings.experimental_virtual_display) {
    logger.record("WARN", "The virtual display is not available yet in this build.");
  }
}

reg::ProviderRegistrationRequest registration_request(std::string provider_id,
                                                      std::optional<std::string> model_id,
                                                      const ChatSettings& settings) {
  reg::ProviderRegistrationRequest request;
  request.provider_id = std::move(provider_id);
  request.model_id = std::move(model_id);
  request.aws_profile = settings.aws_profile;
  request.bedrock_region = settings.aws_region;
  request.anthropic_api_key = settings.anthropic_api_key;
  request.openai_api_key = settings.openai_api_key;
  request.kimi_api_key = settings.kimi_api_key;
  request.openai_compatible_endpoint = settings.openai_compatible_endpoint;
  return request;
}

// Registers the approver's provider so that it can answer; the turn goes on either way.
void register_approver_provider(const ta::ToolApprovalAgentConfig& approver,
                                const ChatSettings& settings, const core::Logger& logger,
                                const core::CancellationToken& cancel) {
  const std::string provider_id = core::trim(approver.provider_id);
  if (approver.uses_acp_runtime() || provider_id.empty()) return;
  auto request = registration_request(provider_id, trimmed_or_none(approver.model_id), settings);
  auto registered =
      reg::provider_registration_service().register_provider(std::move(request), cancel);
  if (registered) {
    logger.record("INFO", fmt::format("Tool approval provider ready: provider={}, model={}",
                                      registered->provider_id, registered->model_id));
  } else {
    logger.record("WARN",
                  fmt::format("Tool approval provider registration failed, evaluator may "
                              "fall back to manual approval: provider={}, error={}",
                              provider_id, core::shorten_log_text(registered.error(), 500)));
  }
}

std::string shell_approval_summary(const std::optional<agent::CommandApprovalConfig>& policy) {
  if (!policy) return "none";
  return fmt::format("{} ({} rules)", agent::command_default_action_name(policy->default_action),
                     policy->rules.size());
}

ToolApprovalRunMode chat_run_mode(ta::ToolApprovalRunMode mode) {
  return mode == ta::ToolApprovalRunMode::Yolo ? ToolApprovalRunMode::Yolo
                                               : ToolApprovalRunMode::Prompt;
}

// What the first phase settled, used by the route.
struct TurnState {
  ChatSettings settings;
  std::string agent_name;
  std::optional<std::string> requested_agent_name;
  std::optional<std::string> agent_system_prompt;
  std::optional<std::string> restore_conversation_id;
  std::optional<std::vector<std::string>> allowed_mcp_servers;
  ChatRuntimeWorkspace workspace;
  ta::ShellCommandApprovalSettings approvals;
  std::optional<std::vector<std::string>> allowed_tools;
  std::optional<ta::ToolApprovalAgentConfig> approver;
  bool source_scoped = false;
  bool escalate = false;
  std::optional<std::vector<ImageData>> images;
};

domain::EffectiveRuntimeConfigGraph chat_run_graph(const SendMessageRequest& request,
                                                   const TurnState& turn,
                                                   const std::string& provider_id,
                                                   const std::string& model_id,
                                                   const std::optional<std::string>& prompt) {
  auto graph_request =
      ae::RuntimeConfigGraphRequest::make("chat-run", "next_gen", provider_id, model_id);
  graph_request.request_source_key = "SendMessageRequest";
  graph_request.provider_origin = request.provider;
  graph_request.working_dir = turn.workspace.working_dir;
  graph_request.system_prompt = prompt;
  graph_request.approved_tools = turn.approvals.approved_tools;
  graph_request.allowed_tools = turn.allowed_tools;
  graph_request.allowed_mcp_servers = turn.allowed_mcp_servers;
  for (const auto& server : turn.settings.mcp_servers) {
    if (auto name = server.find("name"); name != server.end() && name->is_string()) {
      graph_request.configured_mcp_servers.push_back(name->get<std::string>());
    }
  }
  graph_request.approve_all_tools =
      turn.approvals.tool_approval_mode == ta::ToolApprovalRunMode::Yolo;
  graph_request.source_scoped_tool_approval = turn.source_scoped;
  graph_request.prompt_transport =
      turn.settings.is_headless ? "headless-escalation-or-fail-closed" : "desktop-window";
  graph_request.shell_approval =
      ae::runtime_config_shell_approval_snapshot(turn.approvals.shell_approval);
  graph_request.tool_approval_agent =
      ae::runtime_config_tool_approval_agent_snapshot(turn.approver);
  graph_request.show_thinking = turn.settings.show_thinking;
  graph_request.stream_content = turn.settings.stream_content;
  graph_request.agent_name = turn.requested_agent_name;
  return ae::build_runtime_config_graph(std::move(graph_request));
}

Result<std::string, std::string> run_native_route(const SendMessageWindow& window,
                                                  SendMessageRequest request, TurnState turn,
                                                  std::vector<agent::SubAgentDefinition> subagents,
                                                  const core::Logger& logger,
                                                  const core::CancellationToken& cancel) {
  const bool local = is_local_inference_chat_route(request.provider, turn.settings);
  auto registration = registration_request(request.provider, request.model_id, turn.settings);
  registration.validate_openai_compatible_endpoint = !local;
  auto registered = reg::provider_registration_service().register_provider(registration, cancel);
  if (!registered) return tl::unexpected(std::move(registered.error()));

  const bool apple = is_apple_chat_route(request.provider);
  const auto agent_system_prompt = apple ? std::nullopt : turn.agent_system_prompt;

  std::vector<ModelInfo> models;
  if (auto provider = reg::provider_registry().get(registered->provider_id)) {
    models = provider->available_models();
  }
  const auto context_window = domain::resolve_model_context_window(models, registered->model_id);

  ChatConfig chat;
  chat.approved_tools = turn.approvals.approved_tools;
  chat.subagent_definitions = std::move(subagents);
  chat.working_dir = turn.workspace.working_dir;
  chat.allowed_tools = turn.allowed_tools;
  chat.shell_approval = turn.approvals.shell_approval;
  // The standard prompt is built by the runtime from these when the turn carries none.
  chat.agent_name = turn.requested_agent_name;
  chat.agent_system_prompt = agent_system_prompt;
  chat.allowed_mcp_servers = turn.allowed_mcp_servers;
  chat.chat_template_kwargs = local_inference_chat_template_kwargs(request.provider, turn.settings);
  chat.show_thinking =
      local ? turn.settings.local_inference_thinking == "standard" : turn.settings.show_thinking;
  chat.stream_content = turn.settings.stream_content;
  chat.experimental_virtual_display = turn.settings.experimental_virtual_display;
  chat.tool_approval_run_mode = chat_run_mode(turn.approvals.tool_approval_mode);

  auto handler =
      std::make_shared<WindowEventHandler>(*window.events, context_window, request.session_id);
  std::shared_ptr<ta::ToolApprovalPromptDispatcher> dispatcher = handler;
  if (turn.escalate) dispatcher = ta::escalation_manager();

  const std::size_t history_in = request.history.size();
  auto history =
      local_inference_bounded_history(request.provider, turn.settings, std::move(request.history));
  if (local) {
    std::size_t history_chars = 0;
    for (const auto& message : history) history_chars += core::scalar_count(message.content);
    logger.record(
        "INFO",
        fmt::format(
            "Local inference chat shape: conversation_id={}, history_in={}, history_out={}, "
            "history_chars={}, allowed_tools={}, explicit_allowed_tools={}, "
            "system_prompt_chars={}, thinking={}",
            request.session_id, history_in, history.size(), history_chars,
            turn.allowed_tools ? turn.allowed_tools->size() : 0,
            turn.settings.allowed_tools.has_value(), 0, chat.show_thinking));
  }

  ae::NextGenExecutionRequest execution;
  execution.app_handle = window.app;
  execution.window = window.webview_window;
  execution.conversation_id = request.session_id;
  execution.provider_id = registered->provider_id;
  execution.model_id = registered->model_id;
  execution.runtime_config_graph =
      chat_run_graph(request, turn, registered->provider_id, registered->model_id, std::nullopt);
  execution.message = std::move(request.message);
  execution.history = std::move(history);
  execution.chat_config = std::move(chat);
  execution.images = std::move(turn.images);
  execution.tool_approval_agent = turn.approver;
  execution.provider_registration = std::move(registration);
  execution.remote_workspace = turn.workspace.remote;
  execution.event_handler = handler;
  execution.approval_dispatcher = std::move(dispatcher);
  execution.source_scoped_tool_approval = turn.source_scoped;

  auto result = ae::agent_execution_service().execute(std::move(execution), cancel);
  // Text held back by the coalescing rule reaches the window before the reply, also when the
  // turn ended with an error or an empty response.
  handler->flush_pending_text();
  return result;
}

}  // namespace

bool is_apple_chat_route(std::string_view provider_id) {
  return core::ascii_lower(core::trim_view(provider_id)) == "apple-foundation-models";
}

std::optional<std::vector<std::string>> effective_allowed_tools(std::string_view provider_id,
                                                                const ChatSettings& settings) {
  if (is_apple_chat_route(provider_id)) return std::vector<std::string>();
  if (settings.allowed_tools) {
    std::vector<std::string> out;
    for (const auto& name : *settings.allowed_tools) {
      std::string normalized = agent::normalize_tool_name(name);
      if (core::is_blank(normalized)) continue;
      if (std::find(out.begin(), out.end(), normalized) != out.end()) continue;
      out.push_back(std::move(normalized));
    }
    return out;
  }
  if (is_local_inference_chat_route(provider_id, settings)) return std::vector<std::string>();
  return std::nullopt;
}

Result<std::string, std::string> run_send_message(
    const SendMessageWindow& window, SendMessageRequest request,
    std::vector<agent::SubAgentDefinition> subagent_definitions,
    const core::CancellationToken& cancel) {
  core::Logger logger;
  static platform::NullEventSink no_window;
  SendMessageWindow target = window;
  if (target.events == nullptr) target.events = &no_window;

  TurnState turn;
  turn.settings = request.settings ? std::move(*request.settings) : ChatSettings();
  request.settings.reset();
  turn.requested_agent_name = trimmed_or_none(request.agent_name);
  turn.agent_system_prompt = trimmed_or_none(request.agent_system_prompt);
  turn.restore_conversation_id = trimmed_or_none(request.restore_conversation_id);
  turn.allowed_mcp_servers = clean_mcp_servers(request.allowed_mcp_servers);

  auto workspace =
      resolve_chat_runtime_workspace(request.working_dir, turn.settings.workspace_target);
  if (!workspace) return tl::unexpected(std::move(workspace.error()));
  turn.workspace = std::move(*workspace);
  turn.agent_name = turn.requested_agent_name.value_or(kDefaultAgentName);

  infra::process_manager().reset_for(request.session_id);

  turn.approvals = ta::resolve_approval_settings(
      turn.settings.approved_tools, turn.settings.shell_approval, turn.settings.tool_approval_mode);
  turn.allowed_tools = effective_allowed_tools(request.provider, turn.settings);
  if (turn.settings.tool_approval_agent && turn.settings.tool_approval_agent->is_configured()) {
    turn.approver = turn.settings.tool_approval_agent;
    register_approver_provider(*turn.approver, turn.settings, logger, cancel);
  }
  const bool run_command_approved =
      std::any_of(turn.approvals.approved_tools.begin(), turn.approvals.approved_tools.end(),
                  [](const std::string& name) { return core::ascii_lower(name) == "run_command"; });

  apply_turn_switches(turn.settings, logger);

  const std::size_t image_count = request.images ? request.images->size() : 0;
  logger.record(
      "INFO",
      fmt::format("Chat request: conversation_id={}, window={}, agent_name={}, provider={}, "
                  "model={}, message={}, images={}, working_dir={}, approved_tools={} "
                  "(run_command={}), shell_approval={}, tool_approval_agent={}",
                  request.session_id, window.label, turn.agent_name, request.provider,
                  request.model_id, core::shorten_log_text(request.message, 500), image_count,
                  turn.workspace.working_dir ? "Some(" + *turn.workspace.working_dir + ")" : "None",
                  turn.approvals.approved_tools.size(), run_command_approved,
                  shell_approval_summary(turn.approvals.shell_approval),
                  turn.approver ? turn.approver->approver_label_text() : "none"));

  const bool has_extension_source =
      trimmed_or_none(turn.settings.headless_approval_extension_id).has_value();
  turn.source_scoped = turn.settings.is_headless && has_extension_source;
  turn.escalate = turn.settings.is_headless && ta::escalation_manager()->has_available_channel();

  if (request.images) {
    std::vector<ImageData> images;
    images.reserve(request.images->size());
    for (auto& image : *request.images) {
      images.push_back({std::move(image.data), std::move(image.media_type)});
    }
    turn.images = std::move(images);
  }

  if (ae::is_acp_provider_id(request.provider)) {
    return tl::unexpected(std::string(kAcpChatRouteNotAvailable));
  }
  return run_native_route(target, std::move(request), std::move(turn),
                          std::move(subagent_definitions), logger, cancel);
}

}  // namespace zentova::app::chat
