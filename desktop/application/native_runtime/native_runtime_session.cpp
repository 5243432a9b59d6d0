#include "desktop/application/native_runtime/native_runtime_session.hpp"

#include <algorithm>
#include <mutex>

#include "core/runtime/runtime.hpp"
#include "core/text/text.hpp"
#include "desktop/application/agent_execution/runtime_approval.hpp"
#include "desktop/application/agent_execution/runtime_config_graph.hpp"
#include "desktop/application/agent_execution/runtime_execution_policy.hpp"
#include "desktop/application/agent_execution/runtime_phase.hpp"
#include "desktop/application/agent_execution/stop_hooks.hpp"
#include "desktop/application/image_input_normalizer/image_input_normalizer.hpp"
#include "desktop/application/memory_service/memory_tool_handler.hpp"
#include "desktop/application/native_runtime/runtime_history.hpp"
#include "desktop/application/provider_registration_service/provider_registration_service.hpp"
#include "desktop/domain/provider_models/model_metadata.hpp"
#include "desktop/infrastructure/agent_next_gen/core_tool_handler.hpp"
#include "desktop/infrastructure/agent_next_gen/image_tools.hpp"
#include "desktop/infrastructure/agent_next_gen/runtime.hpp"
#include "desktop/infrastructure/agent_next_gen/subagents/subagent_tools.hpp"
#include "desktop/infrastructure/providers/tool_schema.hpp"
#include "modules/agent-core/src/agent/agent.hpp"

namespace zentova::app::native_runtime {

namespace ae = agent_execution;
namespace eh = infra::extension_host;
namespace reg = provider_registration_service;
using agent_execution::truncate_chars;

namespace {

constexpr std::size_t kLogTextChars = 500;
constexpr std::size_t kEventTextChars = 1500;
constexpr const char* kRuntimePackageSource = "runtime-package";

// The turn's chat handler when the run is traced: the collector sees every event first when it
// takes chat events, then the request's handler (if any).
class TraceEventHandlerWrapper final : public ChatEventHandler {
 public:
  TraceEventHandlerWrapper(std::shared_ptr<ChatEventHandler> inner,
                           std::shared_ptr<trace_runtime::TraceRunCollector> collector)
      : inner_(std::move(inner)),
        collector_handler_(std::dynamic_pointer_cast<ChatEventHandler>(collector)),
        collector_(std::move(collector)) {}

  void on_event(ChatEvent event) override {
    if (collector_handler_) collector_handler_->on_event(event);
    if (inner_) inner_->on_event(std::move(event));
  }
  void on_tool_approval_attribution(ToolApprovalAttributionEvent event) override {
    if (collector_handler_) collector_handler_->on_tool_approval_attribution(event);
    if (inner_) inner_->on_tool_approval_attribution(std::move(event));
  }

 private:
  std::shared_ptr<ChatEventHandler> inner_;
  std::shared_ptr<ChatEventHandler> collector_handler_;
  std::shared_ptr<trace_runtime::TraceRunCollector> collector_;
};

// The trace collector on the bus: it receives runtime events when it listens for them.
class TraceCollectorListener final : public ae::AgentRuntimeEventListener {
 public:
  explicit TraceCollectorListener(std::shared_ptr<trace_runtime::TraceRunCollector> collector)
      : collector_(std::move(collector)),
        listener_(std::dynamic_pointer_cast<ae::AgentRuntimeEventListener>(collector_)) {}
  void on_runtime_event(ae::AgentRuntimeEvent event,
                        const core::CancellationToken& cancel) override {
    if (listener_) listener_->on_runtime_event(std::move(event), cancel);
  }

 private:
  std::shared_ptr<trace_runtime::TraceRunCollector> collector_;
  std::shared_ptr<ae::AgentRuntimeEventListener> listener_;
};

class TurnStopChecker final : public agent::StopChecker {
 public:
  explicit TurnStopChecker(infra::StopCheck check) : check_(std::move(check)) {}
  bool should_stop() override { return check_ && check_(); }

