#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tl/expected.hpp>
#include <vector>

#include "core/runtime/cancellation.hpp"
#include "modules/agent-core/src/agent/agent_interfaces.hpp"
#include "modules/agent-core/src/agent/compaction.hpp"
#include "modules/agent-core/src/agent/tool_router.hpp"
#include "modules/agent-core/src/agent_config.hpp"
#include "modules/agent-core/src/agent_events.hpp"
#include "modules/agent-core/src/agent_records.hpp"
#include "modules/agent-core/src/tool_orchestrator.hpp"
#include "modules/agent-core/src/tools/registry/tool_types.hpp"

namespace zentova::agent {

// One approved call ready to run; `call.name` is the resolved tool name.
struct PreparedToolCall {
  AgentToolCall call;
  ToolSpec spec;
  std::optional<std::string> purpose;
  std::size_t index = 0;  // position in the model's reply
};

struct IndexedToolResult {
  std::size_t index = 0;
  AgentToolResult result;
};

// One result per call of the reply, in the reply's order.
struct ToolBatchOutcome {
  std::vector<AgentToolResult> results;
  bool aborted = false;
  bool stopped = false;
};

inline constexpr const char* kAgentStoppedText = "Agent stopped by user";
inline constexpr const char* kAgentAbortedText = "Agent aborted by user";

class Agent;

// What the builder collects and the agent keeps.
struct AgentParts {
  std::string model;
  AgentConfig config;
  std::shared_ptr<AgentProvider> provider;
  ToolRouter tool_router;
  std::map<std::string, SubAgentDefinition> subagent_definitions;
  std::shared_ptr<SubAgentRunner> subagent_runner;
  std::shared_ptr<AgentHooks> hooks;
  std::uint8_t subagent_depth = 0;
};

// Assembles an Agent. Every setter replaces one field and hands the builder back, so calls chain
// on a temporary: AgentBuilder(provider, "model").with_config(config).build(events, approvals,
// stop).
class AgentBuilder {
 public:
  AgentBuilder(std::shared_ptr<AgentProvider> provider, std::string model);

  AgentBuilder with_config(AgentConfig config) &&;
  AgentBuilder with_tool_router(ToolRouter router) &&;
  AgentBuilder with_optional_hooks(std::shared_ptr<AgentHooks> hooks) &&;
  AgentBuilder with_subagent_runner(std::shared_ptr<SubAgentRunner> runner) &&;
  // Keyed by name; a later definition with the same name replaces an earlier one.
  AgentBuilder with_subagent_definitions(std::vector<SubAgentDefinition> definitions) &&;
  // 0: the mode never prompts; 1 (default): prompts for mutating tools; 2: prompts always.
  AgentBuilder with_approval_mode(std::uint8_t mode) &&;
  AgentBuilder with_subagent_depth(std::uint8_t depth) &&;

  Agent build(std::shared_ptr<EventEmitter> events, std::shared_ptr<ApprovalHandler> approvals,
              std::shared_ptr<StopChecker> stop_checker) &&;

 private:
  friend class Agent;

  AgentParts parts_;
  std::uint8_t approval_mode_ = 1;
};

// One configured instance of the native agent loop. Runs only read it (several may run at
// once); the approvals it remembered for the session are the one thing shared between runs.
class Agent {
 public:
  Agent(Agent&&) noexcept = default;
  Agent& operator=(Agent&&) noexcept = default;

  // Runs one turn: appends `user_message` to `history`, then asks the model and runs its tool
  // calls until it answers without tools, the iteration limit or the loop guard ends the run,
  // or the user stops it. Blocks the calling thread. Every ending with a text emits Complete
  // with it; a provider failure and an empty answer are errors. Cancelling `cancel` abandons the
  // run at its next wait (the model call within ~100 ms) with AgentError::stopped() and no
  // further events; running tools see the token through their invocation.
  tl::expected<std::string, AgentError> run_message(
      std::vector<AgentMessage> history, AgentMessage user_message,
      const core::CancellationToken& cancel = core::CancellationToken()) const;

