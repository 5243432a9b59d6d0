#include "desktop/infrastructure/agent_next_gen/runtime/subagent_runner.hpp"

#include <algorithm>

#include "core/log/logger.hpp"
#include "core/runtime/runtime.hpp"
#include "core/text/text.hpp"
#include "desktop/application/agent_execution/runtime_execution_policy.hpp"
#include "desktop/domain/effective_runtime_config/effective_runtime_config.hpp"
#include "desktop/domain/provider_models/model_metadata.hpp"
#include "desktop/infrastructure/agent_next_gen/acp_subagent/acp_subagent.hpp"
#include "desktop/infrastructure/agent_next_gen/runtime.hpp"
#include "desktop/infrastructure/agent_next_gen/subagents/subagent_tools.hpp"
#include "desktop/infrastructure/process_manager/process_manager.hpp"
#include "desktop/infrastructure/providers/tool_schema.hpp"
#include "modules/agent-core/src/agent/agent.hpp"

namespace zentova::infra::agent_next_gen {

namespace ae = app::agent_execution;
namespace nr = app::native_runtime;
namespace reg = app::provider_registration_service;
using Kind = SubAgentMonitorEventKind;

namespace {

std::string no_active_subagent(const std::string& id) {
  return "No active subagent found for parent_tool_call_id '" + id + "'.";
}

constexpr auto kChildApprovalWait = std::chrono::seconds(300);

class ConversationStopChecker final : public agent::StopChecker {
 public:
  explicit ConversationStopChecker(std::string conversation_id)
      : conversation_id_(std::move(conversation_id)) {}
  bool should_stop() override { return process_manager().should_stop_for(conversation_id_); }

 private:
  std::string conversation_id_;
};

}  // namespace

// ---- clarification slot ----

bool ClarificationSlot::send(std::string answer) {
  std::lock_guard lock(mutex_);
  if (receiver_gone_ || closed_) return false;
  answer_ = std::move(answer);
  ready_.notify_all();
  return true;
}

void ClarificationSlot::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  ready_.notify_all();
}

ClarificationSlot::Waited ClarificationSlot::wait(std::chrono::steady_clock::time_point deadline,
                                                  const core::CancellationToken& cancel) {
  auto registration = cancel.on_cancel([this] {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    ready_.notify_all();
  });
  std::unique_lock lock(mutex_);
  ready_.wait_until(lock, deadline, [&] { return answer_ || closed_ || cancelled_; });
  receiver_gone_ = true;
  Waited waited;
  if (answer_) {
    waited.answer = std::move(answer_);
  } else {
    waited.closed = closed_;
    waited.cancelled = cancelled_ && !closed_;
  }
  return waited;
}

// ---- tables ----

void SubAgentTables::push_monitor_event(const std::string& parent_tool_call_id,
                                        const std::string& agent_name, std::string message,
                                        std::optional<std::string> clarification_id,
                                        SubAgentMonitorEventKind kind) {
  agent::SubAgentMonitorEvent event{"subagent-event-" + random_uuid_simple(),
                                    parent_tool_call_id,
                                    agent_name,
                                    kind,
                                    std::move(message),
                                    std::move(clarification_id)};
  if (agent_name != "parent") {
    std::lock_guard lock(names_mutex_);
    agent_names_.try_emplace(parent_tool_call_id, agent_name);
  }
  std::lock_guard lock(events_mutex_);
  monitor_events_.push_back(std::move(event));
}

bool SubAgentTables::is_subagent_active(const std::string& parent_tool_call_id) {
  std::lock_guard lock(active_mutex_);
  return active_subagents_.count(parent_tool_call_id) != 0;
}

std::string SubAgentTables::agent_name_for_parent_tool_call_id(
    const std::string& parent_tool_call_id) {
  std::lock_guard lock(names_mutex_);
  auto it = agent_names_.find(parent_tool_call_id);
  return it == agent_names_.end() ? std::string("subagent") : it->second;
}