 private:
  infra::StopCheck check_;
};

void sort_definitions_by_name(std::vector<agent::SubAgentDefinition>& definitions) {
  std::stable_sort(definitions.begin(), definitions.end(),
                   [](const auto& a, const auto& b) { return a.name < b.name; });
}

std::vector<nlohmann::json> registry_tool_schemas(const agent::ToolRegistry& registry) {
  auto specs = registry.specs();
  agent::sort_tool_specs_by_name(specs);
  std::vector<nlohmann::json> schemas;
  schemas.reserve(specs.size());
  for (const auto& spec : specs) schemas.push_back(infra::agent_tool_spec_to_json(spec));
  return schemas;
}

struct CacheRootSlot {
  std::mutex mutex;
  std::optional<std::filesystem::path> root;
};

CacheRootSlot& cache_root_slot() {
  static CacheRootSlot slot;
  return slot;
}

// What the end of an abandoned turn still owes: its end event, its own extension processes and
// its trace. Runs on the blocking pool, so the conversation is free again at once.
struct AbandonedTurn {
  std::optional<ae::AgentRuntimeEventBus> bus;
  std::shared_ptr<trace_runtime::TraceRunCollector> collector;
  std::shared_ptr<eh::ExtensionProcessManager> own_manager;  // set when its clients must stop
  std::string conversation_id;
  std::string provider_id;
  std::string model_id;
  core::Logger logger;

