#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <variant>
#include <vector>

#include "modules/agent-core/src/agent_records.hpp"

namespace zentova::agent {

// Inputs of the six sub-agent control tools. Every field is optional text kept exactly as sent;
// trimming and the required-field checks belong to the loop.
struct SubAgentMonitorInput {
  std::optional<std::string> parent_tool_call_id;
  std::optional<std::string> agent_name;
  bool operator==(const SubAgentMonitorInput&) const = default;
};
struct SubAgentModelRoutesInput {
  bool operator==(const SubAgentModelRoutesInput&) const = default;
};
struct SubAgentSendMessageInput {
  std::optional<std::string> parent_tool_call_id;
  std::optional<std::string> message;
  bool operator==(const SubAgentSendMessageInput&) const = default;
};
struct SubAgentReplyToClarificationInput {
  std::optional<std::string> clarification_id;
  std::optional<std::string> parent_tool_call_id;
  std::optional<std::string> answer;
  bool operator==(const SubAgentReplyToClarificationInput&) const = default;
};
struct SubAgentAskParentInput {
  std::optional<std::string> clarification_id;
  std::optional<std::string> parent_tool_call_id;
  std::optional<std::string> agent_name;
  std::optional<std::string> question;
  bool operator==(const SubAgentAskParentInput&) const = default;
};
struct SubAgentReadParentMessagesInput {
  std::optional<std::string> parent_tool_call_id;
  bool operator==(const SubAgentReadParentMessagesInput&) const = default;
};

// Variant order: subagent_monitor, subagent_model_routes, subagent_send_message,
// subagent_reply_to_clarification, subagent_ask_parent, subagent_read_parent_messages.
using SubAgentControlCommand =
    std::variant<SubAgentMonitorInput, SubAgentModelRoutesInput, SubAgentSendMessageInput,
                 SubAgentReplyToClarificationInput, SubAgentAskParentInput,
                 SubAgentReadParentMessagesInput>;

// The tool name selects the command (exact, case-sensitive). Every failure gives
// "Unknown subagent control tool: <name>".
tl::expected<SubAgentControlCommand, std::string> decode_subagent_control_command(
    std::string_view tool_name, const nlohmann::json& input);

// The trimmed text of the first present key among task, prompt, query when it is non-blank
// text, else the whole input as compact JSON.
std::string extract_subagent_task(const nlohmann::json& input);

// "wait_for_completion", else "waitForCompletion"; true unless the chosen value is false.
bool extract_subagent_wait_for_completion(const nlohmann::json& input);

// Inherit (or not) the parent's names, add the allowed ones not yet listed and remove the denied
// ones; names compare ignoring ASCII case.
std::vector<std::string> apply_subagent_tool_policy(const std::vector<std::string>& parent_tools,
                                                    const SubAgentToolPolicy& policy);

SubAgentDefinition default_subagent_definition(std::string_view name);

}  // namespace zentova::agent
