#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "modules/agent-core/src/tool_approval/command_policy.hpp"

namespace zentova::agent {

enum class ToolApprovalVerdict { Allow, Ask, Deny };

// "Allow", "Ask", "Deny".
std::string_view tool_approval_verdict_name(ToolApprovalVerdict verdict);

struct ToolApprovalDecisionTrace {
  ToolApprovalVerdict verdict = ToolApprovalVerdict::Ask;
  bool allowlisted = false;
  bool command_policy_applied = false;
  std::optional<std::string> command;
  std::optional<std::string> matched_rule_id;
  std::optional<std::string> matched_rule_pattern;
  std::optional<CommandRuleAction> matched_rule_action;
  std::optional<CommandDefaultAction> default_action;

  bool operator==(const ToolApprovalDecisionTrace&) const = default;
};

// Allow / ask / deny for one tool call from its name and input. A plain value: copies share the
// compiled rules (immutable) and are decided on from any thread.
struct ToolApprovalPipeline {
  std::vector<std::string> approved_tools;  // as configured, not normalised
  std::vector<CompiledCommandPolicy> command_policies;
  bool approve_all = false;

  ToolApprovalDecisionTrace decide_with_trace(std::string_view tool_name,
                                              const nlohmann::json& input) const;
  ToolApprovalVerdict decide(std::string_view tool_name, const nlohmann::json& input) const;

  void set_approved_tools(std::vector<std::string> tools) { approved_tools = std::move(tools); }

  // Compiles every rule (bad patterns are reported on standard error) and appends the policy.
  ToolApprovalPipeline with_command_policy(CommandApprovalPolicy policy) &&;
  ToolApprovalPipeline& add_command_policy(CommandApprovalPolicy policy);
};

// Compares a configured (approved or policy) tool name with a called one. Names of outside MCP
// servers' tools match only by case and normalisation, never through aliases.
bool matches_approved_tool_name(std::string_view approved, std::string_view candidate);

}  // namespace zentova::agent