  // The steps of a run, public for the sub-agent runner, tests and benchmarks.

  // Resolves, hooks and approves the reply's calls in order, runs the approved ones (alone or
  // in bounded parallel groups) and yields exactly one result per call.
  ToolBatchOutcome execute_tools(
      const std::vector<AgentToolCall>& calls, const std::optional<std::string>& purpose,
      const std::vector<AgentMessage>& history,
      const core::CancellationToken& cancel = core::CancellationToken()) const;
  // Results in completion order.
  std::vector<IndexedToolResult> execute_parallel_group(
      std::vector<PreparedToolCall> group, const std::vector<AgentMessage>& history,
      const core::CancellationToken& cancel = core::CancellationToken()) const;
  // Never fails: every failure is a result with the error flag set.
  IndexedToolResult execute_prepared_tool(
      PreparedToolCall prepared, const std::vector<AgentMessage>& history,
      const core::CancellationToken& cancel = core::CancellationToken()) const;

  ToolOutput execute_subagent_tool(
      const AgentToolCall& call, const std::vector<AgentMessage>& history,
      const core::CancellationToken& cancel = core::CancellationToken()) const;
  ToolOutput execute_subagent_control_tool(
      const AgentToolCall& call,
      const core::CancellationToken& cancel = core::CancellationToken()) const;

  std::optional<CompactionResult> maybe_compact_messages_with_preserved_edges(
      std::vector<AgentMessage>& messages, std::size_t preserved_head,
      std::size_t preserved_tail) const;
  std::vector<AgentMessage> build_subagent_context(const std::vector<AgentMessage>& parent_messages,
                                                   const SubAgentContextPolicy& policy) const;
  std::vector<AgentMessage> prepare_provider_messages(
      const std::vector<AgentMessage>& history) const;

  const std::string& model() const { return parts_.model; }
  const AgentConfig& config() const { return parts_.config; }
  const ToolRouter& tool_router() const { return parts_.tool_router; }
  const std::map<std::string, SubAgentDefinition>& subagent_definitions() const {
    return parts_.subagent_definitions;
  }
  const std::shared_ptr<SubAgentRunner>& subagent_runner() const { return parts_.subagent_runner; }
  const std::shared_ptr<AgentHooks>& hooks() const { return parts_.hooks; }
  const std::shared_ptr<EventEmitter>& events() const { return events_; }
  std::uint8_t subagent_depth() const { return parts_.subagent_depth; }
  ApprovalPromptPolicy approval_policy() const;
  // Tool names the orchestrator remembers as approved for the session.
  std::size_t session_approval_count() const;

 private:
  friend class AgentBuilder;
  explicit Agent(AgentBuilder&& builder, std::shared_ptr<EventEmitter> events,
                 std::shared_ptr<ApprovalHandler> approvals,
                 std::shared_ptr<StopChecker> stop_checker);

  struct Orchestration {
    std::mutex mutex;
    ToolOrchestrator orchestrator;
  };

  bool should_stop(const core::CancellationToken& cancel) const;
  std::optional<BeforeToolCallDecision> before_tool_call(const AgentToolCall& call,
                                                         const ToolSpec& spec) const;
  ToolOutput apply_after_tool_call_hooks(const AgentToolCall& call, const ToolSpec& spec,
                                         ToolOutput output) const;
  ToolOutput dispatch_ordinary(const PreparedToolCall& prepared,
                               const core::CancellationToken& cancel) const;

  AgentParts parts_;
  std::shared_ptr<EventEmitter> events_;
  std::shared_ptr<ApprovalHandler> approval_handler_;
  std::shared_ptr<StopChecker> stop_checker_;
  std::unique_ptr<Orchestration> orchestration_;
};

}  // namespace zentova::agent
