#include "modules/agent-core/src/tool_approval/approval_pipeline.hpp"

#include "core/text/text.hpp"
#include "modules/agent-core/src/tool_approval/tool_names.hpp"

namespace zentova::agent {
namespace {

// A matched rule's action becomes the verdict of the same word.
static_assert(
    static_cast<int>(CommandRuleAction::Allow) == static_cast<int>(ToolApprovalVerdict::Allow) &&
    static_cast<int>(CommandRuleAction::Ask) == static_cast<int>(ToolApprovalVerdict::Ask) &&
    static_cast<int>(CommandRuleAction::Deny) == static_cast<int>(ToolApprovalVerdict::Deny));

ToolApprovalVerdict verdict_of(CommandRuleAction action) {
  return static_cast<ToolApprovalVerdict>(action);
}

const nlohmann::json* member(const nlohmann::json* value, const char* key) {
  if (value == nullptr || !value->is_object()) return nullptr;
  auto it = value->find(key);
  return it == value->end() ? nullptr : &*it;
}

// The gateway target named by the input itself, its "input", its "arguments", or the
// "arguments" of its "input", whichever yields one first.
std::optional<McpGatewayTarget> gateway_target_of(const nlohmann::json& input) {
  const nlohmann::json* nested = member(&input, "input");
  const nlohmann::json* places[] = {&input, nested, member(&input, "arguments"),
                                    member(nested, "arguments")};
  for (const nlohmann::json* place : places) {
    if (place == nullptr) continue;
    if (auto target = decode_mcp_gateway_target(*place)) return target;
  }
  return std::nullopt;
}

}  // namespace

std::string_view tool_approval_verdict_name(ToolApprovalVerdict verdict) {
  switch (verdict) {
    case ToolApprovalVerdict::Allow:
      return "Allow";
    case ToolApprovalVerdict::Ask:
      return "Ask";
    case ToolApprovalVerdict::Deny:
      return "Deny";
  }
  return "Ask";
}

bool matches_approved_tool_name(std::string_view approved, std::string_view candidate) {
  const std::string_view left = core::trim_view(approved);
  const std::string_view right = core::trim_view(candidate);
  if (core::ascii_iequals(left, right)) return true;
  const std::string left_normalized = normalize_tool_name(left);
  const std::string right_normalized = normalize_tool_name(right);
  if (left_normalized == right_normalized) return true;
  if (left_normalized.starts_with("mcp_") || right_normalized.starts_with("mcp_")) {
    return (is_internal_zentova_mcp_transport_name(left) ||
            is_internal_zentova_mcp_transport_name(right)) &&
           matches_tool_name(left, right);
  }
  return matches_tool_name(left, right);
}

ToolApprovalDecisionTrace ToolApprovalPipeline::decide_with_trace(
    std::string_view tool_name, const nlohmann::json& input) const {
  ToolApprovalDecisionTrace trace;

  for (const auto& approved : approved_tools) {
    if (matches_approved_tool_name(approved, tool_name)) {
      trace.allowlisted = true;
      break;
    }
  }

  if (!trace.allowlisted) {
    const std::string normalized = normalize_tool_name(tool_name);
    if (normalized == "call_mcp_tool" || normalized == "mcp_zentova_tools_call_mcp_tool") {
      if (auto target = gateway_target_of(input)) {
        const std::string server = normalize_tool_name(target->server);
        const std::string tool = normalize_tool_name(target->tool);
        if (!server.empty() && !tool.empty()) {
          const std::string wanted = "mcp_" + server + "_" + tool;
          for (const auto& approved : approved_tools) {
            if (normalize_tool_name(approved) == wanted) {
              trace.allowlisted = true;
              break;
            }
          }
        }
      }
    }
  }

  if (approve_all) {
    trace.verdict = ToolApprovalVerdict::Allow;
    return trace;
  }

  for (const auto& compiled : command_policies) {
    bool applies = false;
    for (const auto& name : compiled.policy.tool_names) {
      if (matches_approved_tool_name(name, tool_name)) {
        applies = true;
        break;
      }
    }
    if (!applies) continue;

    trace.command_policy_applied = true;
    trace.default_action = compiled.policy.config.default_action;
    trace.command = compiled.policy.extract_command(input);
    if (trace.command) {
      if (const CommandApprovalRule* rule = match_command_rule(compiled, *trace.command)) {
        trace.verdict = verdict_of(rule->action);
        trace.matched_rule_id = rule->id;
        trace.matched_rule_pattern = rule->pattern;
        trace.matched_rule_action = rule->action;
        return trace;
      }
    }
    switch (compiled.policy.config.default_action) {
      case CommandDefaultAction::Allow:
        trace.verdict = ToolApprovalVerdict::Allow;
        break;
      case CommandDefaultAction::Deny:
        trace.verdict = ToolApprovalVerdict::Deny;
        break;
      case CommandDefaultAction::Ask:
        trace.verdict = trace.allowlisted ? ToolApprovalVerdict::Allow : ToolApprovalVerdict::Ask;
        break;
    }
    return trace;
  }

  trace.verdict = trace.allowlisted ? ToolApprovalVerdict::Allow : ToolApprovalVerdict::Ask;
  return trace;
}

ToolApprovalVerdict ToolApprovalPipeline::decide(std::string_view tool_name,
                                                 const nlohmann::json& input) const {
  return decide_with_trace(tool_name, input).verdict;
}

ToolApprovalPipeline& ToolApprovalPipeline::add_command_policy(CommandApprovalPolicy policy) {
  command_policies.push_back(CompiledCommandPolicy::compile(std::move(policy)));
  return *this;
}

ToolApprovalPipeline ToolApprovalPipeline::with_command_policy(CommandApprovalPolicy policy) && {
  add_command_policy(std::move(policy));
  return std::move(*this);
}

}  // namespace zentova::agent
