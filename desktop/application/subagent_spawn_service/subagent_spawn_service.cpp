#include "desktop/application/subagent_spawn_service/subagent_spawn_service.hpp"

#include <algorithm>

#include "core/json/reader.hpp"
#include "core/log/logger.hpp"
#include "core/runtime/runtime.hpp"
#include "core/text/text.hpp"
#include "desktop/application/agent_execution/app_control_handle.hpp"
#include "desktop/domain/provider_models/acp_presets.hpp"
#include "desktop/infrastructure/agent_next_gen/acp_subagent/acp_subagent.hpp"
#include "desktop/infrastructure/process_manager/process_manager.hpp"
#include "desktop/platform/shell.hpp"

namespace zentova::app::subagent_spawn_service {

namespace ang = infra::agent_next_gen;
using nlohmann::json;

namespace {

constexpr const char* kSpawnGuidance =
    "The subagent is now running live in the sub-agents panel. Call wait_subagent with this "
    "childSessionId to collect its output (it long-polls; repeat until status is completed or "
    "failed).";
constexpr const char* kRuntimesInstructions =
    "Call spawn_subagent with provider_id set to one of these acp:<preset> ids and a task. It "
    "returns a childSessionId immediately and the run appears live in the sub-agents panel. Then "
    "call wait_subagent with that childSessionId until status is completed or failed.";
constexpr const char* kNoRuntimesText =
    "No ACP subagent runtimes are available on this machine. Install a managed ACP runtime (e.g. "
    "codex-acp, claude-code-acp, kiro-cli, opencode) to enable spawn_subagent.";
constexpr const char* kRunningGuidance =
    "Still running. Call wait_subagent again with this childSessionId to keep waiting.";
constexpr const char* kFinishedGuidance =
    "Run finished. 'output' holds the final result (or error text on failure).";

std::string pretty(const json& value) {
  return value.dump(2, ' ', false, json::error_handler_t::replace);
}

json graph_json(const domain::EffectiveRuntimeConfigGraph& graph) {
  return json::parse(domain::to_json(graph).dump(-1, ' ', false, json::error_handler_t::replace));
}

std::optional<std::string> non_blank(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string trimmed = core::trim(*text);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

std::vector<agent::SubAgentModelRoute> available_acp_routes() {
  std::vector<agent::SubAgentModelRoute> routes;
  ang::append_acp_subagent_routes(routes, ang::acp_runtime_binary_available);
  return routes;
}

struct WindowSlot {
  std::mutex mutex;
  SubAgentSpawnService::WindowSource source;
};
WindowSlot& window_slot() {
  static auto* slot = new WindowSlot();
  return *slot;
}

void emit(const std::shared_ptr<platform::Window>& window, std::string_view name, json payload) {
  if (window) window->emit(name, payload);
}

struct SpawnSubagentInput {
  std::string task;
  std::string provider_id;
  std::optional<std::string> model_id;
  std::optional<std::string> working_dir;
  std::optional<std::string> agent_name;
  std::optional<std::string> system_prompt;
};

SpawnSubagentInput read_spawn_input(const core::JsonCursor& cursor) {
  auto record = cursor.record(
      "struct SpawnSubagentInput",
      {"task", "provider_id", "model_id", "working_dir", "agent_name", "system_prompt"},
      {.allow_array = true});
  SpawnSubagentInput input;
  input.task = record.required("task").string();
  input.provider_id = record.required("provider_id").string();
  input.model_id = record.optional("model_id", &core::JsonCursor::string);
  input.working_dir = record.optional("working_dir", &core::JsonCursor::string);
  input.agent_name = record.optional("agent_name", &core::JsonCursor::string);
  input.system_prompt = record.optional("system_prompt", &core::JsonCursor::string);
  return input;
}

struct WaitSubagentInput {
  std::string child_session_id;
  std::optional<std::uint64_t> timeout_seconds;
};

WaitSubagentInput read_wait_input(const core::JsonCursor& cursor) {
  auto record = cursor.record("struct WaitSubagentInput", {"child_session_id", "timeout_seconds"},
                              {.allow_array = true});
  WaitSubagentInput input;
  input.child_session_id = record.required("child_session_id").string();
  input.timeout_seconds = record.optional("timeout_seconds", &core::JsonCursor::u64);
  return input;
}

ToolOutput spawn_with_input(Result<SpawnSubagentInput, std::string> read,
                            const SubagentToolContext& context) {
  if (!read) return ToolOutput::error("Invalid spawn_subagent input: " + read.error());
  auto& input = *read;
  const std::string task = core::trim(input.task);
  if (task.empty()) return ToolOutput::error("spawn_subagent requires a non-empty 'task'.");
  const auto parent_conversation_id = non_blank(context.parent_conversation_id);
  if (!parent_conversation_id) {
    return ToolOutput::error(
        "spawn_subagent has no parent conversation context. It can only be called from a live "
        "Zentova chat session.");
  }
  const auto preset = ang::classify_subagent_route(input.provider_id);
  if (!preset) {
    return ToolOutput::error(
        "provider_id '" + input.provider_id +
        "' is not a managed ACP runtime. spawn_subagent only spawns acp:<preset> runtimes (call "
        "list_subagent_runtimes for the available ids). Native/in-app subagents are defined by "
        "skill-declared workers, not this tool.");
  }
  const std::string provider_id = "acp:" + *preset;
  const auto routes = available_acp_routes();
  if (std::none_of(routes.begin(), routes.end(),
                   [&](const auto& route) { return route.provider_id == provider_id; })) {
    return ToolOutput::error("ACP runtime '" + provider_id +
                             "' is not available on this machine. Call list_subagent_runtimes "
                             "for the installed runtimes.");
  }
  SubAgentSpawnRequest request;
  request.parent_conversation_id = *parent_conversation_id;
  request.preset = *preset;
  request.model_id = non_blank(input.model_id)
                         .value_or(std::string(domain::default_acp_model_id_for_preset(*preset)));
  request.agent_name =
      non_blank(input.agent_name)
          .value_or(std::string(domain::default_acp_agent_name_for_preset(*preset)));
  request.task = task;
  request.window = SubAgentSpawnService::main_window();
  if (!request.window) return ToolOutput::error(kNoWindowText);
  request.working_dir = non_blank(input.working_dir);
  request.system_prompt = non_blank(input.system_prompt);
  request.parent_tool_call_id = context.parent_tool_call_id;
  request.aws_profile = context.aws_profile;
  request.aws_region = context.aws_region;
  auto handle = subagent_spawn_service()->spawn(std::move(request));
  if (!handle) return ToolOutput::error(handle.error());
  json result = {{"childSessionId", handle->child_session_id},
                 {"effectiveRuntimeConfig", graph_json(handle->effective_runtime_config)},
                 {"guidance", kSpawnGuidance},
                 {"parentToolCallId", handle->parent_tool_call_id},
                 {"status", subagent_run_status_text(handle->status)}};
  return ToolOutput::success(pretty(result));
}

ToolOutput wait_with_input(Result<WaitSubagentInput, std::string> read) {
  if (!read) return ToolOutput::error("Invalid wait_subagent input: " + read.error());
  const std::string id = core::trim(read->child_session_id);
  if (id.empty()) {
    return ToolOutput::error("wait_subagent requires a non-empty 'child_session_id'.");
  }
  const auto seconds = wait_subagent_timeout_seconds(read->timeout_seconds);
  auto record = subagent_spawn_service()->wait(id, std::chrono::seconds(seconds));
  if (!record) {
    return ToolOutput::error("No subagent run found for child_session_id '" + id +
                             "'. It may have been evicted, or the id is wrong.");
  }
  const bool running = record->status == SubAgentRunStatus::Running;
  json result = {{"agentName", record->agent_name},
                 {"childSessionId", record->child_session_id},
                 {"effectiveRuntimeConfig", graph_json(record->effective_runtime_config)},
                 {"guidance", running ? kRunningGuidance : kFinishedGuidance},
                 {"modelId", record->model_id},
                 {"output", record->output},
                 {"providerId", "acp:" + record->preset},
                 {"status", subagent_run_status_text(record->status)}};
  return ToolOutput::success(pretty(result));
}

}  // namespace

std::string_view subagent_run_status_text(SubAgentRunStatus status) {
  switch (status) {
    case SubAgentRunStatus::Running:
      return "running";
    case SubAgentRunStatus::Completed:
      return "completed";
    case SubAgentRunStatus::Failed:
      return "failed";
  }
  return "running";
}

// ---- notifier ----

std::uint64_t CompletionNotifier::generation() const {
  std::lock_guard lock(mutex_);
  return generation_;
}

void CompletionNotifier::notify_all() {
  {
    std::lock_guard lock(mutex_);
    ++generation_;
  }
  changed_.notify_all();
}

bool CompletionNotifier::wait_past(std::uint64_t seen,
                                   std::chrono::steady_clock::time_point deadline) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_until(lock, deadline, [&] { return generation_ != seen; });
}

// ---- registry ----

void SubAgentSpawnService::set_window_source(WindowSource source) {
  auto& slot = window_slot();
  std::lock_guard lock(slot.mutex);
  slot.source = std::move(source);
}

std::shared_ptr<platform::Window> SubAgentSpawnService::main_window() {
  WindowSource source;
  {
    auto& slot = window_slot();
    std::lock_guard lock(slot.mutex);
    source = slot.source;
  }
  if (source) return source();
  auto* app = agent_execution::app_control_app_handle();
  return app ? app->get_window("main") : nullptr;
}

std::shared_ptr<SubAgentSpawnService> subagent_spawn_service() {
  static auto* service =
      new std::shared_ptr<SubAgentSpawnService>(std::make_shared<SubAgentSpawnService>());
  return *service;
}

Result<SubAgentSpawnHandle, std::string> SubAgentSpawnService::spawn(SubAgentSpawnRequest request) {
  if (!request.window) return tl::unexpected(std::string(kNoWindowText));
  std::string parent_tool_call_id =
      request.parent_tool_call_id && !core::is_blank(*request.parent_tool_call_id)
          ? *request.parent_tool_call_id
          : "spawn:" + ang::random_uuid_simple();
  agent::SubAgentRequest sub;
  sub.parent_tool_call_id = parent_tool_call_id;
  sub.agent_name = request.agent_name;
  sub.task = request.task;
  sub.working_dir = request.working_dir;
  sub.provider_id = "acp:" + request.preset;
  sub.model_id = request.model_id;
  sub.system_prompt = request.system_prompt;
  sub.wait_for_completion = false;
  ang::AcpSubAgentParentContext parent;
  parent.parent_conversation_id = request.parent_conversation_id;
  parent.aws_profile = request.aws_profile;
  parent.aws_region = request.aws_region;
  parent.show_thinking = request.show_thinking;
  auto launch = ang::build_acp_subagent_launch(sub, request.preset, request.model_id, parent);
  const std::string provider_id = "acp:" + request.preset;
  auto graph = domain::EffectiveRuntimeConfigGraph::supporting_invocation(
      launch.child_session_id, provider_id, request.model_id, "background-acp-subagent");

  add_run({launch.child_session_id, request.task, request.agent_name, request.preset,
           request.model_id, "", core::rfc3339_utc_now(core::kRfc3339AutoOffset), graph,
           SubAgentRunStatus::Running});

  auto self = shared_from_this();
  core::Runtime::global().spawn_blocking([self, request, parent_tool_call_id, provider_id,
                                          launch](const core::CancellationToken& token) {
    const core::Logger logger;
    const auto& child = launch.child_session_id;
    const auto& conversation = request.parent_conversation_id;
    emit(request.window, "subagent-start",
         {{"sessionId", conversation},
          {"parentToolCallId", parent_tool_call_id},
          {"agentName", request.agent_name},
          {"task", request.task}});
    emit(request.window, "subagent-session",
         {{"sessionId", conversation},
          {"parentToolCallId", parent_tool_call_id},
          {"agentName", request.agent_name},
          {"childSessionId", child},
          {"providerId", provider_id},
          {"modelId", request.model_id}});
    auto watcher = ang::AcpSubAgentStopWatcher::spawn(conversation, child);
    logger.record("INFO",
                  "Spawn-service ACP subagent dispatch (background): "
                  "parent_conversation_id=" +
                      conversation + ", child_session_id=" + child + ", parent_tool_call_id=" +
                      parent_tool_call_id + ", agent=" + request.agent_name +
                      ", provider=" + provider_id + ", model=" + request.model_id);
    auto runtime = ang::acp_session_runtime();
    auto outcome = runtime->run_acp_prompt(ang::AcpPrompt{request.window,
                                                          launch.options,
                                                          child,
                                                          request.task,
                                                          {},
                                                          request.agent_name,
                                                          request.system_prompt,
                                                          request.working_dir},
                                           token);
    std::move(watcher).finish();
    runtime->close_acp_tab_session(child);
    infra::process_manager().reset_for(child);
    if (!outcome) {
      logger.record("WARN", "Spawn-service ACP subagent failed: child_session_id=" + child +
                                ", error=" + outcome.error());
      self->finish_run(child, SubAgentRunStatus::Failed, outcome.error());
      emit(request.window, "subagent-error",
           {{"sessionId", conversation},
            {"parentToolCallId", parent_tool_call_id},
            {"agentName", request.agent_name},
            {"error", outcome.error()}});
      return;
    }
    self->finish_run(child, SubAgentRunStatus::Completed, *outcome);
    emit(request.window, "subagent-complete",
         {{"sessionId", conversation},
          {"parentToolCallId", parent_tool_call_id},
          {"agentName", request.agent_name},
          {"output", *outcome}});
  });
  return SubAgentSpawnHandle{launch.child_session_id, parent_tool_call_id, std::move(graph),
                             SubAgentRunStatus::Running};
}

void SubAgentSpawnService::add_run(SubAgentRunRecord record) {
  RunEntry entry;
  entry.record = std::move(record);
  entry.notifier = std::make_shared<CompletionNotifier>();
  std::lock_guard lock(mutex_);
  runs_.push_back(std::move(entry));
  evict_terminal_overflow();
}

std::optional<SubAgentRunRecord> SubAgentSpawnService::record(
    std::string_view child_session_id) const {
  std::lock_guard lock(mutex_);
  for (const auto& entry : runs_) {
    if (entry.record.child_session_id == child_session_id) return entry.record;
  }
  return std::nullopt;
}

std::shared_ptr<CompletionNotifier> SubAgentSpawnService::completion_notifier(
    std::string_view child_session_id) const {
  std::lock_guard lock(mutex_);
  for (const auto& entry : runs_) {
    if (entry.record.child_session_id == child_session_id) return entry.notifier;
  }
  return nullptr;
}

void SubAgentSpawnService::finish_run(std::string_view child_session_id, SubAgentRunStatus status,
                                      std::string output) {
  std::lock_guard lock(mutex_);
  for (auto& entry : runs_) {
    if (entry.record.child_session_id != child_session_id) continue;
    entry.record.status = status;
    entry.record.output = std::move(output);
    entry.finish_order = ++finishes_;
    entry.notifier->notify_all();
    break;
  }
  evict_terminal_overflow();
}

void SubAgentSpawnService::evict_terminal_overflow() {
  std::vector<std::uint64_t> finished;
  for (const auto& entry : runs_) {
    if (entry.record.status != SubAgentRunStatus::Running) finished.push_back(entry.finish_order);
  }
  if (finished.size() <= kMaxFinishedRuns) return;
  // The runs that finished earliest go; the one that has just finished is the newest.
  const std::size_t excess = finished.size() - kMaxFinishedRuns;
  std::nth_element(finished.begin(), finished.begin() + static_cast<std::ptrdiff_t>(excess - 1),
                   finished.end());
  const std::uint64_t cutoff = finished[excess - 1];
  std::erase_if(runs_, [&](const RunEntry& entry) {
    return entry.record.status != SubAgentRunStatus::Running && entry.finish_order <= cutoff;
  });
}

std::optional<SubAgentRunRecord> SubAgentSpawnService::wait(
    std::string_view child_session_id, std::chrono::milliseconds timeout) const {
  auto first = record(child_session_id);
  if (!first) return std::nullopt;
  if (first->status != SubAgentRunStatus::Running) return first;
  auto notifier = completion_notifier(child_session_id);
  if (!notifier) return first;
  const auto seen = notifier->generation();
  auto again = record(child_session_id);
  if (again && again->status != SubAgentRunStatus::Running) return again;
  notifier->wait_past(seen, std::chrono::steady_clock::now() + timeout);
  return record(child_session_id);
}

std::size_t SubAgentSpawnService::run_count() const {
  std::lock_guard lock(mutex_);
  return runs_.size();
}

// ---- tools ----

std::uint64_t wait_subagent_timeout_seconds(std::optional<std::uint64_t> requested) {
  return std::clamp<std::uint64_t>(requested.value_or(45), 1, 60);
}

ToolOutput spawn_subagent_tool(const json& input, const SubagentToolContext& context) {
  return spawn_with_input(core::read_json_value(input, read_spawn_input), context);
}

ToolOutput wait_subagent_tool(const json& input) {
  return wait_with_input(core::read_json_value(input, read_wait_input));
}

ToolOutput list_subagent_runtimes_output() {
  const auto routes = available_acp_routes();
  if (routes.empty()) return ToolOutput::success(kNoRuntimesText);
  json runtimes = json::array();
  std::vector<std::string> seen;
  for (const auto& route : routes) {
    if (std::find(seen.begin(), seen.end(), route.provider_id) != seen.end()) continue;
    seen.push_back(route.provider_id);
    std::string_view preset = route.provider_id;
    if (preset.substr(0, 4) == "acp:") preset.remove_prefix(4);
    const std::string default_model(domain::default_acp_model_id_for_preset(preset));
    json models = json::array();
    for (const auto& other : routes) {
      if (other.provider_id != route.provider_id) continue;
      models.push_back({{"isDefault", other.model_id == default_model},
                        {"modelId", other.model_id},
                        {"modelName", other.model_name}});
    }
    runtimes.push_back({{"defaultModelId", default_model},
                        {"models", std::move(models)},
                        {"providerId", route.provider_id},
                        {"providerName", route.provider_name}});
  }
  return ToolOutput::success(
      pretty({{"instructions", kRuntimesInstructions}, {"runtimes", std::move(runtimes)}}));
}

ToolOutput execute_subagent_relay_tool(std::string_view tool_name, const json& input,
                                       const SubagentToolContext& context) {
  if (tool_name == "list_subagent_runtimes") return list_subagent_runtimes_output();
  if (tool_name == "spawn_subagent") return spawn_subagent_tool(input, context);
  if (tool_name == "wait_subagent") return wait_subagent_tool(input);
  return ToolOutput::error("Unknown subagent tool: " + std::string(tool_name));
}

ToolOutput execute_subagent_relay_tool_text(std::string_view tool_name, std::string_view input,
                                            const SubagentToolContext& context) {
  if (tool_name == "list_subagent_runtimes") return list_subagent_runtimes_output();
  if (tool_name == "spawn_subagent") {
    return spawn_with_input(core::read_json_text(input, read_spawn_input), context);
  }
  if (tool_name == "wait_subagent")
    return wait_with_input(core::read_json_text(input, read_wait_input));
  return ToolOutput::error("Unknown subagent tool: " + std::string(tool_name));
}

}  // namespace zentova::app::subagent_spawn_service
