#include "modules/agent-core/src/agent/subagent_commands.hpp"

#include <algorithm>

#include "core/json/json.hpp"
#include "core/text/text.hpp"

namespace zentova::agent {
namespace {

// Reads one optional text field accepted under one or two keys. Fails when a key holds
// something other than a string or null, or when both keys are given.
bool read_field(const nlohmann::json& object, std::string_view key, std::string_view alias,
                std::optional<std::string>& out) {
  bool seen = false;
  for (std::string_view name : {key, alias}) {
    if (name.empty()) continue;
    auto it = object.find(name);
    if (it == object.end()) continue;
    if (seen) return false;
    seen = true;
    if (it->is_null()) continue;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
  }
  return true;
}

}  // namespace

tl::expected<SubAgentControlCommand, std::string> decode_subagent_control_command(
    std::string_view tool_name, const nlohmann::json& input) {
  const nlohmann::json empty = nlohmann::json::object();
  // The tool name always wins over a "__cmd" the model sent, so only the name is consulted.
  const nlohmann::json& object = input.is_object() ? input : empty;
  auto unknown = [&] {
    return tl::unexpected("Unknown subagent control tool: " + std::string(tool_name));
  };
  auto field = [&](std::string_view key, std::string_view alias, std::optional<std::string>& out) {
    return read_field(object, key, alias, out);
  };
  constexpr std::string_view kParent = "parent_tool_call_id";
  constexpr std::string_view kParentAlias = "parentToolCallId";
  constexpr std::string_view kAgent = "agent_name";
  constexpr std::string_view kAgentAlias = "agentName";
  constexpr std::string_view kClarification = "clarification_id";
  constexpr std::string_view kClarificationAlias = "clarificationId";

  if (tool_name == "subagent_monitor") {
    SubAgentMonitorInput in;
    if (!field(kParent, kParentAlias, in.parent_tool_call_id) ||
        !field(kAgent, kAgentAlias, in.agent_name)) {
      return unknown();
    }
    return in;
  }
  if (tool_name == "subagent_model_routes") return SubAgentModelRoutesInput{};
  if (tool_name == "subagent_send_message") {
    SubAgentSendMessageInput in;
    if (!field(kParent, kParentAlias, in.parent_tool_call_id) ||
        !field("message", {}, in.message)) {
      return unknown();
    }
    return in;
  }
  if (tool_name == "subagent_reply_to_clarification") {
    SubAgentReplyToClarificationInput in;
    if (!field(kClarification, kClarificationAlias, in.clarification_id) ||
        !field(kParent, kParentAlias, in.parent_tool_call_id) || !field("answer", {}, in.answer)) {
      return unknown();
    }
    return in;
  }
  if (tool_name == "subagent_ask_parent") {
    SubAgentAskParentInput in;
    if (!field(kClarification, kClarificationAlias, in.clarification_id) ||
        !field(kParent, kParentAlias, in.parent_tool_call_id) ||
        !field(kAgent, kAgentAlias, in.agent_name) || !field("question", {}, in.question)) {
      return unknown();
    }
    return in;
  }
  if (tool_name == "subagent_read_parent_messages") {
    SubAgentReadParentMessagesInput in;
    if (!field(kParent, kParentAlias, in.parent_tool_call_id)) return unknown();
    return in;
  }
  return unknown();
}

std::string extract_subagent_task(const nlohmann::json& input) {
  if (input.is_object()) {
    for (const char* key : {"task", "prompt", "query"}) {
      auto it = input.find(key);
      if (it == input.end()) continue;
      if (it->is_string()) {
        std::string task = core::trim(it->get_ref<const std::string&>());
        if (!task.empty()) return task;
      }
      break;
    }
  }
  return core::dump_json(input);
}

bool extract_subagent_wait_for_completion(const nlohmann::json& input) {
  if (!input.is_object()) return true;
  for (const char* key : {"wait_for_completion", "waitForCompletion"}) {
    auto it = input.find(key);
    if (it == input.end()) continue;
    return it->is_boolean() ? it->get<bool>() : true;
  }
  return true;
}

std::vector<std::string> apply_subagent_tool_policy(const std::vector<std::string>& parent_tools,
                                                    const SubAgentToolPolicy& policy) {
  std::vector<std::string> tools;
  if (policy.inherit) tools = parent_tools;
  for (const auto& name : policy.allow) {
    const bool listed = std::any_of(tools.begin(), tools.end(), [&](const std::string& existing) {
      return core::ascii_iequals(existing, name);
    });
    if (!listed) tools.push_back(name);
  }
  if (!policy.deny.empty()) {
    std::erase_if(tools, [&](const std::string& name) {
      return std::any_of(policy.deny.begin(), policy.deny.end(), [&](const std::string& denied) {
        return core::ascii_iequals(name, denied);
      });
    });
  }
  return tools;
}

SubAgentDefinition default_subagent_definition(std::string_view name) {
  SubAgentDefinition definition;
  definition.name = std::string(name);
  definition.description = "Delegated subagent '" + std::string(name) + "'";
  definition.tool_policy = SubAgentToolPolicy{true, {}, {}};
  return definition;
}

}  // namespace zentova::agent