void SubAgentTables::mark_subagent_started(const agent::SubAgentRequest& request) {
  {
    std::lock_guard lock(active_mutex_);
    active_subagents_.insert(request.parent_tool_call_id);
  }
  push_monitor_event(request.parent_tool_call_id, request.agent_name, request.task, std::nullopt,
                     Kind::Started);
}

void SubAgentTables::mark_subagent_finished(const std::string& parent_tool_call_id,
                                            const std::string& agent_name,
                                            SubAgentMonitorEventKind kind, std::string message) {
  push_monitor_event(parent_tool_call_id, agent_name, std::move(message), std::nullopt, kind);
  cleanup_subagent_tracking(parent_tool_call_id);
}

void SubAgentTables::cleanup_subagent_tracking(const std::string& parent_tool_call_id) {
  {
    std::lock_guard lock(active_mutex_);
    active_subagents_.erase(parent_tool_call_id);
  }
  {
    std::lock_guard lock(messages_mutex_);
    parent_messages_.erase(parent_tool_call_id);
  }
  {
    std::lock_guard lock(names_mutex_);
    agent_names_.erase(parent_tool_call_id);
  }
  std::vector<std::shared_ptr<ClarificationSlot>> dropped;
  {
    std::lock_guard lock(waiters_mutex_);
    for (auto it = clarification_waiters_.begin(); it != clarification_waiters_.end();) {
      if (it->second.parent_tool_call_id == parent_tool_call_id) {
        dropped.push_back(std::move(it->second.reply));
        it = clarification_waiters_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (const auto& slot : dropped) slot->close();
}

std::vector<agent::SubAgentMonitorEvent> SubAgentTables::take_monitor_events(
    const agent::SubAgentMonitorRequest& filter) {
  std::vector<agent::SubAgentMonitorEvent> taken;
  std::lock_guard lock(events_mutex_);
  if (!filter.parent_tool_call_id && !filter.agent_name) {
    taken.assign(std::make_move_iterator(monitor_events_.begin()),
                 std::make_move_iterator(monitor_events_.end()));
    monitor_events_.clear();
    return taken;
  }
  std::deque<agent::SubAgentMonitorEvent> kept;
  for (auto& event : monitor_events_) {
    const bool matches =
        (!filter.parent_tool_call_id || *filter.parent_tool_call_id == event.parent_tool_call_id) &&
        (!filter.agent_name || *filter.agent_name == event.agent_name);
    if (matches) {
      taken.push_back(std::move(event));
    } else {
      kept.push_back(std::move(event));
    }
  }
  monitor_events_.swap(kept);
  return taken;
}

void SubAgentTables::queue_parent_message(const std::string& parent_tool_call_id,
                                          std::string message) {
  std::lock_guard lock(messages_mutex_);
  parent_messages_[parent_tool_call_id].push_back(std::move(message));
}

std::vector<std::string> SubAgentTables::take_parent_messages(
    const std::string& parent_tool_call_id) {
  std::lock_guard lock(messages_mutex_);
  auto it = parent_messages_.find(parent_tool_call_id);
  if (it == parent_messages_.end()) return {};
  std::vector<std::string> messages(std::make_move_iterator(it->second.begin()),
                                    std::make_move_iterator(it->second.end()));
  parent_messages_.erase(it);
  return messages;
}

bool SubAgentTables::insert_waiter(const std::string& clarification_id,
                                   SubAgentClarificationWaiter waiter) {
  std::lock_guard lock(waiters_mutex_);
  return clarification_waiters_.try_emplace(clarification_id, std::move(waiter)).second;
}

std::optional<SubAgentClarificationWaiter> SubAgentTables::remove_waiter(
    const std::string& clarification_id) {
  std::lock_guard lock(waiters_mutex_);
  auto it = clarification_waiters_.find(clarification_id);
  if (it == clarification_waiters_.end()) return std::nullopt;
  auto waiter = std::move(it->second);
  clarification_waiters_.erase(it);
  return waiter;
}

void SubAgentTables::remove_waiter_if(const std::string& clarification_id,
                                      const std::shared_ptr<ClarificationSlot>& slot) {
  std::lock_guard lock(waiters_mutex_);
  auto it = clarification_waiters_.find(clarification_id);
  if (it != clarification_waiters_.end() && it->second.reply == slot) {
    clarification_waiters_.erase(it);
  }
}

void SubAgentTables::restore_waiter(const std::string& clarification_id,
                                    SubAgentClarificationWaiter waiter) {
  std::lock_guard lock(waiters_mutex_);
  clarification_waiters_.insert_or_assign(clarification_id, std::move(waiter));
}

// ---- lifecycle guard ----

SubAgentLifecycleGuard::SubAgentLifecycleGuard(std::shared_ptr<SubAgentTables> tables,
                                               std::string parent_tool_call_id,
                                               std::string agent_name)
    : tables_(std::move(tables)),
      parent_tool_call_id_(std::move(parent_tool_call_id)),
      agent_name_(std::move(agent_name)) {}

SubAgentLifecycleGuard::SubAgentLifecycleGuard(SubAgentLifecycleGuard&& other) noexcept
    : tables_(std::move(other.tables_)),
      parent_tool_call_id_(std::move(other.parent_tool_call_id_)),
      agent_name_(std::move(other.agent_name_)),
      armed_(std::exchange(other.armed_, false)) {}

SubAgentLifecycleGuard::~SubAgentLifecycleGuard() {
  if (!armed_ || !tables_) return;
  tables_->push_monitor_event(parent_tool_call_id_, agent_name_, kSubAgentCancelledText,
                              std::nullopt, Kind::Error);
  tables_->cleanup_subagent_tracking(parent_tool_call_id_);
}

void SubAgentLifecycleGuard::finish(SubAgentMonitorEventKind kind, std::string message) && {
  if (!armed_ || !tables_) return;
  armed_ = false;
  tables_->mark_subagent_finished(parent_tool_call_id_, agent_name_, kind, std::move(message));
}

// ---- runner ----

NextGenSubAgentRunner::NextGenSubAgentRunner(nr::NextGenSubAgentRunnerParts parts,
                                             SubAgentRunnerOptions options)
    : parts_(std::move(parts)), options_(options), tables_(std::make_shared<SubAgentTables>()) {
  if (!parts_.routes)
    parts_.routes = std::make_shared<const std::vector<agent::SubAgentModelRoute>>();
}

tl::expected<agent::SubAgentRunResult, std::string> NextGenSubAgentRunner::run_subagent(
    agent::SubAgentRequest request, const core::CancellationToken& cancel) {
  if (request.wait_for_completion) return run_subagent_to_completion(std::move(request), cancel);

  // The start is recorded before the reply tells the model to message the child.
  tables_->mark_subagent_started(request);
  auto guard = std::make_shared<SubAgentLifecycleGuard>(tables_, request.parent_tool_call_id,
                                                        request.agent_name);
  std::string text = "Subagent '" + request.agent_name + "' started with parent_tool_call_id '" +
                     request.parent_tool_call_id +
                     "'. Use subagent_monitor to inspect progress, subagent_send_message to "
                     "inject context, and subagent_reply_to_clarification to answer clarification "
                     "requests.";
  auto copy = std::make_shared<NextGenSubAgentRunner>(*this);
  // Under the runtime's token: the child outlives the parent's tool call and turn.
  core::Runtime::global().spawn_blocking(
      [copy, guard, request = std::move(request)](const core::CancellationToken& token) mutable {
        auto outcome = copy->run_started(std::move(*guard), request, token);
        guard.reset();
        const auto& handler = copy->parts_.event_handler;
        if (!handler) return;
        if (outcome) {
          handler->on_event(app::chat_event::SubagentComplete{request.parent_tool_call_id,
                                                              request.agent_name, outcome->output});
        } else {
          handler->on_event(app::chat_event::SubagentError{request.parent_tool_call_id,
                                                           request.agent_name, outcome.error()});
        }
      });
  return agent::SubAgentRunResult{std::move(text), false, true};
}

std::vector<agent::SubAgentMonitorEvent> NextGenSubAgentRunner::monitor_subagent(
    agent::SubAgentMonitorRequest request) {
  return tables_->take_monitor_events(request);
}

std::vector<agent::SubAgentModelRoute> NextGenSubAgentRunner::list_subagent_model_routes() {
  return *parts_.routes;
}

tl::expected<void, std::string> NextGenSubAgentRunner::send_message_to_subagent(
    std::string parent_tool_call_id, std::string message) {
  if (!tables_->is_subagent_active(parent_tool_call_id)) {
    return tl::unexpected(no_active_subagent(parent_tool_call_id));
  }
  tables_->queue_parent_message(parent_tool_call_id, message);
  const std::string name = tables_->agent_name_for_parent_tool_call_id(parent_tool_call_id);
  tables_->push_monitor_event(parent_tool_call_id, name, std::move(message), std::nullopt,
                              Kind::MessageFromParent);
  return {};
}

tl::expected<std::vector<std::string>, std::string>
NextGenSubAgentRunner::read_parent_messages_for_subagent(std::string parent_tool_call_id) {
  if (!tables_->is_subagent_active(parent_tool_call_id)) {
    return tl::unexpected(no_active_subagent(parent_tool_call_id));
  }
  return tables_->take_parent_messages(parent_tool_call_id);
}

tl::expected<void, std::string> NextGenSubAgentRunner::answer_subagent_clarification(
    std::string clarification_id, std::string parent_tool_call_id, std::string answer) {
  auto waiter = tables_->remove_waiter(clarification_id);
  if (!waiter) {
    return tl::unexpected("No pending clarification found for clarification_id '" +
                          clarification_id + "'.");
  }
  if (waiter->parent_tool_call_id != parent_tool_call_id) {
    std::string owner = waiter->parent_tool_call_id;
    tables_->restore_waiter(clarification_id, std::move(*waiter));
    return tl::unexpected("Clarification '" + clarification_id +
                          "' belongs to parent_tool_call_id '" + owner + "', not '" +
                          parent_tool_call_id + "'.");
  }
  if (!waiter->reply->send(answer)) {
    return tl::unexpected("Subagent clarification requester '" + clarification_id +
                          "' is no longer waiting.");
  }
  const std::string name = tables_->agent_name_for_parent_tool_call_id(parent_tool_call_id);
  tables_->push_monitor_event(parent_tool_call_id, name, std::move(answer), clarification_id,
                              Kind::ClarificationAnswered);
  return {};
}

tl::expected<std::string, std::string> NextGenSubAgentRunner::ask_parent_for_clarification(
    std::string clarification_id, std::string parent_tool_call_id, std::string agent_name,
    std::string question, const core::CancellationToken& cancel) {
  if (!tables_->is_subagent_active(parent_tool_call_id)) {
    return tl::unexpected(no_active_subagent(parent_tool_call_id));
  }
  auto slot = std::make_shared<ClarificationSlot>();
  if (!tables_->insert_waiter(clarification_id, {parent_tool_call_id, slot})) {
    return tl::unexpected("Clarification '" + clarification_id + "' is already pending.");
  }
  tables_->push_monitor_event(parent_tool_call_id, agent_name, std::move(question),
                              clarification_id, Kind::ClarificationRequested);
  auto waited =
      slot->wait(std::chrono::steady_clock::now() + options_.clarification_timeout, cancel);
  if (waited.answer) return std::move(*waited.answer);
  if (waited.closed || waited.cancelled) {
    tables_->remove_waiter_if(clarification_id, slot);
    return tl::unexpected(std::string("Subagent clarification channel closed before a reply."));
  }
  tables_->remove_waiter_if(clarification_id, slot);
  return tl::unexpected("Timed out waiting for parent clarification reply '" + clarification_id +
                        "'.");
}

tl::expected<agent::SubAgentRunResult, std::string>
NextGenSubAgentRunner::run_subagent_to_completion(agent::SubAgentRequest request,
                                                  const core::CancellationToken& cancel) {
  tables_->mark_subagent_started(request);
  SubAgentLifecycleGuard guard(tables_, request.parent_tool_call_id, request.agent_name);
  return run_started(std::move(guard), request, cancel);
}

tl::expected<agent::SubAgentRunResult, std::string> NextGenSubAgentRunner::run_started(
    SubAgentLifecycleGuard guard, const agent::SubAgentRequest& request,
    const core::CancellationToken& cancel) {
  auto route = resolve_child_route(request);
  if (!route) {
    std::move(guard).finish(Kind::Error, route.error());
    return tl::unexpected(std::move(route.error()));
  }
  if (const auto* acp = std::get_if<AcpChildRoute>(&*route)) {
    return run_acp_subagent(std::move(guard), request, acp->preset, acp->model_id, cancel);
  }
  return run_native_subagent(std::move(guard), request, std::get<NativeChildRoute>(*route), cancel);
}

Result<ChildRoute, std::string> NextGenSubAgentRunner::resolve_child_route(
    const agent::SubAgentRequest& request) const {
  auto pick = [](const std::optional<std::string>& asked, const std::string& fallback) {
    return asked && !core::is_blank(*asked) ? core::trim(*asked) : fallback;
  };
  const std::string provider_id = pick(request.provider_id, parts_.provider_id);
  const std::string model_id = pick(request.model_id, parts_.model_id);
  const auto& routes = *parts_.routes;
  const bool listed = std::any_of(routes.begin(), routes.end(), [&](const auto& route) {
    return route.provider_id == provider_id && route.model_id == model_id;
  });
  if (!listed) {
    return tl::unexpected("Subagent route provider_id='" + provider_id + "' model_id='" + model_id +
                          "' is not configured. Call subagent_model_routes and choose one of the "
                          "advertised routes.");
  }
  if (auto preset = classify_subagent_route(provider_id)) {
    return AcpChildRoute{*preset, model_id, provider_id};
  }
  if (provider_id == parts_.provider_id) {
    return NativeChildRoute{provider_id, model_id, parts_.provider};
  }
  if (auto found = reg::provider_registry().get(provider_id)) {
    return NativeChildRoute{provider_id, model_id, std::move(found)};
  }
  if (!parts_.provider_registration) {
    return tl::unexpected("Subagent route provider_id='" + provider_id +
                          "' is configured but no provider registration context is available "
                          "for this run.");
  }
  auto registration = *parts_.provider_registration;
  registration.provider_id = provider_id;
  registration.model_id = model_id;
  auto registered = reg::provider_registration_service().register_provider(registration);
  if (!registered) return tl::unexpected(std::move(registered.error()));
  if (auto found = reg::provider_registry().get(provider_id)) {
    return NativeChildRoute{provider_id, model_id, std::move(found)};
  }
  return tl::unexpected("Provider '" + provider_id +
                        "' was registered for a subagent but is unavailable.");
}

agent::AgentConfig NextGenSubAgentRunner::child_agent_config_for_native_route(
    const app::ChatProvider& provider, const std::string& model_id,
    const agent::SubAgentRequest& request) const {
  agent::AgentConfig config = parts_.agent_config;
  config.approved_tools = request.approved_tools;
  config.working_dir = request.working_dir;
  config.system_prompt = request.system_prompt;
  config.conversation_id = parts_.conversation_id;
  config.context_window_tokens =
      domain::resolve_model_context_window(provider.available_models(), model_id);
  return config;
}

tl::expected<agent::SubAgentRunResult, std::string> NextGenSubAgentRunner::run_native_subagent(
    SubAgentLifecycleGuard guard, const agent::SubAgentRequest& request,
    const NativeChildRoute& route, const core::CancellationToken& cancel) {
  const core::Logger logger;
  auto agent_config = child_agent_config_for_native_route(*route.provider, route.model_id, request);

  app::ChatConfig chat = parts_.adapter_config;
  chat.approved_tools = agent_config.approved_tools;
  chat.working_dir = agent_config.working_dir;
  chat.system_prompt = agent_config.system_prompt;
  chat.max_iterations = agent_config.max_iterations;
  chat.show_thinking = agent_config.show_thinking;
  chat.subagent_definitions.clear();

  nr::ImageToolRuntimeContext image_context{route.provider_id, route.model_id, route.provider,
                                            nullptr};
  image_context = std::move(image_context).with_trace_collector(parts_.trace_collector);

  if (parts_.trace_collector) {
    parts_.trace_collector->record_supporting_runtime_config_graph(
        domain::EffectiveRuntimeConfigGraph::supporting_invocation(
            parts_.conversation_id + ":native-subagent:" + request.parent_tool_call_id,
            route.provider_id, route.model_id, "next-gen-native-subagent"));
  }

  nr::RuntimePackageAssemblyRequest assembly;
  assembly.subagent_definitions = std::vector<agent::SubAgentDefinition>{};
  assembly.allowed_mcp_servers = chat.allowed_mcp_servers;
  assembly.image_tool_context = std::move(image_context);
  if (parts_.provider_registration) {
    assembly.app_tool_identity = nr::AppToolRuntimeIdentity{
        parts_.provider_registration->aws_profile, parts_.provider_registration->bedrock_region};
  }
  assembly.final_switch = true;
  auto package = nr::assemble_runtime_package(std::move(assembly), logger);
  if (!package) {
    std::move(guard).finish(Kind::Error, package.error());
    return tl::unexpected(std::move(package.error()));
  }
  agent::ToolRegistry registry = std::move(package->tool_runtime.registry);
  register_subagent_parent_question_tool(registry);
  std::vector<nlohmann::json> tools;
  for (const auto& spec : registry.specs()) tools.push_back(agent_tool_spec_to_json(spec));
  chat.tools_json = std::move(tools);

  auto adapter = std::make_shared<NextGenChatProviderAdapter>(route.provider, chat);
  auto child_runner = std::make_shared<NextGenSubAgentRunner>(*this);
  agent::ToolApprovalPipeline pipeline = parts_.approval_pipeline;
  pipeline.set_approved_tools(request.approved_tools);

  auto emitter = parts_.event_handler
                     ? std::make_shared<NextGenEventEmitter>(NextGenEventEmitter::SubAgent{
                           request.parent_tool_call_id, request.agent_name, parts_.event_handler})
                     : std::make_shared<NextGenEventEmitter>(NextGenEventEmitter::Silent{});
  const auto& factory =
      parts_.approval_handler_factory
          ? *parts_.approval_handler_factory
          : ae::NextGenApprovalHandlerFactory(ae::default_next_gen_approval_handler_factory);
  auto approvals =
      factory(parts_.conversation_id, pipeline, parts_.event_handler, parts_.approval_dispatcher,
              parts_.approval_agent_config, std::chrono::duration<double>(kChildApprovalWait),
              parts_.source_scoped_approvals);

  auto child = agent::AgentBuilder(adapter, route.model_id)
                   .with_config(std::move(agent_config))
                   .with_tool_router(agent::ToolRouter(std::move(registry)))
                   .with_subagent_runner(std::move(child_runner))
                   .with_subagent_definitions({})
                   .with_subagent_depth(request.depth)
                   .with_approval_mode(ae::runtime_execution_policy_service().tool_approval_mode)
                   .with_optional_hooks(parts_.hooks)
                   .build(emitter, approvals,
                          std::make_shared<ConversationStopChecker>(parts_.conversation_id));
  auto outcome =
      child.run_message(request.context_messages,
                        agent::AgentMessage::text(agent::AgentRole::User, request.task), cancel);
  // An abandoned parent run leaves the child to the guard's drop path.
  if (cancel.is_cancelled()) return tl::unexpected(std::string(kSubAgentCancelledText));
  if (!outcome) {
    const std::string error = outcome.error().to_string();
    std::move(guard).finish(Kind::Error, error);
    return tl::unexpected(error);
  }
  std::move(guard).finish(Kind::Completed, *outcome);
  return agent::SubAgentRunResult{std::move(*outcome), false, false};
}

tl::expected<agent::SubAgentRunResult, std::string> NextGenSubAgentRunner::run_acp_subagent(
    SubAgentLifecycleGuard guard, const agent::SubAgentRequest& request, const std::string& preset,
    const std::string& model_id, const core::CancellationToken& cancel) {
  const core::Logger logger;
  const auto label = managed_acp_subagent_label(preset);
  AcpSubAgentParentContext parent;
  parent.parent_conversation_id = parts_.conversation_id;
  parent.approval_agent_config = parts_.approval_agent_config;
  if (parts_.provider_registration) {
    parent.aws_profile = parts_.provider_registration->aws_profile;
    parent.aws_region = parts_.provider_registration->bedrock_region;
  }
  parent.approval_dispatcher = parts_.approval_dispatcher;
  parent.source_scoped_approvals = parts_.source_scoped_approvals;
  parent.show_thinking = parts_.adapter_config.show_thinking;
  auto launch = build_acp_subagent_launch(request, preset, model_id, parent);
  const std::string provider_id = "acp:" + preset;
  const std::string& child_session_id = launch.child_session_id;

  if (parts_.trace_collector) {
    parts_.trace_collector->record_supporting_runtime_config_graph(
        domain::EffectiveRuntimeConfigGraph::supporting_invocation(
            child_session_id, provider_id, model_id, "next-gen-acp-subagent"));
  }
  logger.record("INFO",
                "ACP subagent dispatch (live): parent_tool_call_id=" + request.parent_tool_call_id +
                    ", agent=" + request.agent_name + ", preset=" + preset + ", model=" + model_id +
                    ", parent_conversation_id=" + parts_.conversation_id +
                    ", child_conversation_id=" + child_session_id);
  if (parts_.event_handler) {
    parts_.event_handler->on_event(
        app::chat_event::SubagentSession{request.parent_tool_call_id, request.agent_name,
                                         child_session_id, provider_id, model_id, "live"});
  }
  auto watcher = AcpSubAgentStopWatcher::spawn(parts_.conversation_id, child_session_id);
  auto runtime = acp_session_runtime();
  auto outcome = runtime->run_acp_prompt(AcpPrompt{parts_.window,
                                                   launch.options,
                                                   child_session_id,
                                                   request.task,
                                                   {},
                                                   label,
                                                   request.system_prompt,
                                                   request.working_dir},
                                         cancel);
  // Abandoned: the watcher, released unfinished, stops the child; the guard records the end.
  if (cancel.is_cancelled()) return tl::unexpected(std::string(kSubAgentCancelledText));
  std::move(watcher).finish();
  runtime->close_acp_tab_session(child_session_id);
  process_manager().reset_for(child_session_id);
  if (!outcome) {
    logger.record("WARN",
                  "ACP subagent failed: parent_tool_call_id=" + request.parent_tool_call_id +
                      ", preset=" + preset + ", error=" + outcome.error());
    std::move(guard).finish(Kind::Error, outcome.error());
    return tl::unexpected(std::move(outcome.error()));
  }
  std::move(guard).finish(Kind::Completed, *outcome);
  return agent::SubAgentRunResult{std::move(*outcome), false, false};
}

std::shared_ptr<agent::SubAgentRunner> make_next_gen_subagent_runner(
    nr::NextGenSubAgentRunnerParts parts) {
  return std::make_shared<NextGenSubAgentRunner>(std::move(parts));
}

void install_subagent_runner() { nr::set_subagent_runner_factory(make_next_gen_subagent_runner); }

}  // namespace zentova::infra::agent_next_gen
