#include "desktop/application/thread_coordination_service/thread_coordination_service.hpp"

#include <atomic>
#include <limits>

#include "core/fs/paths.hpp"
#include "core/log/trace_event.hpp"
#include "core/runtime/runtime.hpp"
#include "core/text/text.hpp"
#include "desktop/application/agent_execution/runtime_config_graph.hpp"
#include "desktop/application/backend_agent_runner/backend_agent_runner.hpp"
#include "desktop/domain/provider_models/acp_presets.hpp"
#include "desktop/infrastructure/process_manager/process_manager.hpp"
#include "desktop/infrastructure/settings/app_settings_repository.hpp"

namespace zentova::app::thread_coordination {

namespace {

using backend_agent_runner::AgentRuntimeSettings;
using domain::Conversation;
using ChangeDecision = infra::ConversationRepository::ChangeDecision;

constexpr const char* kInterruptedToolResult =
    "Tool execution was interrupted before a result was recorded.";
constexpr const char* kThreadCoordinatorName = "Thread Coordinator";

std::atomic<platform::EventSink*> g_app_handle{nullptr};

// Any failure (no file, unreadable, wrong types) leaves every setting absent.
AgentRuntimeSettings load_runtime_settings() {
  auto loaded = infra::AppSettingsRepository().load();
  if (!loaded || !*loaded) return AgentRuntimeSettings::fallback();
  return backend_agent_runner::decode_agent_runtime_settings(**loaded);
}

std::optional<CoordinationMetadata> coordination_of(const Conversation& conversation) {
  if (!conversation.metadata || !conversation.metadata->is_object()) return std::nullopt;
  auto it = conversation.metadata->find("coordination");
  if (it == conversation.metadata->end()) return std::nullopt;
  return CoordinationMetadata::decode(*it);
}

std::string not_coordination_text(const std::string& id) {
  return "Conversation '" + id + "' is not a coordination chat.";
}

// One guarded store update of a coordination chat. `change` sees the decoded record and may
// refuse with a text (nothing is written) or discard quietly; a conversation that is no
// coordination chat is refused.
using ChatChange = std::function<Result<ChangeDecision, std::string>(
    Conversation& conversation, const CoordinationMetadata& record)>;

Result<infra::ConversationRepository::GuardedUpdate, std::string> update_chat(
    const infra::ConversationRepository& conversations, const std::string& chat_id,
    const ChatChange& change) {
  std::optional<std::string> refusal;
  auto updated =
      conversations.update_conversation_guarded(chat_id, [&](Conversation& conversation) {
        auto meta = coordination_of(conversation);
        if (!meta) {
          refusal = not_coordination_text(chat_id);
          return ChangeDecision::Discard;
        }
        auto decision = change(conversation, *meta);
        if (!decision) {
          refusal = std::move(decision.error());
          return ChangeDecision::Discard;
        }
        return *decision;
      });
  if (!updated) return tl::unexpected(updated.error().to_string());
  if (refusal) return tl::unexpected(std::move(*refusal));
  return std::move(*updated);
}

std::string default_model_for(const std::string& provider, const AgentRuntimeSettings& settings) {
  using S = AgentRuntimeSettings;
  std::optional<std::string> chosen;
  if (agent_execution::is_acp_provider_id(provider)) {
    chosen = S::non_empty(settings.acp_model_id);
    if (!chosen) return domain::acp_codex_model_catalog().default_model_id;
  } else if (provider.starts_with("openai-compatible")) {
    chosen = S::non_empty(settings.openai_compatible_model_id);
    if (!chosen) return "local-model";
  } else if (provider == "kimi") {
    chosen = settings.kimi_model_id_non_empty();
  } else if (provider == "openai") {
    chosen = settings.openai_model_id_non_empty();
  } else if (provider == "anthropic") {
    chosen = settings.anthropic_model_id_non_empty();
  } else if (provider == "apple-foundation-models") {
    return "apple-system-language-model";
  } else {
    chosen = S::non_empty(settings.bedrock_model_id);
  }
  return chosen.value_or("coordination-model");
}

}  // namespace

// ---- provider history ----

std::vector<domain::ChatMessage> provider_history(
    const std::vector<domain::StoredMessage>& messages) {
  std::vector<domain::ChatMessage> out;
  std::vector<std::string> pending;
  auto flush = [&] {
    for (auto& id : pending) {
      domain::ChatMessage result;
      result.role = domain::ChatRole::Tool;
      result.content = kInterruptedToolResult;
      result.tool_call_id = std::move(id);
      out.push_back(std::move(result));
    }
    pending.clear();
  };
  for (const auto& stored : messages) {
    domain::ChatMessage message;
    message.content = stored.content;
    if (stored.role == "system") {
      message.role = domain::ChatRole::System;
      out.push_back(std::move(message));
    } else if (stored.role == "user") {
      flush();
      message.role = domain::ChatRole::User;
      out.push_back(std::move(message));
    } else if (stored.role == "assistant") {
      flush();
      message.role = domain::ChatRole::Assistant;
      if (stored.tool_call) {
        message.tool_calls = std::vector<domain::ToolCall>{
            {stored.tool_call->id, stored.tool_call->name, stored.tool_call->input}};
        pending.push_back(stored.tool_call->id);
      }
      out.push_back(std::move(message));
    } else if (stored.role == "tool") {
      const std::string id = stored.tool_result ? stored.tool_result->tool_call_id : std::string();
      auto it = std::find(pending.begin(), pending.end(), id);
      if (it == pending.end()) continue;
      pending.erase(it);
      message.role = domain::ChatRole::Tool;
      message.tool_call_id = id;
      out.push_back(std::move(message));
    }
  }
  flush();
  return out;
}

// ---- the application handle slot ----

void set_thread_coordination_app_handle(platform::EventSink* handle) {
  platform::EventSink* expected = nullptr;
  g_app_handle.compare_exchange_strong(expected, handle);
}

platform::EventSink* thread_coordination_app_handle() { return g_app_handle.load(); }

// ---- the service ----

ThreadCoordinationService::ThreadCoordinationService(infra::ConversationRepository conversations,
                                                     Options options)
    : conversations_(std::move(conversations)), options_(std::move(options)) {
  if (!options_.runner) options_.runner = std::make_shared<CanonicalThreadCoordinationRunner>();
  if (!options_.events) options_.events = thread_coordination_app_handle;
}

void ThreadCoordinationService::emit_change(const char* action, const std::string& chat_id) const {
  platform::EventSink* sink = options_.events();
  if (sink == nullptr) return;
  // Fire and forget: a failed send changes nothing of the operation.
  sink->emit(kConversationsChangedEvent, nlohmann::json{{"action", action}, {"chatId", chat_id}});
}

Result<ThreadCoordinationChatSummary, std::string> ThreadCoordinationService::create_chat(
    const ThreadCoordinationCreateChatInput& input) const {
  const auto settings = load_runtime_settings();
  const auto provider_input = normalize_optional(input.provider_id);
  const std::string provider =
      provider_input ? *provider_input
                     : AgentRuntimeSettings::non_empty(settings.model_provider).value_or("bedrock");
  const auto model_input = normalize_optional(input.model_id);
  const std::string model = model_input ? *model_input : default_model_for(provider, settings);

  Conversation row;
  row.id = new_prefixed_uuid("coordination:");
  row.created_at = row.updated_at = core::rfc3339_utc_now();
  row.title = derive_title(input.title, input.task);
  row.model_id = model;
  row.provider_id = provider;

  std::optional<nlohmann::json> metadata;
  if (auto parent_id = normalize_optional(input.parent_chat_id)) {
    auto parent = conversations_.load_conversation(*parent_id);
    if (parent && parent->metadata && parent->metadata->is_object()) {
      nlohmann::json copy = *parent->metadata;
      copy["surface"] = "zentova_window";
      copy["conversationId"] = row.id;
      copy["conversationTitleSource"] = "message";
      copy["tags"] = nlohmann::json::array();
      copy["pinned"] = false;
      copy.erase("worktree");
      copy.erase("workspaceTarget");
      copy["coordination"] = nlohmann::json(CoordinationMetadata{}.to_json());
      metadata = std::move(copy);
    }
  }
  row.metadata = metadata ? std::move(*metadata) : base_coordination_metadata(row.id);

  CoordinationMetadataUpdate update;
  update.status = ThreadCoordinationStatus::Idle;
  update.current_task = normalize_optional(input.task);
  update.working_dir = normalize_optional(input.working_dir);
  update.system_prompt = normalize_optional(input.system_prompt);
  set_coordination_fields(row, update);

  std::optional<ThreadCoordinationWorktreeMetadata> worktree;
  if (input.worktree) {
    worktree = *input.worktree;
    worktree->repository_root = core::trim(worktree->repository_root);
    if (worktree->repository_root.empty())
      return tl::unexpected(std::string("worktree.repositoryRoot is required"));
    worktree->path = core::trim(worktree->path);
    if (worktree->path.empty()) return tl::unexpected(std::string("worktree.path is required"));
    worktree->branch = normalize_optional(worktree->branch);
    worktree->base_ref = normalize_optional(worktree->base_ref);
    worktree->error = normalize_optional(worktree->error);
  }
  std::optional<ThreadCoordinationWorkspaceTarget> target;
  if (input.workspace_target) {
    auto path = core::trim(input.workspace_target->path);
    if (path.empty()) return tl::unexpected(std::string("workspaceTarget.path is required"));
    target = ThreadCoordinationWorkspaceTarget{std::move(path)};
  } else if (worktree) {
    target = ThreadCoordinationWorkspaceTarget{worktree->path};
  }
  if (!row.metadata->is_object()) row.metadata = nlohmann::json::object();
  if (worktree) (*row.metadata)["worktree"] = nlohmann::json(worktree->to_json());
  if (target) (*row.metadata)["workspaceTarget"] = nlohmann::json(target->to_json());

  if (auto saved = conversations_.save_conversation(row); !saved) {
    return tl::unexpected(saved.error().to_string());
  }
  emit_change("created", row.id);
  return summary_from_conversation(row);
}

Result<Conversation, std::string> ThreadCoordinationService::load_coordination_conversation(
    const std::string& chat_id) const {
  auto conversation = conversations_.load_conversation(chat_id);
  if (!conversation) return tl::unexpected(conversation.error().to_string());
  if (!is_coordination_conversation(*conversation)) {
    return tl::unexpected(not_coordination_text(chat_id));
  }
  return std::move(*conversation);
}

Result<std::vector<ThreadCoordinationChatSummary>, std::string>
ThreadCoordinationService::list_chats() const {
  auto rows = conversations_.list_conversations_with_metadata_key(
      domain::ConversationLifecycle::Active, "coordination");
  if (!rows) return tl::unexpected(rows.error().to_string());
  std::vector<ThreadCoordinationChatSummary> out;
  for (const auto& conversation : *rows) {
    auto summary = summary_from_conversation(conversation);
    if (summary) out.push_back(std::move(*summary));
  }
  sort_summaries(out);
  return out;
}

Result<ThreadCoordinationChat, std::string> ThreadCoordinationService::read_chat(
    const std::string& chat_id) const {
  auto conversation = load_coordination_conversation(chat_id);
  if (!conversation) return tl::unexpected(std::move(conversation.error()));
  auto summary = summary_from_conversation(*conversation);
  if (!summary) return tl::unexpected(std::move(summary.error()));
  return ThreadCoordinationChat{std::move(*summary),
                                transcript_from_messages(conversation->messages)};
}

Result<PreparedThreadCoordinationTurn, std::string> ThreadCoordinationService::begin_turn(
    const ThreadCoordinationSendMessageInput& input) const {
  const std::string message = core::trim(input.message);
  if (message.empty()) {
    return tl::unexpected(std::string("coordination_send_message requires a non-empty message."));
  }
  PreparedThreadCoordinationTurn turn;
  auto updated = update_chat(
      conversations_, input.chat_id,
      [&](Conversation& conversation,
          const CoordinationMetadata& meta) -> Result<ChangeDecision, std::string> {
        if (meta.status == ThreadCoordinationStatus::Running) {
          return tl::unexpected("Coordination chat '" + input.chat_id + "' is already running.");
        }
        if (meta.status == ThreadCoordinationStatus::Cancelled) {
          return tl::unexpected("Coordination chat '" + input.chat_id +
                                "' is cancelled. Create another chat before sending more work.");
        }
        ThreadCoordinationRunRequest& request = turn.request;
        request.chat_id = conversation.id;
        request.turn_id = new_prefixed_uuid("turn:");
        request.message = message;
        request.history = provider_history(conversation.messages);
        request.provider_id = normalize_optional(input.provider_id);
        if (!request.provider_id) request.provider_id = conversation.provider_id;
        request.model_id = normalize_optional(input.model_id);
        if (!request.model_id && !core::is_blank(conversation.model_id)) {
          request.model_id = conversation.model_id;
        }
        request.working_dir = normalize_optional(input.working_dir);
        if (!request.working_dir) request.working_dir = meta.working_dir;
        request.system_prompt = normalize_optional(input.system_prompt);
        if (!request.system_prompt) request.system_prompt = meta.system_prompt;

        conversation.updated_at = core::rfc3339_utc_now();
        if (request.provider_id) conversation.provider_id = request.provider_id;
        if (request.model_id) conversation.model_id = *request.model_id;
        conversation.messages.push_back(stored_text_message("user", message));
        CoordinationMetadataUpdate update;
        update.current_task = message;
        update.working_dir = request.working_dir;
        update.system_prompt = request.system_prompt;
        update.active_turn_id = TriState::set(request.turn_id);
        update.last_response = TriState::clear();
        update.last_error = TriState::clear();
        update.status = ThreadCoordinationStatus::Running;
        set_coordination_fields(conversation, update);
        // A stop left from an earlier turn must not end this one; a cancel can only follow
        // once this transaction has committed.
        infra::process_manager().reset_for(conversation.id);
        return ChangeDecision::Save;
      });
  if (!updated) return tl::unexpected(std::move(updated.error()));
  turn.chat_id = updated->conversation.id;
  turn.turn_id = turn.request.turn_id;
  turn.wait_for_completion = input.wait_for_completion;
  emit_change("updated", turn.chat_id);
  return turn;
}

Result<ThreadCoordinationChatSummary, std::string> ThreadCoordinationService::finish_turn(
    const std::string& chat_id, const std::string& turn_id, const RunOutcome& outcome) const {
  auto updated = update_chat(
      conversations_, chat_id,
      [&](Conversation& conversation,
          const CoordinationMetadata& meta) -> Result<ChangeDecision, std::string> {
        // The outcome of a turn that is no longer the active one is dropped.
        if (!meta.active_turn_id || core::trim(*meta.active_turn_id) != turn_id) {
          return ChangeDecision::Discard;
        }
        conversation.updated_at = core::rfc3339_utc_now();
        CoordinationMetadataUpdate update;
        update.active_turn_id = TriState::clear();
        if (outcome) {
          conversation.provider_id = outcome->provider_id;
          conversation.model_id = outcome->model_id;
          conversation.messages.push_back(stored_text_message("assistant", outcome->response));
          update.last_response = TriState::set(outcome->response);
          update.last_error = TriState::clear();
          update.turn_count = meta.turn_count == std::numeric_limits<std::uint32_t>::max()
                                  ? meta.turn_count
                                  : meta.turn_count + 1;
          update.status = ThreadCoordinationStatus::Completed;
        } else {
          conversation.messages.push_back(stored_text_message(
              "assistant", "Coordination chat failed: " + outcome.error(), "error"));
          update.last_error = TriState::set(outcome.error());
          update.last_response = TriState::clear();
          update.status = ThreadCoordinationStatus::Failed;
        }
        set_coordination_fields(conversation, update);
        return ChangeDecision::Save;
      });
  if (!updated) return tl::unexpected(std::move(updated.error()));
  if (updated->saved) emit_change("updated", chat_id);
  return summary_from_conversation(updated->conversation);
}

void ThreadCoordinationService::run_in_background(PreparedThreadCoordinationTurn turn) const {
  auto self = std::make_shared<ThreadCoordinationService>(*this);
  auto task = [self, turn = std::move(turn)](const core::CancellationToken& cancel) mutable {
    const std::string chat_id = turn.chat_id;
    const std::string turn_id = turn.turn_id;
    auto outcome = self->options_.runner->run(std::move(turn.request), cancel);
    auto finished = self->finish_turn(chat_id, turn_id, outcome);
    if (finished) return;
    core::trace_warn("thread_coordination", "finish_turn failed for background coordination turn",
                     {{"chat_id", chat_id}, {"error", finished.error()}});
    auto marked = self->finish_turn(
        chat_id, turn_id, tl::unexpected("Failed to record turn result: " + finished.error()));
    if (!marked) {
      core::trace_warn("thread_coordination",
                       "failed to mark background coordination turn as Failed",
                       {{"chat_id", chat_id}, {"error", marked.error()}});
    }
  };
  // Detached: nobody waits for the task; the runtime's shutdown cancels it.
  (void)core::Runtime::global().spawn_blocking(std::move(task));
}

Result<ThreadCoordinationChatSummary, std::string> ThreadCoordinationService::send_message(
    const ThreadCoordinationSendMessageInput& input) const {
  auto turn = begin_turn(input);
  if (!turn) return tl::unexpected(std::move(turn.error()));
  if (turn->wait_for_completion) {
    auto outcome = options_.runner->run(turn->request, core::CancellationToken());
    return finish_turn(turn->chat_id, turn->turn_id, outcome);
  }
  const std::string chat_id = turn->chat_id;
  run_in_background(std::move(*turn));
  auto conversation = load_coordination_conversation(chat_id);
  if (!conversation) return tl::unexpected(std::move(conversation.error()));
  return summary_from_conversation(*conversation);
}

Result<ThreadCoordinationChatSummary, std::string> ThreadCoordinationService::cancel_chat(
    const std::string& chat_id) const {
  auto updated =
      update_chat(conversations_, chat_id,
                  [&](Conversation& conversation,
                      const CoordinationMetadata& meta) -> Result<ChangeDecision, std::string> {
                    if (meta.status != ThreadCoordinationStatus::Running) {
                      return tl::unexpected("Coordination chat '" + chat_id +
                                            "' is not running and cannot be cancelled.");
                    }
                    conversation.updated_at = core::rfc3339_utc_now();
                    conversation.messages.push_back(stored_text_message(
                        "assistant", "Coordination chat cancelled by the parent agent.", "error"));
                    CoordinationMetadataUpdate update;
                    update.status = ThreadCoordinationStatus::Cancelled;
                    update.active_turn_id = TriState::clear();
                    update.last_error = TriState::set("Cancelled by parent agent.");
                    set_coordination_fields(conversation, update);
                    return ChangeDecision::Save;
                  });
  if (!updated) return tl::unexpected(std::move(updated.error()));
  // The turn would otherwise run on, calling tools whose results are then dropped.
  infra::process_manager().signal_stop_for(chat_id);
  emit_change("updated", chat_id);
  return summary_from_conversation(updated->conversation);
}

Result<ThreadCoordinationDeleteResult, std::string> ThreadCoordinationService::delete_chat(
    const std::string& chat_id) const {
  auto conversation = load_coordination_conversation(chat_id);
  if (!conversation) return tl::unexpected(std::move(conversation.error()));
  if (auto deleted = conversations_.delete_conversation(chat_id); !deleted) {
    return tl::unexpected(deleted.error().to_string());
  }
  infra::process_manager().signal_stop_for(chat_id);
  if (options_.close_acp_session) options_.close_acp_session(chat_id);
  emit_change("deleted", chat_id);
  return ThreadCoordinationDeleteResult{chat_id, true};
}

ThreadCoordinationService thread_coordination_service() {
  static const auto runner = std::make_shared<CanonicalThreadCoordinationRunner>();
  return ThreadCoordinationService(infra::ConversationRepository(core::zentova_data_dir()),
                                   {runner, nullptr, nullptr});
}

Result<std::string, std::string> json_tool_output(
    const Result<nlohmann::ordered_json, std::string>& result) {
  if (!result) return tl::unexpected(result.error());
  try {
    return result->dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  } catch (const std::exception& error) {
    return tl::unexpected(std::string("Failed to serialize tool output: ") + error.what());
  }
}

// ---- the canonical runner ----

Result<agent_execution::ExecutionRequest, std::string> build_coordination_execution_request(
    const ThreadCoordinationRunRequest& request) {
  namespace ae = agent_execution;
  namespace reg = provider_registration_service;
  using S = AgentRuntimeSettings;
  const auto settings = load_runtime_settings();
  const bool yolo = settings.tool_approval_mode == ToolApprovalRunMode::Yolo;
  const std::string provider =
      normalize_optional(request.provider_id)
          .value_or(S::non_empty(settings.model_provider).value_or("bedrock"));
  auto approval = ae::resolve_headless_tool_approval(yolo, nullptr);
  const std::string label = approval.dispatcher ? "headless-escalation" : "headless-fail-closed";
  const std::vector<std::string> approved = settings.approved_tools;

  auto graph_request = [&](std::string_view kind, const std::string& provider_id,
                           const std::string& model_id, nlohmann::json metadata) {
    auto r = ae::RuntimeConfigGraphRequest::make(request.chat_id, kind, provider_id, model_id);
    r.request_source_id = "thread-coordination";
    r.request_source_key = "threadCoordination";
    r.request_source_label = "Thread coordination run";
    r.request_source_path = "chat:" + request.chat_id;
    r.settings_source_path = "AppSettingsRepository";
    r.working_dir = request.working_dir;
    r.agent_name = kThreadCoordinatorName;
    r.system_prompt = request.system_prompt;
    r.approved_tools = approved;
    r.approve_all_tools = yolo;
    r.prompt_transport = label;
    metadata["historySource"] = "ConversationRepository";
    r.extra = std::move(metadata);
    return ae::build_runtime_config_graph(std::move(r));
  };

  if (ae::is_acp_provider_id(provider)) {
    std::string model =
        normalize_optional(request.model_id)
            .value_or(S::non_empty(settings.acp_model_id)
                          .value_or(domain::acp_codex_model_catalog().default_model_id));
    ae::AcpExecutionRequest acp;
    acp.run_options.acp_agent_preset = S::non_empty(settings.acp_agent_preset);
    acp.run_options.model_id = model;
    acp.run_options.acp_thinking_effort = S::non_empty(settings.acp_thinking_effort);
    acp.run_options.acp_tool_mode = S::non_empty(settings.acp_tool_mode);
    acp.run_options.approved_tools = approved;
    acp.run_options.acp_command = S::non_empty(settings.acp_command);
    acp.run_options.anthropic_api_key = S::non_empty(settings.anthropic_api_key);
    acp.run_options.claude_code_executable = S::non_empty(settings.acp_claude_code_executable);
    acp.run_options.aws_profile = S::non_empty(settings.aws_profile);
    acp.run_options.bedrock_region = S::non_empty(settings.bedrock_region);
    acp.run_options.approval = approval;
    nlohmann::json metadata{
        {"coordinationChatId", request.chat_id},
        {"sessionRestoreKey", request.chat_id},
        {"acpPresetId", acp.run_options.acp_agent_preset
                            ? nlohmann::json(*acp.run_options.acp_agent_preset)
                            : nlohmann::json(nullptr)},
        {"acpCommandSnapshot", nlohmann::json(domain::to_json(
                                   domain::acp_command_snapshot(acp.run_options.acp_command)))}};
    acp.conversation_id = request.chat_id;
    acp.provider_id = "acp";
    acp.model_id = model;
    acp.runtime_config_graph = graph_request("acp", "acp", model, std::move(metadata));
    acp.message = request.message;
    acp.history = request.history;
    acp.agent_name = kThreadCoordinatorName;
    acp.system_prompt = request.system_prompt;
    acp.working_dir = request.working_dir;
    return ae::ExecutionRequest(std::move(acp));
  }

  reg::ProviderRegistrationRequest registration;
  registration.provider_id = provider;
  registration.model_id = request.model_id;
  registration.aws_profile = S::non_empty(settings.aws_profile);
  registration.bedrock_region = S::non_empty(settings.bedrock_region);
  registration.anthropic_api_key = S::non_empty(settings.anthropic_api_key);
  registration.openai_api_key = S::non_empty(settings.openai_api_key);
  registration.kimi_api_key = S::non_empty(settings.kimi_api_key);
  registration.openai_compatible_endpoints = settings.openai_compatible_endpoints;
  registration.selected_openai_compatible_endpoint_id =
      S::non_empty(settings.selected_openai_compatible_endpoint_id);
  reg::ProviderModelDefaults defaults;
  if (auto m = S::non_empty(settings.bedrock_model_id)) defaults.bedrock = *m;
  if (auto m = settings.anthropic_model_id_non_empty()) defaults.anthropic = *m;
  if (auto m = settings.openai_model_id_non_empty()) defaults.openai = *m;
  if (auto m = settings.kimi_model_id_non_empty()) defaults.kimi = *m;
  registration.model_defaults = defaults;
  auto registered = reg::provider_registration_service().register_provider(registration);
  if (!registered) return tl::unexpected(std::move(registered.error()));

  ae::NextGenExecutionRequest native;
  native.conversation_id = request.chat_id;
  native.provider_id = registered->provider_id;
  native.model_id = registered->model_id;
  native.message = request.message;
  native.history = request.history;
  native.approval_dispatcher = approval.dispatcher;
  native.chat_config.approved_tools = approved;
  native.chat_config.working_dir = request.working_dir;
  native.chat_config.system_prompt = request.system_prompt;
  native.chat_config.agent_name = kThreadCoordinatorName;
  native.chat_config.show_thinking = settings.show_thinking.value_or(false);
  native.chat_config.tool_approval_run_mode = approval.run_mode;
  nlohmann::json metadata{{"coordinationChatId", request.chat_id},
                          {"providerRegistrationProviderId", registration.provider_id}};
  native.runtime_config_graph =
      graph_request("next_gen", registered->provider_id, registered->model_id, std::move(metadata));
  return ae::ExecutionRequest(std::move(native));
}

RunOutcome CanonicalThreadCoordinationRunner::run(ThreadCoordinationRunRequest request,
                                                  const core::CancellationToken& cancel) {
  auto execution = build_coordination_execution_request(request);
  if (!execution) return tl::unexpected(std::move(execution.error()));
  std::string provider_id;
  std::string model_id;
  std::visit(
      [&](const auto& r) {
        provider_id = r.provider_id;
        model_id = r.model_id;
      },
      *execution);
  auto reply = agent_execution::agent_execution_service().execute(std::move(*execution), cancel);
  if (!reply) return tl::unexpected(std::move(reply.error()));
  return ThreadCoordinationRunResult{std::move(*reply), std::move(provider_id),
                                     std::move(model_id)};
}

}  // namespace zentova::app::thread_coordination
