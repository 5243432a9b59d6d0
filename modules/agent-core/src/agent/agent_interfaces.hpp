#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <tl/expected.hpp>
#include <variant>
#include <vector>

#include "core/runtime/cancellation.hpp"
#include "modules/agent-core/src/agent_config.hpp"
#include "modules/agent-core/src/agent_events.hpp"
#include "modules/agent-core/src/agent_records.hpp"
#include "modules/agent-core/src/tools/registry/tool_types.hpp"

namespace zentova::agent {

// The collaborators an agent is built from. Every call blocks until it has an answer; the loop
// decides which thread it runs on. Implementations shared between agents guard their own state.

// The model. Runs on a worker thread while the loop watches the stop state; `cancel` fires when
// the loop gives up on the call (user stop or the run cancelled), and the call should then
// return soon with any error text (the loop ignores what comes back). May emit TextDelta and
// ThinkingDelta through `events` while the reply streams.
class AgentProvider {
 public:
  virtual ~AgentProvider() = default;
  virtual tl::expected<AgentProviderResponse, std::string> call(
      std::vector<AgentMessage> messages, const AgentConfig& config, const std::string& model,
      const std::shared_ptr<EventEmitter>& events, const core::CancellationToken& cancel) = 0;
};

// Asked at every stop point of a run; must be cheap and callable from any thread.
class StopChecker {
 public:
  virtual ~StopChecker() = default;
  virtual bool should_stop() = 0;
};

class NeverStop final : public StopChecker {
 public:
  bool should_stop() override { return false; }
};

// ---- Hooks ------------------------------------------------------------------------------------

struct BeforeModelCallContext {
  std::string model_id;
  std::vector<AgentMessage> messages;
};

// The list sent is prepend, then the replacement (or the history), then append.
struct BeforeModelCallResult {
  std::vector<AgentMessage> prepend_messages;
  std::vector<AgentMessage> append_messages;
  std::optional<std::vector<AgentMessage>> replacement_messages;
};

struct BeforeToolCallContext {
  AgentToolCall call;  // carries the resolved name
  ToolSpec spec;
};

namespace hook_decision {
struct Continue {};
struct Block {
  std::string reason;
};
struct ReplaceInput {
  nlohmann::json input;
};
}  // namespace hook_decision

using BeforeToolCallDecision =
    std::variant<hook_decision::Continue, hook_decision::Block, hook_decision::ReplaceInput>;

struct AfterToolCallContext {
  AgentToolCall call;
  ToolSpec spec;
  ToolOutput output;
};

// Extension and plugin hooks around model and tool calls. Called from concurrently running tool
// calls; an implementation answers in every case (a failing hook answers as if it had no opinion).
class AgentHooks {
 public:
  virtual ~AgentHooks() = default;
  virtual BeforeModelCallResult before_model_call(BeforeModelCallContext context) = 0;
  virtual BeforeToolCallDecision before_tool_call(BeforeToolCallContext context) = 0;
  // A returned output replaces the call's output whole.
  virtual std::optional<ToolOutput> after_tool_call(AfterToolCallContext context) = 0;
};

// ---- Sub-agent runner -------------------------------------------------------------------------

struct SubAgentRequest {
  std::string parent_tool_call_id;
  std::string agent_name;
  std::string task;
  std::vector<AgentMessage> context_messages;
  std::vector<std::string> approved_tools;
  std::optional<std::string> working_dir;
  std::optional<std::string> provider_id;  // absent: the child inherits the parent's provider
  std::optional<std::string> model_id;
  std::optional<std::string> system_prompt;
  bool wait_for_completion = true;
  std::uint8_t depth = 0;  // the child's own sub-agent depth

  bool operator==(const SubAgentRequest&) const = default;
};

struct SubAgentRunResult {
  std::string output;
  bool is_error = false;
  bool started_in_background = false;

  bool operator==(const SubAgentRunResult&) const = default;
};

struct SubAgentMonitorRequest {
  std::optional<std::string> parent_tool_call_id;
  std::optional<std::string> agent_name;

  bool operator==(const SubAgentMonitorRequest&) const = default;
};

// Runs delegated child agents and carries messages and clarifications between parent and child.
// Errors are the texts the model reads as the tool's result.
class SubAgentRunner {
 public:
  virtual ~SubAgentRunner() = default;
  // Blocks until the child ends, or returns at once for a background child. `cancel` fires when
  // the parent's run is cancelled.
  virtual tl::expected<SubAgentRunResult, std::string> run_subagent(
      SubAgentRequest request, const core::CancellationToken& cancel) = 0;
  virtual std::vector<SubAgentMonitorEvent> monitor_subagent(SubAgentMonitorRequest request) = 0;
  virtual std::vector<SubAgentModelRoute> list_subagent_model_routes() = 0;
  virtual tl::expected<void, std::string> send_message_to_subagent(std::string parent_tool_call_id,
                                                                   std::string message) = 0;
  virtual tl::expected<std::vector<std::string>, std::string> read_parent_messages_for_subagent(
      std::string parent_tool_call_id) = 0;
  virtual tl::expected<void, std::string> answer_subagent_clarification(
      std::string clarification_id, std::string parent_tool_call_id, std::string answer) = 0;
  // Blocks until the parent answers (the runner bounds the wait).
  virtual tl::expected<std::string, std::string> ask_parent_for_clarification(
      std::string clarification_id, std::string parent_tool_call_id, std::string agent_name,
      std::string question, const core::CancellationToken& cancel) = 0;
};

}  // namespace zentova::agent
