#include "desktop/tools/ipc-driver/native_turn_requests.hpp"

#include <cstdlib>
#include <filesystem>

#include "core/fs/atomic_write.hpp"
#include "desktop/application/agent_execution/agent_execution_service.hpp"
#include "desktop/application/native_runtime/native_runtime_neighbours.hpp"
#include "desktop/application/provider_registration_service/provider_registration_service.hpp"
#include "desktop/infrastructure/process_manager/process_manager.hpp"
#include "desktop/infrastructure/providers/tool_schema.hpp"

namespace zentova::ipc_driver {

namespace {

using nlohmann::json;

json optional_json(const auto& value) { return value ? json(*value) : json(nullptr); }

json images_json(const std::optional<std::vector<app::ImageData>>& images) {
  if (!images) return nullptr;
  json out = json::array();
  for (const auto& image : *images)
    out.push_back({{"mediaType", image.media_type}, {"bytes", image.data.size()}});
  return out;
}

json chat_event_data(const app::ChatEvent& event) {
  namespace ce = app::chat_event;
  struct Visitor {
    json operator()(const ce::TextDelta& e) const { return {{"text", e.text}}; }
    json operator()(const ce::ThinkingDelta& e) const { return {{"text", e.text}}; }
    json operator()(const ce::ToolStart& e) const {
      return {{"toolCallId", e.tool_call_id},
              {"name", e.name},
              {"input", e.input},
              {"purpose", optional_json(e.purpose)}};
    }
    json operator()(const ce::ToolComplete& e) const {
      return {{"toolCallId", e.tool_call_id},
              {"name", e.name},
              {"result", e.result},
              {"images", images_json(e.images)}};
    }
    json operator()(const ce::ToolError& e) const {
      return {{"toolCallId", e.tool_call_id}, {"name", e.name}, {"error", e.error}};
    }
    json operator()(const ce::ToolApprovalRequired& e) const {
      return {{"toolCallId", e.tool_call_id}, {"name", e.name}, {"input", e.input}};
    }
    json operator()(const ce::ToolDenied& e) const {
      return {{"toolCallId", e.tool_call_id}, {"name", e.name}, {"reason", e.reason}};
    }
    json operator()(const ce::SubagentStart& e) const {
      return {{"parentToolCallId", e.parent_tool_call_id},
              {"agentName", e.agent_name},
              {"task", e.task}};
    }
    json operator()(const ce::SubagentStream& e) const {
      return {{"parentToolCallId", e.parent_tool_call_id},
              {"agentName", e.agent_name},
              {"text", e.text},
              {"isThinking", e.is_thinking}};
    }
    json operator()(const ce::SubagentComplete& e) const {
      return {{"parentToolCallId", e.parent_tool_call_id},
              {"agentName", e.agent_name},
              {"output", e.output}};
    }
    json operator()(const ce::SubagentError& e) const {
      return {{"parentToolCallId", e.parent_tool_call_id},
              {"agentName", e.agent_name},
              {"error", e.error}};
    }
    json operator()(const ce::SubagentSession& e) const {
      return {{"parentToolCallId", e.parent_tool_call_id},
              {"agentName", e.agent_name},
              {"childSessionId", e.child_session_id},
              {"provider", e.provider},
              {"modelId", e.model_id},
              {"mode", e.mode}};
    }
    json operator()(const ce::BashOutput& e) const {
      return {{"line", e.line},
              {"toolCallId", optional_json(e.tool_call_id)},
              {"isStderr", e.is_stderr}};
    }
    json operator()(const ce::Complete& e) const {
      return {{"content", optional_json(e.response.content)},
              {"toolCalls", e.response.tool_calls.size()}};
    }
    json operator()(const ce::TokenUsage& e) const {
      return {{"inputTokens", e.input_tokens},
              {"outputTokens", e.output_tokens},
              {"totalTokens", e.total_tokens},
              {"cachedTokens", optional_json(e.cached_tokens)},
              {"source", e.source}};
    }
    json operator()(const ce::ContextCompacted& e) const {
      return {{"beforeTokens", e.before_tokens}, {"afterTokens", e.after_tokens}};
    }
    json operator()(const ce::IterationStart& e) const {
      return {{"iteration", e.iteration}, {"maxIterations", optional_json(e.max_iterations)}};
    }
    json operator()(const ce::IterationComplete& e) const { return {{"iteration", e.iteration}}; }
    json operator()(const ce::ToolResults& e) const {
      json results = json::array();
      for (const auto& r : e.results) {
        results.push_back({{"toolCallId", r.tool_call_id},
                           {"toolName", r.tool_name},
                           {"output", r.output},
                           {"isError", r.is_error}});
      }
      return {{"results", results}};
    }
    json operator()(const ce::Error& e) const { return {{"error", e.error}}; }
  };
  return std::visit(Visitor{}, event);
}

// Prints each chat event of one execute as a line of its own.
class LinePrintingHandler final : public app::ChatEventHandler {
 public:
  LinePrintingHandler(LineSink out, json id) : out_(std::move(out)), id_(std::move(id)) {}
  void on_event(app::ChatEvent event) override {
    out_({{"id", id_},
          {"chatEvent", std::string(app::chat_event_stream_name(event))},
          {"data", chat_event_data(event)}});
  }

