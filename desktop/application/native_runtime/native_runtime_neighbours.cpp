#include "desktop/application/native_runtime/native_runtime_neighbours.hpp"

#include <atomic>
#include <mutex>

#include "core/text/text.hpp"
#include "desktop/application/agent_execution/service_slot.hpp"
#include "desktop/infrastructure/agent_next_gen/acp_subagent/acp_subagent.hpp"

namespace zentova::app::native_runtime {

namespace {

template <class T>
agent_execution::ServiceSlot<T>& slot() {
  static auto* instance = new agent_execution::ServiceSlot<T>();
  return *instance;
}

// Installs a function, or empties the slot for an empty one.
template <class T>
void install(T function) {
  slot<T>().set(function ? std::make_shared<const T>(std::move(function)) : nullptr);
}

void info_once(std::atomic<bool>& said, const core::Logger& logger, const char* text) {
  if (!said.exchange(true)) logger.record("INFO", text);
}

class StandInSubAgentRunner final : public agent::SubAgentRunner {
 public:
  explicit StandInSubAgentRunner(
      std::shared_ptr<const std::vector<agent::SubAgentModelRoute>> routes)
      : routes_(std::move(routes)) {}

  tl::expected<agent::SubAgentRunResult, std::string> run_subagent(
      agent::SubAgentRequest, const core::CancellationToken&) override {
    return tl::unexpected(std::string(kSubAgentsNotAvailable));
  }
  std::vector<agent::SubAgentMonitorEvent> monitor_subagent(
      agent::SubAgentMonitorRequest) override {
    return {};
  }
  std::vector<agent::SubAgentModelRoute> list_subagent_model_routes() override {
    return routes_ ? *routes_ : std::vector<agent::SubAgentModelRoute>{};
  }
  tl::expected<void, std::string> send_message_to_subagent(std::string, std::string) override {
    return tl::unexpected(std::string(kSubAgentsNotAvailable));
  }
  tl::expected<std::vector<std::string>, std::string> read_parent_messages_for_subagent(
      std::string) override {
    return tl::unexpected(std::string(kSubAgentsNotAvailable));
  }
  tl::expected<void, std::string> answer_subagent_clarification(std::string, std::string,
                                                                std::string) override {
    return tl::unexpected(std::string(kSubAgentsNotAvailable));
  }
  tl::expected<std::string, std::string> ask_parent_for_clarification(
      std::string, std::string, std::string, std::string, const core::CancellationToken&) override {
    return tl::unexpected(std::string(kSubAgentsNotAvailable));
  }

 private:
  std::shared_ptr<const std::vector<agent::SubAgentModelRoute>> routes_;
};

}  // namespace

RuntimePackageSnapshot RuntimePackageSnapshot::empty_no_tools() {
  RuntimePackageSnapshot snapshot;
  snapshot.fingerprint = core::sha256_hex("");
  return snapshot;
}

void set_runtime_package_assembler(RuntimePackageAssembler assembler) {
  install<RuntimePackageAssembler>(std::move(assembler));
}

Result<RuntimePackageSnapshot, std::string> assemble_runtime_package(
    RuntimePackageAssemblyRequest request, const core::Logger& logger) {
  if (auto assembler = slot<RuntimePackageAssembler>().get())
    return (*assembler)(std::move(request));
  static std::atomic<bool> said{false};
  info_once(said, logger,
            "Runtime package assembly is not available yet in this build; native turns run with "
            "an empty package without tools");
  // The run's sub-agent definitions still reach the turn, which registers their tools.
  auto snapshot = RuntimePackageSnapshot::empty_no_tools();
  if (request.subagent_definitions) snapshot.subagent_definitions = *request.subagent_definitions;
  return snapshot;
}

void set_system_prompt_builder(SystemPromptBuilder builder) {
  install<SystemPromptBuilder>(std::move(builder));
}

std::optional<std::string> build_system_prompt_with_context_window(
    const std::optional<std::string>& working_dir, std::optional<std::uint32_t> context_window,
    const std::optional<std::string>& agent_name,
    const std::optional<std::string>& agent_system_prompt, const core::Logger& logger) {
  if (auto builder = slot<SystemPromptBuilder>().get()) {
    return (*builder)(working_dir, context_window, agent_name, agent_system_prompt);
  }
  static std::atomic<bool> said{false};
  info_once(said, logger,
            "System prompt assembly is not available yet in this build; native turns without a "
            "system prompt run without one");
  return std::nullopt;
}

void set_skill_subagent_discovery(SkillSubagentDiscovery discovery) {
  install<SkillSubagentDiscovery>(std::move(discovery));
}

std::vector<agent::SubAgentDefinition> discover_skill_subagent_definitions() {
  if (auto discovery = slot<SkillSubagentDiscovery>().get()) return (*discovery)();
  return {};
}

void set_acp_subagent_route_source(AcpSubagentRouteSource source) {
  install<AcpSubagentRouteSource>(std::move(source));
}

void append_acp_subagent_routes(std::vector<agent::SubAgentModelRoute>& routes) {
  if (auto source = slot<AcpSubagentRouteSource>().get()) {
    (*source)(routes);
    return;
  }
  infra::agent_next_gen::append_acp_subagent_routes(
      routes, infra::agent_next_gen::acp_runtime_binary_available);
}

void set_subagent_runner_factory(SubAgentRunnerFactory factory) {
  install<SubAgentRunnerFactory>(std::move(factory));
}

std::shared_ptr<agent::SubAgentRunner> make_subagent_runner(NextGenSubAgentRunnerParts parts) {
  if (auto factory = slot<SubAgentRunnerFactory>().get()) return (*factory)(std::move(parts));
  return std::make_shared<StandInSubAgentRunner>(std::move(parts.routes));
}

agent::BeforeModelCallResult CompositeAgentHooks::before_model_call(
    agent::BeforeModelCallContext context) {
  if (legacy_) return legacy_->before_model_call(std::move(context));
  return {};
}

agent::BeforeToolCallDecision CompositeAgentHooks::before_tool_call(
    agent::BeforeToolCallContext context) {
  if (legacy_) return legacy_->before_tool_call(std::move(context));
  return agent::hook_decision::Continue{};
}

std::optional<agent::ToolOutput> CompositeAgentHooks::after_tool_call(
    agent::AfterToolCallContext context) {
  if (legacy_) return legacy_->after_tool_call(std::move(context));
  return std::nullopt;
}

void CompositeAgentHooks::on_runtime_event(agent_execution::AgentRuntimeEvent event,
                                           const core::CancellationToken& cancel) {
  if (legacy_) legacy_->on_runtime_event(std::move(event), cancel);
}

}  // namespace zentova::app::native_runtime