  void finish_in_background(std::string error) const {
    logger.record("ERROR", "Next-gen response abandoned: conversation_id=" + conversation_id +
                               ", provider=" + provider_id + ", model=" + model_id +
                               ", error=" + compact_runtime_log_text(error));
    auto job = [turn = *this, error = std::move(error)](const core::CancellationToken&) {
      if (turn.bus) {
        turn.bus->publish(ae::runtime_event::RunFailed{turn.conversation_id, turn.provider_id,
                                                       turn.model_id,
                                                       truncate_chars(error, kEventTextChars)});
      }
      if (turn.own_manager) turn.own_manager->stop_all();
      ae::RuntimePhaseTracker(turn.collector).persist("error", error);
    };
    core::Runtime::global().spawn_blocking(std::move(job));
  }
};

}  // namespace

std::string compact_runtime_log_text(std::string_view text) {
  std::string one_line;
  one_line.reserve(text.size());
  for (char c : text) {
    if (c == '\n') {
      one_line += "\\n";
    } else {
      one_line.push_back(c);
    }
  }
  if (core::scalar_count(one_line) > kLogTextChars) {
    return core::truncate_scalars(one_line, kLogTextChars) + "...";
  }
  return one_line;
}

Result<std::optional<std::vector<ImageData>>, std::string> normalize_runtime_images(
    const core::Logger& logger, std::string_view label,
    std::optional<std::vector<ImageData>> images, const core::CancellationToken& cancel) {
  auto [normalized, warnings] =
      image_input_normalizer::normalize_provider_images_for_model_input(std::move(images), cancel);
  if (warnings.empty()) return std::move(normalized);
  std::string joined;
  for (const auto& warning : warnings) {
    if (!joined.empty()) joined += "; ";
    joined += warning;
  }
  logger.record("WARN",
                "Image input normalization failed for " + std::string(label) + ": " + joined);
  return tl::unexpected("Failed to normalize " + std::string(label) +
                        " image input for model request: " + joined);
}

std::optional<std::vector<agent::SubAgentDefinition>> merged_request_subagent_definitions(
    const std::vector<agent::SubAgentDefinition>& definitions) {
  if (definitions.empty()) return std::nullopt;
  std::vector<agent::SubAgentDefinition> merged = discover_skill_subagent_definitions();
  for (const auto& definition : definitions) {
    const bool known = std::any_of(merged.begin(), merged.end(), [&](const auto& existing) {
      return core::ascii_iequals(existing.name, definition.name);
    });
    if (!known) merged.push_back(definition);
  }
  sort_definitions_by_name(merged);
  return merged;
}

void annotate_runtime_package_config_graph(domain::EffectiveRuntimeConfigGraph& graph,
                                           const std::string& fingerprint,
                                           std::size_t tool_schema_count,
                                           std::size_t subagent_count, std::size_t sdk_count,
                                           bool legacy_hooks, bool remote_workspace) {
  ae::add_graph_source(graph, kRuntimePackageSource, "runtimePackage", "Runtime package assembly",
                       std::nullopt, std::nullopt, 80, false);
  struct Row {
    const char* id;
    const char* category;
    const char* label;
    nlohmann::json value;
  };
  const Row rows[] = {
      {"runtime.package.fingerprint", "runtime", "Runtime package fingerprint", fingerprint},
      {"tool.schemas.count", "tool", "Available tool schema count", tool_schema_count},
      {"subagents.count", "subagent", "Available subagent count", subagent_count},
      {"extensions.sdk.count", "extension", "Enabled SDK extension count", sdk_count},
      {"hooks.legacy.enabled", "hook", "Legacy hook manager enabled", legacy_hooks},
      {"workspace.remote.enabled", "workspace", "Remote workspace enabled", remote_workspace},
  };
  for (const auto& row : rows) {
    ae::add_graph_node(graph, row.id, row.category, row.id, row.label, row.value,
                       kRuntimePackageSource);
  }
}

std::string runtime_package_fingerprint_with_sdk_subagents(
    const std::string& fingerprint, const std::vector<agent::SubAgentDefinition>& definitions) {
  std::vector<std::string> lines;
  for (const auto& definition : definitions) {
    try {
      lines.push_back(agent::to_json(definition).dump());
    } catch (const nlohmann::json::exception&) {
      lines.push_back(definition.name);
    }
  }
  std::sort(lines.begin(), lines.end());
  std::string text = fingerprint + "\n";
  for (const auto& line : lines) text += line + "\n";
  return core::sha256_hex(text);
}

agent::SubAgentDefinition subagent_definition_from_capability(
    std::string_view extension_id, const eh::SubAgentCapability& capability) {
  agent::SubAgentDefinition definition;
  definition.name = eh::extension_tool_registered_name(extension_id, capability.name);
  definition.description = capability.description;
  definition.system_prompt = capability.system_prompt;
  definition.model_id = capability.model_id;
  if (capability.tool_policy) {
    definition.tool_policy.inherit = capability.tool_policy->inherit.value_or(true);
    definition.tool_policy.allow =
        capability.tool_policy->allow.value_or(std::vector<std::string>{});
    definition.tool_policy.deny = capability.tool_policy->deny.value_or(std::vector<std::string>{});
  }
  definition.context_policy = capability.context_policy;
  return definition;
}

agent::ToolApprovalPipeline build_tool_approval_pipeline(
    std::vector<std::string> approved_tools,
    const std::optional<agent::CommandApprovalConfig>& shell_approval, ToolApprovalRunMode mode) {
  agent::ToolApprovalPipeline pipeline;
  pipeline.set_approved_tools(std::move(approved_tools));
  pipeline.approve_all = mode == ToolApprovalRunMode::Yolo;
  if (shell_approval) {
    pipeline.add_command_policy(agent::CommandApprovalPolicy(
        {"bash"}, agent::default_command_input_keys(), *shell_approval));
  }
  return pipeline;
}

std::optional<ae::AgentRuntimeEventBus> build_runtime_event_bus(
    const std::shared_ptr<trace_runtime::TraceRunCollector>& collector,
    std::shared_ptr<ae::AgentRuntimeEventListener> hooks) {
  std::vector<std::shared_ptr<ae::AgentRuntimeEventListener>> listeners;
  if (collector) listeners.push_back(std::make_shared<TraceCollectorListener>(collector));
  if (auto lifecycle = ae::lifecycle_extension_manager()) listeners.push_back(std::move(lifecycle));
  if (hooks) listeners.push_back(std::move(hooks));
  if (listeners.empty()) return std::nullopt;
  return ae::AgentRuntimeEventBus(std::move(listeners));
}

std::vector<agent::SubAgentModelRoute> build_subagent_model_routes(
    const ChatProvider& provider, const std::string& provider_id, const std::string& model_id,
    const std::optional<reg::ProviderRegistrationRequest>& registration) {
  std::vector<agent::SubAgentModelRoute> routes;
  const std::string provider_name = provider.provider_info().name;
  const auto models = provider.available_models();
  for (const auto& model : models) {
    if (!model.supports_tools) continue;
    push_subagent_route(routes, {provider_id, provider_name, model.id, model.name,
                                 model.id == model_id, true, model.supports_vision, model.is_free});
  }
  const bool listed = std::any_of(routes.begin(), routes.end(), [&](const auto& r) {
    return r.provider_id == provider_id && r.model_id == model_id;
  });
  if (!listed) {
    auto entry =
        std::find_if(models.begin(), models.end(), [&](const auto& m) { return m.id == model_id; });
    if (entry != models.end()) {
      push_subagent_route(routes, {provider_id, provider_name, model_id, entry->name, true,
                                   entry->supports_tools, entry->supports_vision, entry->is_free});
    } else {
      push_subagent_route(
          routes, {provider_id, provider_name, model_id, model_id, true, true, false, false});
    }
  }

  auto has_value = [](const std::optional<std::string>& value) {
    return value && !core::is_blank(*value);
  };
  for (const auto& info : reg::provider_registration_service().list_providers()) {
    if (core::ascii_iequals(info.id, provider_id) || core::ascii_iequals(info.id, "acp") ||
        core::ascii_iequals(info.id, "openai-compatible")) {
      continue;
    }
    bool take = info.is_configured;
    if (!take && registration) {
      take = (info.id == "kimi" && has_value(registration->kimi_api_key)) ||
             (info.id == "openai" && has_value(registration->openai_api_key)) ||
             (info.id == "bedrock" && has_value(registration->aws_profile)) ||
             (info.id == "anthropic" && has_value(registration->anthropic_api_key));
    }
    if (!take) continue;
    auto other_models = reg::provider_registration_service().get_provider_models_for_runtime(
        info.id, std::nullopt, std::nullopt);
    if (!other_models) continue;
    for (const auto& model : *other_models) {
      if (!model.supports_tools) continue;
      push_subagent_route(routes, {info.id, info.name, model.id, model.name, false, true,
                                   model.supports_vision, model.is_free});
    }
  }

  if (registration) {
    std::vector<reg::OpenAiCompatibleEndpointConfig> endpoints;
    if (registration->openai_compatible_endpoint) {
      endpoints.push_back(*registration->openai_compatible_endpoint);
    }
    endpoints.insert(endpoints.end(), registration->openai_compatible_endpoints.begin(),
                     registration->openai_compatible_endpoints.end());
    for (const auto& endpoint : endpoints) {
      std::string label = core::trim(endpoint.name);
      if (label.empty()) label = core::trim(endpoint.id);
      if (label.empty()) continue;
      const std::string id = "openai-compatible:" + label;
      if (core::ascii_iequals(id, provider_id)) continue;
      std::string model = endpoint.model_id && !core::is_blank(*endpoint.model_id)
                              ? core::trim(*endpoint.model_id)
                              : registration->model_id.value_or("");
      push_subagent_route(routes, {id, "OpenAI-Compatible (" + label + ")", model, model, false,
                                   true, false, false});
    }
  }

  append_acp_subagent_routes(routes);
  std::stable_sort(routes.begin(), routes.end(), [](const auto& a, const auto& b) {
    if (a.is_default != b.is_default) return a.is_default;
    if (a.provider_id != b.provider_id) return a.provider_id < b.provider_id;
    return a.model_id < b.model_id;
  });
  return routes;
}

void set_image_reference_cache_root(std::optional<std::filesystem::path> root) {
  auto& slot = cache_root_slot();
  std::lock_guard lock(slot.mutex);
  slot.root = std::move(root);
}

std::filesystem::path image_reference_cache_root() {
  auto& slot = cache_root_slot();
  std::lock_guard lock(slot.mutex);
  return slot.root ? *slot.root : default_image_reference_cache_root();
}

Result<std::string, std::string> run_next_gen_turn(ae::NextGenTurnContext context,
                                                   const core::CancellationToken& cancel) {
  auto& request = context.request;
  const core::Logger& logger = context.logger;
  const auto& policy = ae::runtime_execution_policy_service();
  const std::string conversation_id = request.conversation_id;
  const std::string provider_id = request.provider_id;
  const std::string model_id = request.model_id;

  // ---- prompt, provider, history and runtime package ----

  auto images =
      normalize_runtime_images(logger, "NextGen current prompt", std::move(request.images), cancel);
  if (!images) return tl::unexpected(std::move(images.error()));
  const std::size_t image_count = *images ? (*images)->size() : 0;

  auto provider = reg::provider_registry().get(provider_id);
  if (!provider) return tl::unexpected("Provider '" + provider_id + "' not found");
  const auto context_window =
      domain::resolve_model_context_window(provider->available_models(), model_id);

  ChatConfig& chat = request.chat_config;
  if (!chat.system_prompt) {
    chat.system_prompt = build_system_prompt_with_context_window(
        chat.working_dir, context_window, chat.agent_name, chat.agent_system_prompt, logger);
  }

  std::shared_ptr<trace_runtime::TraceRunCollector> collector;
  if (request.trace_metadata) {
    auto metadata = *request.trace_metadata;
    metadata.effective_runtime_config = request.runtime_config_graph;
    std::vector<std::string> skill_names;
    for (const auto& definition : discover_skill_subagent_definitions()) {
      skill_names.push_back(definition.name);
    }
    collector = trace_runtime::new_trace_run_collector(conversation_id, std::move(metadata),
                                                       std::move(skill_names));
  }
  const ae::RuntimePhaseTracker tracker(collector);
  auto assemble_phase = tracker.start_phase(trace_runtime::RuntimePhase::Assemble);

  auto history =
      normalize_runtime_history(logger, "NextGen history", std::move(request.history), cancel);
  const auto references = materialize_historical_user_image_references(
      logger, image_reference_cache_root(), conversation_id, history);
  append_historical_user_image_reference_context(chat.system_prompt, references);

  std::vector<agent::AgentMessage> agent_history;
  for (auto& message : policy.sanitize_history_for_runtime(std::move(history))) {
    agent_history.push_back(provider_msg_to_agent_msg(std::move(message)));
  }

  RuntimePackageSnapshot package;
  if (chat.allowed_tools && chat.allowed_tools->empty()) {
    logger.record("INFO", "Skipping runtime package assembly for conversation_id=" +
                              conversation_id + " because allowed_tools is explicitly empty");
    package = RuntimePackageSnapshot::empty_no_tools();
  } else {
    RuntimePackageAssemblyRequest assembly;
    assembly.subagent_definitions = merged_request_subagent_definitions(chat.subagent_definitions);
    assembly.allowed_mcp_servers = chat.allowed_mcp_servers;
    ImageToolRuntimeContext image_context{provider_id, model_id, provider, nullptr};
    assembly.image_tool_context =
        collector ? std::move(image_context).with_trace_collector(collector) : image_context;
    assembly.remote_workspace = request.remote_workspace;
    if (request.provider_registration) {
      assembly.app_tool_identity =
          AppToolRuntimeIdentity{request.provider_registration->aws_profile,
                                 request.provider_registration->bedrock_region};
    }
    auto assembled = assemble_runtime_package(std::move(assembly), logger);
    if (!assembled) return tl::unexpected(std::move(assembled.error()));
    package = std::move(*assembled);
  }

  auto& graph = request.runtime_config_graph;
  const bool legacy_hooks = package.legacy_hook_manager != nullptr;
  const bool remote = request.remote_workspace.has_value();
  const std::size_t sdk_count = package.sdk_extension_configs.size();
  auto annotate = [&](std::size_t schema_count) {
    annotate_runtime_package_config_graph(graph, package.fingerprint, schema_count,
                                          package.subagent_definitions.size(), sdk_count,
                                          legacy_hooks, remote);
    if (collector) collector->set_effective_runtime_config_graph(graph);
  };
  annotate(package.tool_schemas.size());
  assemble_phase.finish();

  agent::AgentMessage current = agent::AgentMessage::text(agent::AgentRole::User, request.message);
  current.images = std::move(*images);
  auto agent_config =
      policy.next_gen_agent_config(chat, context_window).with_conversation_id(conversation_id);
  logger.record("INFO", "Assembled runtime package fingerprint=" + package.fingerprint +
                            " for conversation_id=" + conversation_id);

  // ---- extension processes, sub-agents, hooks and tools ----

  auto manager = eh::agent_loop_extension_manager();
  bool owned = false;
  if (!manager) {
    manager = eh::ExtensionProcessManager::new_with_app_handle(
        request.app_handle, eh::unavailable_extension_launcher, logger);
    manager->start_event_dispatcher();
    owned = true;
  }
  eh::reconcile_agent_loop_extensions(package.sdk_extension_configs, *manager);
  if (!package.sdk_extension_configs.empty()) {
    for (const auto& id : manager->registered_subagent_provider_extension_ids()) {
      if (auto started = manager->ensure_started(id); !started) {
        logger.record("WARN", "ExtHost: failed to start SDK extension '" + id +
                                  "' for subagent registration (fail-open): " + started.error());
      }
    }
  }
  std::vector<agent::SubAgentDefinition> sdk_definitions;
  if (!manager->is_empty()) {
    for (const auto& id : manager->registered_subagent_provider_extension_ids()) {
      auto client = manager->running_client(id);
      if (!client) continue;
      auto capabilities = client->capabilities(cancel);
      if (!capabilities || !capabilities->subagents) continue;
      for (const auto& capability : *capabilities->subagents) {
        sdk_definitions.push_back(subagent_definition_from_capability(id, capability));
      }
    }
    sort_definitions_by_name(sdk_definitions);
  }
  if (!sdk_definitions.empty()) {
    package.fingerprint =
        runtime_package_fingerprint_with_sdk_subagents(package.fingerprint, sdk_definitions);
    package.subagent_definitions.insert(package.subagent_definitions.end(), sdk_definitions.begin(),
                                        sdk_definitions.end());
    if (package.subagent_definitions.size() >= 2)
      sort_definitions_by_name(package.subagent_definitions);
    logger.record("INFO", "Extended runtime package with " +
                              std::to_string(sdk_definitions.size()) +
                              " SDK subagent(s); fingerprint=" + package.fingerprint +
                              " for conversation_id=" + conversation_id);
    annotate(package.tool_schemas.size());
  }
  const bool has_extensions = !manager->is_empty();
  std::shared_ptr<CompositeAgentHooks> hooks;
  if (has_extensions || package.legacy_hook_manager) {
    hooks = std::make_shared<CompositeAgentHooks>(manager, package.legacy_hook_manager);
  }
  agent::ToolRegistry registry = std::move(package.tool_runtime.registry);
  // The delegation and control tools of every definition of the run; registering replaces, so a
  // package that already holds them is unchanged.
  infra::agent_next_gen::register_subagent_tools(registry, package.subagent_definitions);
  if (has_extensions) {
    for (const auto& id : manager->registered_tool_provider_extension_ids()) {
      auto client = manager->ensure_started(id);
      if (!client) {
        logger.record("WARN", "ExtHost: failed to start SDK extension '" + id +
                                  "' for tool registration (fail-open): " + client.error());
        continue;
      }
      auto capabilities = (*client)->capabilities(cancel);
      if (!capabilities || !capabilities->tools || capabilities->tools->empty()) continue;
      if (auto registered =
              eh::register_sdk_extension_tools(registry, id, *capabilities->tools, manager);
          !registered) {
        logger.record("WARN", "ExtHost: failed to register SDK extension tools for '" + id +
                                  "' (fail-open): " + registered.error());
      }
    }
  }
  std::vector<nlohmann::json> tool_schemas = std::move(package.tool_schemas);
  if (chat.allowed_tools) {
    registry.retain_only(*chat.allowed_tools);
    tool_schemas = registry_tool_schemas(registry);
  } else if (has_extensions || !package.subagent_definitions.empty()) {
    tool_schemas = registry_tool_schemas(registry);
  }
  annotate(tool_schemas.size());

  // ---- event bus, approvals and the agent ----

  agent::ToolRouter router(std::move(registry));
  if (collector) {
    std::vector<std::string> names;
    for (const auto& definition : package.subagent_definitions) names.push_back(definition.name);
    collector->set_known_subagent_names(std::move(names));
  }
  std::shared_ptr<ChatEventHandler> handler = request.event_handler;
  if (collector)
    handler = std::make_shared<TraceEventHandlerWrapper>(request.event_handler, collector);

  auto bus = build_runtime_event_bus(collector, hooks);
  AbandonedTurn abandoned{bus,
                          collector,
                          owned && has_extensions ? manager : nullptr,
                          conversation_id,
                          provider_id,
                          model_id,
                          logger};
  try {
    if (bus) {
      bus->publish(ae::runtime_event::UserPromptSubmitted{conversation_id, provider_id, model_id,
                                                          request.message, image_count});
      bus->publish(ae::runtime_event::RunStarted{conversation_id, provider_id, model_id});
    }

    auto pipeline = build_tool_approval_pipeline(chat.approved_tools, chat.shell_approval,
                                                 chat.tool_approval_run_mode);
    ChatConfig adapter_config = chat;
    adapter_config.tools_json = tool_schemas;
    auto start_phase = tracker.start_phase(trace_runtime::RuntimePhase::Start);
    auto adapter = std::make_shared<infra::agent_next_gen::NextGenChatProviderAdapter>(
        provider, adapter_config);
    auto routes =
        std::make_shared<const std::vector<agent::SubAgentModelRoute>>(build_subagent_model_routes(
            *provider, provider_id, model_id, request.provider_registration));
    NextGenSubAgentRunnerParts runner_parts;
    runner_parts.routes = routes;
    runner_parts.provider = provider;
    runner_parts.adapter_config = adapter_config;
    runner_parts.conversation_id = conversation_id;
    runner_parts.event_handler = handler;
    runner_parts.trace_collector = collector;
    runner_parts.hooks = hooks;
    runner_parts.provider_id = provider_id;
    runner_parts.model_id = model_id;
    runner_parts.provider_registration = request.provider_registration;
    runner_parts.agent_config = agent_config;
    runner_parts.approval_pipeline = pipeline;
    runner_parts.approval_agent_config = request.tool_approval_agent;
    runner_parts.approval_dispatcher = request.approval_dispatcher;
    runner_parts.source_scoped_approvals = request.source_scoped_tool_approval;
    runner_parts.window = request.window;
    runner_parts.approval_handler_factory = context.approval_handler_factory;
    auto runner = make_subagent_runner(std::move(runner_parts));
    using Emitter = infra::agent_next_gen::NextGenEventEmitter;
    auto emitter = handler ? std::make_shared<Emitter>(Emitter::Forward{handler})
                           : std::make_shared<Emitter>(Emitter::Silent{});
    auto inner_approvals = (*context.approval_handler_factory)(
        conversation_id, pipeline, handler, request.approval_dispatcher,
        request.tool_approval_agent, request.approval_timeout, request.source_scoped_tool_approval);
    auto approvals = std::make_shared<ae::RuntimeEventApprovalHandler>(
        conversation_id, provider_id, model_id, bus, std::move(inner_approvals));
    auto built = agent::AgentBuilder(adapter, model_id)
                     .with_config(std::move(agent_config))
                     .with_tool_router(std::move(router))
                     .with_optional_hooks(hooks)
                     .with_subagent_runner(std::move(runner))
                     .with_subagent_definitions(package.subagent_definitions)
                     .with_approval_mode(policy.tool_approval_mode)
                     .build(emitter, approvals,
                            std::make_shared<TurnStopChecker>(std::move(context.stop_check)));
    start_phase.finish();

    // ---- run and finish ----

    auto span = ae::open_chat_request_span(conversation_id, provider_id, model_id,
                                           request.max_iterations, image_count);
    auto outcome = built.run_message(std::move(agent_history), std::move(current), cancel);
    span.reset();

    if (cancel.is_cancelled()) {
      std::string text =
          outcome ? std::string(ae::kTurnAbandonedText) : outcome.error().to_string();
      abandoned.finish_in_background(text);
      return tl::unexpected(std::move(text));
    }

    Result<std::string, std::string> result;
    if (!outcome) {
      const std::string error = outcome.error().to_string();
      logger.record("ERROR", "Next-gen response failed: conversation_id=" + conversation_id +
                                 ", provider=" + provider_id + ", model=" + model_id +
                                 ", error=" + compact_runtime_log_text(error));
      if (bus) {
        bus->publish(ae::runtime_event::RunFailed{conversation_id, provider_id, model_id,
                                                  truncate_chars(error, kEventTextChars)});
      }
      result = tl::unexpected(error);
    } else {
      const std::string& text = *outcome;
      logger.record("INFO", "Next-gen response success: conversation_id=" + conversation_id +
                                ", provider=" + provider_id + ", model=" + model_id +
                                ", chars=" + std::to_string(core::scalar_count(text)) +
                                ", preview=" + compact_runtime_log_text(text));
      if (bus) {
        bus->publish(ae::runtime_event::RunCompleted{conversation_id, provider_id, model_id, text,
                                                     truncate_chars(text, kEventTextChars)});
      }
      result = text;
    }
    if (owned && has_extensions) manager->stop_all();
    tracker.persist(result ? "success" : "error",
                    result ? std::nullopt : std::optional<std::string>(result.error()));
    return result;
  } catch (const std::exception& error) {
    abandoned.finish_in_background(error.what());
    throw;
  } catch (...) {
    abandoned.finish_in_background("unknown error");
    throw;
  }
}

void install_native_runtime() {
  ae::set_next_gen_turn_body(run_next_gen_turn);
  // Images that tools read (image analysis, screenshots) are converted like prompt images.
  infra::agent_next_gen::set_image_bytes_normalizer(
      [](std::string bytes, const std::string& declared)
          -> Result<infra::agent_next_gen::NormalizedImage, std::string> {
        auto image = image_input_normalizer::normalize_image_bytes_for_model_input(std::move(bytes),
                                                                                   declared);
        if (!image) return tl::unexpected(image.error());
        return infra::agent_next_gen::NormalizedImage{std::move(image->data),
                                                      std::move(image->media_type)};
      });
}

RuntimePackageSnapshot builtin_tool_package(const RuntimePackageAssemblyRequest& request) {
  namespace ang = infra::agent_next_gen;
  auto package = RuntimePackageSnapshot::empty_no_tools();
  std::optional<ang::ImageToolRuntimeContext> image_route;
  if (request.image_tool_context) {
    image_route = ang::ImageToolRuntimeContext{request.image_tool_context->provider_id,
                                               request.image_tool_context->model_id};
  }
  // No screenshot capture is wired here: take_screenshot answers that it is not available.
  auto handler =
      std::make_shared<ang::CoreToolHandler>(std::move(image_route), ang::ScreenshotExecutor());
  ang::register_builtin_agent_tools(package.tool_runtime.registry, handler,
                                    /*has_custom_cli_tools=*/false);
  // The in-app management tools, first of them the memory group.
  memory_service::register_memory_tools(package.tool_runtime.registry);
  package.tool_schemas = registry_tool_schemas(package.tool_runtime.registry);
  std::string schema_text;
  for (const auto& schema : package.tool_schemas) schema_text += schema.dump() + "\n";
  package.fingerprint = core::sha256_hex(schema_text);
  return package;
}

void install_builtin_tool_package() {
  set_runtime_package_assembler([](RuntimePackageAssemblyRequest request) {
    return Result<RuntimePackageSnapshot, std::string>(builtin_tool_package(request));
  });
}

}  // namespace zentova::app::native_runtime