 private:
  LineSink out_;
  json id_;
};

std::string text_arg(const json& args, const char* key) {
  auto it = args.find(key);
  return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// ---- fixture tools ----

class FixtureEcho final : public agent::ToolHandler {
 public:
  agent::ToolResult handle(agent::ToolInvocation invocation) override {
    return agent::ToolOutput::success(invocation.input.value("text", std::string()));
  }
};

class FixtureWrite final : public agent::ToolHandler {
 public:
  agent::ToolResult handle(agent::ToolInvocation invocation) override {
    const char* dir = std::getenv("ZENTOVA_FIXTURE_DIR");
    if (dir == nullptr || *dir == '\0') {
      return tl::unexpected(agent::ToolError::execution("ZENTOVA_FIXTURE_DIR is not set"));
    }
    const std::string name = invocation.input.value("name", std::string());
    // A plain file name only: nothing may be written outside the fixture folder.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
      return tl::unexpected(agent::ToolError::execution("invalid file name: " + name));
    }
    auto written = core::atomic_write(std::filesystem::path(dir) / name,
                                      invocation.input.value("content", std::string()), 0600);
    if (!written) return tl::unexpected(agent::ToolError::execution(written.error().to_string()));
    return agent::ToolOutput::success("wrote " + name);
  }
};

class FixtureWait final : public agent::ToolHandler {
 public:
  agent::ToolResult handle(agent::ToolInvocation invocation) override {
    const auto ms = invocation.input.value("ms", 0);
    if (invocation.cancel.wait_for(std::chrono::milliseconds(std::max(ms, 0)))) {
      return tl::unexpected(agent::ToolError::execution("cancelled"));
    }
    return agent::ToolOutput::success("waited " + std::to_string(ms) + " ms");
  }
};

app::native_runtime::RuntimePackageSnapshot fixture_package() {
  auto package = app::native_runtime::RuntimePackageSnapshot::empty_no_tools();
  auto add = [&](std::string name, std::string description, json properties, bool mutating,
                 std::shared_ptr<agent::ToolHandler> handler) {
    agent::ToolSpec spec(name, std::move(description),
                         {{"type", "object"}, {"properties", std::move(properties)}});
    spec.mutating = mutating;
    package.tool_schemas.push_back(infra::agent_tool_spec_to_json(spec));
    package.tool_runtime.registry.register_handler(name, std::move(handler));
    package.tool_runtime.registry.register_spec(std::move(spec));
  };
  add("fixture_echo", "Answers its text", {{"text", {{"type", "string"}}}}, false,
      std::make_shared<FixtureEcho>());
  add("fixture_write", "Writes content to a file of the fixture folder",
      {{"name", {{"type", "string"}}}, {"content", {{"type", "string"}}}}, true,
      std::make_shared<FixtureWrite>());
  add("fixture_wait", "Waits some milliseconds", {{"ms", {{"type", "integer"}}}}, false,
      std::make_shared<FixtureWait>());
  return package;
}

}  // namespace

void install_fixture_tools() {
  app::native_runtime::set_runtime_package_assembler(
      [](app::native_runtime::RuntimePackageAssemblyRequest request) {
        auto package = fixture_package();
        // The run's sub-agent definitions come back with the package, as from the real assembly.
        if (request.subagent_definitions) {
          package.subagent_definitions = std::move(*request.subagent_definitions);
        }
        return Result<app::native_runtime::RuntimePackageSnapshot, std::string>(std::move(package));
      });
}

bool NativeTurnRequests::handle(const json& line) {
  if (!line.is_object()) return false;
  const json id = line.value("id", json(nullptr));
  if (auto it = line.find("execute"); it != line.end()) {
    execute(id, *it);
    return true;
  }
  if (auto it = line.find("cancel"); it != line.end()) {
    cancel(id, *it);
    return true;
  }
  return false;
}

void NativeTurnRequests::execute(json id, const json& args) {
  if (!args.is_object()) {
    out_({{"id", id}, {"error", "execute needs an object of arguments"}});
    return;
  }
  auto running = std::make_shared<Running>();
  {
    std::lock_guard lock(mutex_);
    running_[id.dump()] = running;
  }
  namespace ae = app::agent_execution;
  ae::NextGenExecutionRequest request;
  request.conversation_id = text_arg(args, "conversationId");
  request.provider_id = text_arg(args, "providerId");
  request.model_id = text_arg(args, "modelId");
  request.message = text_arg(args, "message");
  if (auto tools = args.find("approvedTools"); tools != args.end() && tools->is_array()) {
    for (const auto& tool : *tools) {
      if (tool.is_string()) request.chat_config.approved_tools.push_back(tool.get<std::string>());
    }
  }
  request.chat_config.stream_content = args.value("streamContent", false) == true;
  if (auto subagents = args.find("subagents"); subagents != args.end()) {
    if (!subagents->is_array()) {
      out_({{"id", id}, {"error", "subagents must be a list of sub-agent definitions"}});
      return;
    }
    for (json entry : *subagents) {
      // A list entry may leave the tool policy out: the child inherits the parent's tools.
      if (entry.is_object() && !entry.contains("toolPolicy")) {
        entry["toolPolicy"] = agent::to_json_value(agent::to_json(agent::SubAgentToolPolicy{}));
      }
      auto definition = agent::subagent_definition_from_json(entry);
      if (!definition) {
        out_({{"id", id}, {"error", "invalid sub-agent definition: " + definition.error()}});
        return;
      }
      request.chat_config.subagent_definitions.push_back(std::move(*definition));
    }
  }
  request.event_handler = std::make_shared<LinePrintingHandler>(out_, id);

  std::lock_guard lock(mutex_);
  threads_.emplace_back([this, id, running, request = std::move(request)]() mutable {
    namespace reg = app::provider_registration_service;
    infra::process_manager().reset_for(request.conversation_id);
    reg::ProviderRegistrationRequest registration;
    registration.provider_id = request.provider_id;
    registration.model_id = request.model_id;
    auto registered = reg::provider_registration_service().register_provider(registration);
    if (!registered) {
      out_({{"id", id}, {"error", registered.error()}});
      return;
    }
    request.provider_id = registered->provider_id;
    request.model_id = registered->model_id;
    auto handle = ae::agent_execution_service().spawn_execute(std::move(request));
    {
      std::lock_guard inner(mutex_);
      running->handle = handle;
      running->started = true;
      if (running->cancel_requested) handle.cancel();
    }
    auto outcome = handle.wait();
    if (!outcome) {
      out_({{"id", id}, {"error", outcome.error()}});
    } else if (*outcome) {
      out_({{"id", id}, {"ok", **outcome}});
    } else {
      out_({{"id", id}, {"error", outcome->error()}});
    }
  });
}

void NativeTurnRequests::cancel(json id, const json& target) {
  {
    std::lock_guard lock(mutex_);
    auto it = running_.find(target.dump());
    if (it != running_.end()) {
      if (it->second->started) {
        it->second->handle.cancel();
      } else {
        it->second->cancel_requested = true;
      }
      out_({{"id", id}, {"ok", nullptr}});
      return;
    }
  }
  out_({{"id", id}, {"error", "no execute with id " + target.dump()}});
}

void NativeTurnRequests::wait_all() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    threads.swap(threads_);
  }
  for (auto& thread : threads) thread.join();
}

}  // namespace zentova::ipc_driver
